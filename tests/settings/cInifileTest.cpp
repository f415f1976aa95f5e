/*
 * Tests cInifile, which reads and writes key=value settings grouped under [section] headers in a
 * text file. Each test puts bytes in a TempDir with WriteBytes, builds a cInifile over that path,
 * then checks Read results or compares the exact bytes that Write or WriteAll left, using
 * ReadBytes. Most cases start from InstalledSettingsText and state the expected file as a small
 * edit of it, so any change outside the edited line fails the byte comparison. Write cases run on
 * both LF and CRLF text. Refusal cases make the file read-only with chmod and check
 * LastReturnCode, Success and LastError.
 */
#include "settings/cInifile.h"

#include "IniFileTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace rc {
namespace {

using test::InstalledSettingsText;
using test::ReadBytes;
using test::TempDir;
using test::ToCrLf;
using test::WriteBytes;

// Each row pairs a key of the installed file with its value. The loop reads every row through
// cInifile, so a change to the shipped text or to the parser fails here, and the message names
// section/key.
TEST(cInifileTest, InstalledFileHoldsEveryKeyWithItsDefault)
{
    const std::string text = InstalledSettingsText();
    // Stops early if the installed text could not be loaded, rather than giving one failure per
    // row.
    ASSERT_FALSE(text.empty());
    TempDir dir;
    WriteBytes(dir.Path() + "setting.ini", text);
    cInifile ini(dir.Path() + "setting.ini");
    struct Row
    {
        const char *section, *key, *value;
    };
    const std::vector<Row> rows = {
        { "General", "Enable video monitor engine", "1" },
        { "General", "Start on system statup", "0" },
        { "General", "Minimise to system tray", "0" },
        { "General", "Close to system tray", "0" },
        { "General", "Check for update automatically", "3" },
        { "General", "RunDay", "" },
        { "Monitor", "Enable Advertising Filter", "1" },
        { "Monitor", "FileSize", "8" },
        { "Monitor", "Monitor file types",
            ".flv;.f4v;.iflv;.h264;.on2;.fid;.fll;.flh;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;."
            "mov;.avi;.mpg;.mpeg;.mp3;"
            ".wma;.mp3;.wav;" },
        { "Download", "Default location", "<HomeDrive>/Downloads/" },
        { "Download", "If the file already exists", "0" },
        { "Download", "Delete the original file after conversion", "0" },
        { "Download", "Max simultaneous jobs", "3" },
        { "Download", "Download immediately", "1" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(ini.Read(row.section, row.key), row.value) << row.section << "/" << row.key;
    // Every key is present, RunDay with an empty value.
    EXPECT_NE(text.find("\nRunDay=\n"), std::string::npos);
}

// Section and key names match ignoring case and surrounding spaces, so " Monitor " with "
// FileSize " reads "8". A key is only found in its own section, so FileSize under General gives
// the default.
TEST(cInifileTest, ReadMatchesNamesWithoutCaseAndGivesDefaultWhenAbsent)
{
    TempDir dir;
    WriteBytes(dir.Path() + "setting.ini", InstalledSettingsText());
    cInifile ini(dir.Path() + "setting.ini");
    struct Row
    {
        const char *section, *key, *expected;
    };
    const std::vector<Row> rows = {
        { "general", "ENABLE VIDEO MONITOR ENGINE", "1" },
        { "DOWNLOAD", "max SIMULTANEOUS jobs", "3" },
        { " Monitor ", "  FileSize ", "8" },
        { "General", "No such key", "" },
        { "Nowhere", "FileSize", "" },
        // A key of another section is not found in this one.
        { "General", "FileSize", "" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(ini.Read(row.section, row.key), row.expected) << row.section << "/" << row.key;

    // SetDefault only changes what an absent key yields. RunDay exists with an empty value, so it
    // still reads "" and not "fallback".
    ini.SetDefault("fallback");
    EXPECT_EQ(ini.Read("General", "No such key"), "fallback");
    EXPECT_EQ(ini.Read("General", "RunDay"), "") << "a present empty value is not absent";
    // Nothing is written at this path, so every lookup gives the default.
    cInifile missing(dir.Path() + "missing.ini");
    missing.SetDefault("d");
    EXPECT_EQ(missing.Read("General", "RunDay"), "d");
}

// Keys and values are trimmed. A value wholly inside matching double or single quotes loses the
// quotes but keeps its inner spaces, while a lone quote stays. The first of two equal keys wins,
// and only the first '=' splits. Lines starting with ';', lines before any header and lines
// without '=' give no key.
TEST(cInifileTest, ReadFollowsProfileLineRules)
{
    TempDir dir;
    const std::string path = dir.Path() + "x.ini";
    WriteBytes(path,
        "top=outside\n"
        "[S]\n"
        "; comment=no\n"
        "  spaced key   =   padded value  \n"
        "quoted=\"  kept  \"\n"
        "single='q'\n"
        "half=\"open\n"
        "dup=first\n"
        "dup=second\n"
        "eq=a=b\n"
        "noequals\n"
        "[T]\n"
        "k=t\n"
        "[s]\n"
        "k=second section\n");
    cInifile ini(path);
    struct Row
    {
        const char *section, *key, *expected;
    };
    // The row S/k gives "" although [s] later holds k. So only the first section whose name
    // matches is searched; a second header that equals it ignoring case is not merged into it.
    const std::vector<Row> rows = {
        { "S", "spaced key", "padded value" },
        { "S", "quoted", "  kept  " },
        { "S", "single", "q" },
        { "S", "half", "\"open" },
        { "S", "dup", "first" },
        { "S", "eq", "a=b" },
        { "S", "; comment", "" },
        { "S", "top", "" },
        { "S", "noequals", "" },
        { "S", "k", "" },
        { "T", "k", "t" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(ini.Read(row.section, row.key), row.expected) << row.section << "/" << row.key;
}

// Write stores the whole value, but Read returns at most 254 characters. The cut counts
// characters, so 300 two-byte characters read back as 254 of them (508 bytes), not as 254 bytes.
TEST(cInifileTest, ReadCutsValuesTo254Characters)
{
    TempDir dir;
    const std::string path = dir.Path() + "setting.ini";
    WriteBytes(path, InstalledSettingsText());
    cInifile ini(path);
    const struct
    {
        std::string written;
        std::string expected;
    } cases[] = {
        { std::string(254, 'a'), std::string(254, 'a') },
        { std::string(255, 'b'), std::string(254, 'b') },
        { std::string(1000, 'c'), std::string(254, 'c') },
        // Characters, not bytes: a two-byte character is never split.
        { [] {
             std::string s;
             for (int i = 0; i < 300; ++i)
                 s += "\xC3\xA9";
             return s;
         }(),
            [] {
                std::string s;
                for (int i = 0; i < 254; ++i)
                    s += "\xC3\xA9";
                return s;
            }() },
    };
    for (const auto &c : cases) {
        // Every case writes the same key, so each one replaces the previous case's long value on
        // the line.
        ASSERT_TRUE(ini.Write("Download", "Default location", c.written));
        EXPECT_EQ(ini.Read("Download", "Default location"), c.expected);
        // The file holds the whole value.
        EXPECT_NE(ReadBytes(path).find("Default location=" + c.written + "\n"), std::string::npos);
    }
}

// Each write to the installed file, with the exact file it must leave behind, as an edit
// of the original text: the text `from` replaced by `to`.
struct WriteCase
{
    // Label streamed with each failure, so one loop can tell its cases apart.
    const char *name;
    std::string section, key, value;
    // from must occur in the LF installed text, and its first occurrence is replaced by to. A
    // leading line break in from ties the match to the start of a line.
    std::string from, to;
};

// The parameter says whether each case runs on the CRLF form of the installed file.
class cInifileWriteTest : public ::testing::TestWithParam<bool /*crlf*/>
{
};

TEST_P(cInifileWriteTest, WriteChangesOnlyItsOwnLine)
{
    const bool crlf = GetParam();
    const std::string lf = InstalledSettingsText();
    // The expected file is built by editing the LF text and then converting it, which is only
    // right if the source has no CR of its own.
    ASSERT_EQ(lf.find('\r'), std::string::npos);
    const auto ending = [crlf](const std::string &text) { return crlf ? ToCrLf(text) : text; };

    // Taken together, the cases show the following rules. A replaced line keeps the file's
    // spelling of section and key. A new key goes after the section's last key, before its blank
    // line. A new section is appended after one blank line. NUL, CR and LF are dropped from the
    // value, so "1", NUL, "5" is stored as "15".
    const std::vector<WriteCase> cases = {
        { "replace", "Monitor", "FileSize", "20", "\nFileSize=8\n", "\nFileSize=20\n" },
        { "replace keeps the file's spelling of the key", "monitor", "FILESIZE", "9",
            "\nFileSize=8\n", "\nFileSize=9\n" },
        { "empty value", "Download", "Max simultaneous jobs", "", "Max simultaneous jobs=3\n",
            "Max simultaneous jobs=\n" },
        { "fill empty value", "General", "RunDay", "12-12-2026", "\nRunDay=\n",
            "\nRunDay=12-12-2026\n" },
        { "add to section, before its blank line", "General", "New key", "v", "RunDays=0\n\n",
            "RunDays=0\nNew key=v\n\n" },
        { "add to last section", "Download", "Extra", "1", "Download immediately=1\n",
            "Download immediately=1\nExtra=1\n" },
        { "add section at the end", "Update", "version", "1.2.3", "Download immediately=1\n",
            "Download immediately=1\n\n[Update]\nversion=1.2.3\n" },
        { "NUL removed", "Monitor", "FileSize",
            std::string("1\0"
                        "5",
                3),
            "\nFileSize=8\n", "\nFileSize=15\n" },
        { "line breaks removed", "Monitor", "Monitor file types", ".flv;\r\n.mp4;\n",
            "Monitor file "
            "types=.flv;.f4v;.iflv;.h264;.on2;.fid;.fll;.flh;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;."
            "rmvb;.mov;.avi;"
            ".mpg;.mpeg;.mp3;.wma;.mp3;.wav;\n",
            "Monitor file types=.flv;.mp4;\n" },
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string path = dir.Path() + "setting.ini";
        WriteBytes(path, ending(lf));
        cInifile ini(path);
        EXPECT_TRUE(ini.Write(c.section, c.key, c.value)) << c.name;
        // A successful write reports return code 1 and an empty error text.
        EXPECT_EQ(ini.LastReturnCode(), 1) << c.name;
        EXPECT_TRUE(ini.LastError().empty()) << c.name;

        std::string expected = lf;
        const auto at = expected.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.name;
        expected.replace(at, c.from.size(), c.to);
        EXPECT_EQ(ReadBytes(path), ending(expected)) << c.name;

        // The written value reads back (cleaned of what a line cannot hold).
        std::string clean;
        // Mirrors the stripping of NUL, CR and LF, so ".flv;\r\n.mp4;\n" reads back as
        // ".flv;.mp4;".
        for (char ch : c.value) {
            if (ch != '\0' && ch != '\r' && ch != '\n')
                clean += ch;
        }
        EXPECT_EQ(ini.Read(c.section, c.key), clean) << c.name;

        // Nothing but the file is left in the folder.
        std::vector<std::string> names;
        // The write must leave no temporary or backup file beside the target.
        for (const auto &entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string> { "setting.ini" }) << c.name;
    }
}

// Runs the suite once with false and once with true, named Lf and CrLf.
INSTANTIATE_TEST_SUITE_P(LineEndings, cInifileWriteTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? std::string("CrLf") : std::string("Lf"); });

// The same cInifile is reused while the file is replaced under it, so each Write must work from
// the file as it is now. A missing final break is added before appending, using the file's own
// ending ("[A]\r\nk=1" gains "\r\nj=v\r\n"). A replacement in place adds none. Keys go before a
// section's blank lines, and a new section gets exactly one blank line before it even when the
// file already ends with one.
TEST(cInifileTest, WriteToFileWithoutFinalLineBreak)
{
    TempDir dir;
    const std::string path = dir.Path() + "x.ini";
    cInifile ini(path);
    const struct
    {
        std::string before, section, key, after;
    } cases[] = {
        { "[A]\nk=1", "A", "j", "[A]\nk=1\nj=v\n" },
        { "[A]\nk=1", "B", "j", "[A]\nk=1\n\n[B]\nj=v\n" },
        { "[A]\r\nk=1", "A", "k", "[A]\r\nk=v" },
        { "[A]\r\nk=1", "A", "j", "[A]\r\nk=1\r\nj=v\r\n" },
        { "", "A", "k", "[A]\nk=v\n" },
        { "[A]\n\n\n[B]\nx=1\n", "A", "k", "[A]\nk=v\n\n\n[B]\nx=1\n" },
        { "[A]\nk=1\n\n", "C", "k", "[A]\nk=1\n\n[C]\nk=v\n" },
    };
    for (const auto &c : cases) {
        WriteBytes(path, c.before);
        EXPECT_TRUE(ini.Write(c.section, c.key, "v"));
        EXPECT_EQ(ReadBytes(path), c.after) << c.before;
    }
}

// The first write creates the file with its section. The second appends a new section after a
// blank line.
TEST(cInifileTest, WriteCreatesMissingFile)
{
    TempDir dir;
    const std::string path = dir.Path() + "new.ini";
    cInifile ini(path);
    EXPECT_TRUE(ini.Write("General", "Enable video monitor engine", "1"));
    EXPECT_TRUE(ini.Write("Monitor", "FileSize", "8"));
    EXPECT_EQ(
        ReadBytes(path), "[General]\nEnable video monitor engine=1\n\n[Monitor]\nFileSize=8\n");
}

TEST(cInifileTest, RefusedWritesLeaveTheFileAsItWas)
{
    TempDir dir;
    const std::string path = dir.Path() + "setting.ini";
    const std::string original = InstalledSettingsText();
    WriteBytes(path, original);
    ::chmod(path.c_str(), 0444);
    cInifile ini(path);
    // With the file read-only, Write returns false and sets code 0, Success false and an error
    // text. The bytes stay unchanged.
    EXPECT_FALSE(ini.Write("Monitor", "FileSize", "20"));
    EXPECT_EQ(ini.LastReturnCode(), 0);
    EXPECT_FALSE(ini.Success());
    EXPECT_FALSE(ini.LastError().empty());
    EXPECT_EQ(ReadBytes(path), original);

    // Write does not create missing folders; it fails with an error.
    cInifile nowhere(dir.Path() + "no/such/folder/setting.ini");
    EXPECT_FALSE(nowhere.Write("Monitor", "FileSize", "20"));
    EXPECT_FALSE(nowhere.LastError().empty());

    // A later successful write clears the failure.
    ::chmod(path.c_str(), 0644);
    EXPECT_TRUE(ini.Write("Monitor", "FileSize", "20"));
    EXPECT_TRUE(ini.Success());
    EXPECT_TRUE(ini.LastError().empty());
}

// Writing through a symbolic link changes the file it points to, leaves the link a link, and keeps
// the target's mode 0640.
TEST(cInifileTest, WriteKeepsPermissionsAndSymbolicLinks)
{
    TempDir dir;
    const std::string real = dir.Path() + "real.ini";
    const std::string link = dir.Path() + "setting.ini";
    WriteBytes(real, "[A]\nk=1\n");
    ::chmod(real.c_str(), 0640);
    std::filesystem::create_symlink(real, link);

    cInifile ini(link);
    ASSERT_TRUE(ini.Write("A", "k", "2"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadBytes(real), "[A]\nk=2\n");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file type
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

} // namespace
} // namespace rc

namespace rc {
namespace {

// The entries update existing keys, add a key to an existing section, and name one new section
// twice in different case. The test only requires that WriteAll's bytes equal those of the same
// writes done one by one, for LF and CRLF.
TEST(cInifileTest, WriteAllEqualsTheWritesOneByOne)
{
    const std::vector<cInifile::Entry> entries = {
        { "General", "RunDay", "12-12-2026" },
        { "General", "RunDays", "1" },
        { "Monitor", "Brand new", "x" },
        { "Later", "a", "1" },
        { "later", "b", "2" },
        { "Download", "Max simultaneous jobs", "5" },
    };
    for (const bool crlf : { false, true }) {
        TempDir dir;
        const std::string original
            = crlf ? test::ToCrLf(InstalledSettingsText()) : InstalledSettingsText();
        WriteBytes(dir.Path() + "one.ini", original);
        WriteBytes(dir.Path() + "all.ini", original);
        cInifile one(dir.Path() + "one.ini");
        for (const auto &e : entries)
            ASSERT_TRUE(one.Write(e.section, e.key, e.value));
        cInifile all(dir.Path() + "all.ini");
        ASSERT_TRUE(all.WriteAll(entries));
        EXPECT_EQ(ReadBytes(dir.Path() + "all.ini"), ReadBytes(dir.Path() + "one.ini"));

        // A refused batch stores none of its values.
        ::chmod((dir.Path() + "all.ini").c_str(), 0444);
        // The snapshot is taken after chmod, so the comparison checks that the refused batch
        // changed nothing.
        const std::string before = ReadBytes(dir.Path() + "all.ini");
        EXPECT_FALSE(
            all.WriteAll({ { "General", "RunDays", "9" }, { "Monitor", "FileSize", "9" } }));
        EXPECT_EQ(ReadBytes(dir.Path() + "all.ini"), before);
    }
}

// A leading mark is not read as part of the first header. Writes keep it at the front, and
// rewriting the present values gives identical bytes. Each file form runs for LF and CRLF.
TEST(cInifileTest, AByteOrderMarkIsNoPartOfTheFirstSectionAndStaysInFront)
{
    const std::string bom = "\xEF\xBB\xBF";
    for (const bool crlf : { false, true }) {
        SCOPED_TRACE(crlf ? "CRLF" : "LF");
        TempDir dir;
        const std::string path = dir.Path() + "setting.ini";
        const std::string text = "[General]\nRunDays=4\n\n[Monitor]\nFileSize=8\n";
        WriteBytes(path, bom + (crlf ? ToCrLf(text) : text));
        cInifile ini(path);
        EXPECT_EQ(ini.Read("General", "RunDays"), "4");
        // LookupInText applies the same lookup to text in memory, including case-insensitive names
        // and the skipped mark.
        EXPECT_EQ(cInifile::LookupInText(bom + text, "general", "rundays"), "4");

        // A write to the first section changes its line, not a second "[General]".
        ASSERT_TRUE(ini.Write("General", "RunDays", "5"));
        ASSERT_TRUE(ini.Write("General", "RunDay", "12-12-2026"));
        const std::string expected
            = "[General]\nRunDays=5\nRunDay=12-12-2026\n\n[Monitor]\nFileSize=8\n";
        EXPECT_EQ(ReadBytes(path), bom + (crlf ? ToCrLf(expected) : expected));

        // Writing what is there gives the same bytes back.
        const std::string before = ReadBytes(path);
        // WriteAll with values already present must not reorder lines or change their endings.
        ASSERT_TRUE(
            ini.WriteAll({ { "General", "RunDays", "5" }, { "Monitor", "FileSize", "8" } }));
        EXPECT_EQ(ReadBytes(path), before);
    }
    // A file that is only the mark takes new sections after it.
    TempDir dir;
    WriteBytes(dir.Path() + "bare.ini", bom);
    cInifile bare(dir.Path() + "bare.ini");
    // When the file holds only the mark, the new section follows it directly, with no blank line
    // before the header.
    ASSERT_TRUE(bare.Write("Download", "Download immediately", "1"));
    EXPECT_EQ(ReadBytes(dir.Path() + "bare.ini"), bom + "[Download]\nDownload immediately=1\n");
}

} // namespace
} // namespace rc
