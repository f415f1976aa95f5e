/*
 * Tests the file-naming helpers. They sanitize names and folder paths, trim a trailing separator,
 * take extensions and stems, and build a download name from a URL, falling back to a socket's
 * recorded content type. They also bound names to the file system's byte limit on whole UTF-8
 * characters, find a free numbered name in a real folder, take a site name from a host, and
 * measure free disk space. TempFolder gives each test a real, self-removing folder, FakeSockets
 * counts the lookups and forgets that naming asks for, and RecordingNotifier captures error
 * messages.
 */
#include "support/FileNaming.h"
#include "support/RecordingNotifier.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace rc {
namespace {

namespace fs = std::filesystem;

using test::Message;
using test::RecordingNotifier;

// A folder under the system's temporary folder, removed with everything in it.
class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp fills in the trailing XXXXXX in place, so it needs the string's writable buffer.
        std::string pattern = (fs::temp_directory_path() / "rc-naming-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    // Always ends in "/"; a test that needs the bare path pops the last character.
    std::string Path() const { return m_path + "/"; }
    void Touch(const std::string &name) const { std::ofstream(m_path + "/" + name) << "x"; }
    void MakeFolder(const std::string &name) const { fs::create_directories(m_path + "/" + name); }

private:
    std::string m_path;
};

struct TextCase
{
    std::string input;
    std::string expected;
};

// Each forbidden character is replaced one for one, so the length in characters is kept. Backslash
// and double quote are not in the forbidden set here.
TEST(FileNamingTest, SanitizeFileNameReplacesEveryForbiddenCharacter)
{
    const std::vector<TextCase> cases = {
        { "a:b/c*d?e<f>g|h\xEF\xBC\x9Ai", "a_b_c_d_e_f_g_h_i" },
        { "keep\\back\"slash", "keep\\back\"slash" },
        { "", "" },
        { "::", "__" },
        // Other multi-byte characters pass untouched; only the full-width colon is replaced.
        { "caf\xC3\xA9\xEF\xBC\x9A.flv", "caf\xC3\xA9_.flv" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(SanitizeFileName(c.input), c.expected) << c.input;
}

// Unlike a file name, '/' and ':' survive in a folder path. A trailing "/" is added only when it
// is missing, so empty input becomes "/".
TEST(FileNamingTest, SanitizeFolderPathKeepsSeparatorAndColonAndEndsInSlash)
{
    const std::vector<TextCase> cases = {
        { "/home/u/x?y", "/home/u/x_y/" },
        { "/home/u/a:b", "/home/u/a:b/" },
        { "/home/u/dl/", "/home/u/dl/" },
        { "", "/" },
        { "a*b<c>d|e\xEF\xBC\x9A", "a_b_c_d_e_/" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(SanitizeFolderPath(c.input), c.expected) << c.input;
}

TEST(FileNamingTest, ExcludeBackSlashDropsOneTrailingSeparator)
{
    RecordingNotifier notifier;
    // At most one trailing '/' is dropped: "/x//" keeps one, and "/" becomes empty without any
    // message.
    const std::vector<TextCase> cases = {
        { "/home/u/Downloads/", "/home/u/Downloads" },
        { "/home/u/Downloads", "/home/u/Downloads" },
        { "/x//", "/x/" },
        { "/", "" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExcludeBackSlash(c.input, notifier), c.expected) << c.input;
    EXPECT_TRUE(notifier.messages.empty());
}

TEST(FileNamingTest, ExcludeBackSlashOfEmptyTextShowsCriticalError)
{
    RecordingNotifier notifier;
    // Only empty input is an error, reported once with a Critical icon while still returning "".
    EXPECT_EQ(ExcludeBackSlash("", notifier), "");
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].icon, MessageIcon::Critical);
    EXPECT_EQ(notifier.messages[0].caption, "Error in ExcludeBackSlash");
    EXPECT_FALSE(notifier.messages[0].text.empty());

    // Without an explicit notifier the installed default one is used.
    RecordingNotifier installed;
    SetDefaultNotifier(&installed);
    ExcludeBackSlash("");
    // Reset before installed goes out of scope, so later tests do not use it.
    SetDefaultNotifier(nullptr);
    EXPECT_EQ(installed.messages.size(), 1u);
}

TEST(FileNamingTest, ExtensionOfAndNameBeforeFirstDot)
{
    // The extension is everything after the last dot, lowercased, with any query kept. Text
    // without a dot is returned whole, also lowercased.
    const std::vector<TextCase> extensions = {
        { "Clip.FLV", "flv" },
        { "README", "readme" },
        { "http://h/a.mp3?x=1", "mp3?x=1" },
        { "a.b.C", "c" },
        { "trailing.", "" },
        { "", "" },
    };
    for (const auto &c : extensions)
        EXPECT_EQ(ExtensionOf(c.input), c.expected) << c.input;

    // A stem exists only when a dot follows at least one character, so "abc" and ".hidden" give
    // "".
    const std::vector<TextCase> names = {
        { "a.b.c", "a" },
        { "abc", "" },
        { "", "" },
        { ".hidden", "" },
        { "clip.flv", "clip" },
    };
    for (const auto &c : names)
        EXPECT_EQ(NameBeforeFirstDot(c.input), c.expected) << c.input;
}

// Socket memory with one recorded url; counts what file naming asks of it.
class FakeSockets final : public UrlContentTypeLookup
{
public:
    std::string ContentTypeOfUrl(const std::string &url) override
    {
        ++lookups;
        // Only the one recorded URL has a content type; any other URL reads as unknown.
        return url == knownUrl ? contentType : std::string();
    }
    void ForgetUrl(const std::string &url) override { forgotten.push_back(url); }

    std::string knownUrl;
    std::string contentType;
    int lookups = 0;
    std::vector<std::string> forgotten;
};

FixedFileNamingTables BuiltInTables()
{
    // "video/empty" maps to an empty extension, to show that an empty mapping yields no name at
    // all.
    return FixedFileNamingTables({ "flv", "f4v", "wmv", "asf", "3gp", "3g2", "mp4", "m4v", "rm",
                                     "rmvb", "mov", "avi", "mpg", "mpeg", "mp3", "wma", "wav" },
        { { "video/flv", "flv" }, { "video/x-flv", "flv" }, { "video/mp4", "mp4" },
            { "video/x-mp4", "mp4" }, { "video/empty", "" } });
}

TEST(FileNamingTest, FileNameFromUrl)
{
    const FixedFileNamingTables tables = BuiltInTables();
    struct Case
    {
        std::string url;
        std::string socketContentType; // recorded for url; empty = none
        std::string expected;
        bool forgets;
    };
    // When the URL's bare suffix is in the list, the last path segment is the name. Otherwise the
    // content type supplies the extension and the segment is sanitized, so "get?id=1" with
    // video/mp4 becomes "get_id=1.mp4". A URL with no '/' is taken whole.
    const std::vector<Case> cases = {
        { "http://h/v/movie.flv", "", "movie.flv", false },
        { "http://h/v/MOVIE.FLV", "", "MOVIE.FLV", false },
        // The suffix test is on the bare suffix, without a dot.
        { "http://h/v/programrm", "", "programrm", false },
        { "http://h/get?id=1", "video/mp4", "get_id=1.mp4", true },
        { "http://h/get?id=1", "video/x-flv", "get_id=1.flv", true },
        // Exact key only: a content type with anything after it is not in the table.
        { "http://h/get?id=1", "video/mp4\r\nSe", "", false },
        { "http://h/get?id=1", "", "", false },
        { "http://h/get?id=1", "video/empty", "", false },
        { "http://h/a:b*c.mp4", "", "a_b_c.mp4", false },
        // Bytes of two- and three-byte characters are above 0x7F, never control characters.
        { "http://h/vidéo-中文.mp4", "", "vidéo-中文.mp4", false },
        { "nourl", "video/flv", "nourl.flv", true },
    };
    for (const auto &c : cases) {
        FakeSockets sockets;
        sockets.knownUrl = c.url;
        sockets.contentType = c.socketContentType;
        EXPECT_EQ(FileNameFromUrl(c.url, tables, sockets), c.expected) << c.url;
        // The URL is forgotten exactly once, and only when the content type produced the name.
        EXPECT_EQ(sockets.forgotten.size(), c.forgets ? 1u : 0u) << c.url;
        if (c.forgets) {
            EXPECT_EQ(sockets.forgotten[0], c.url);
        }
    }
}

TEST(FileNamingTest, FileNameFromUrlDoesNotAskSocketsWhenSuffixMatches)
{
    const FixedFileNamingTables tables = BuiltInTables();
    FakeSockets sockets;
    EXPECT_EQ(FileNameFromUrl("http://h/a.mp3", tables, sockets), "a.mp3");
    // The suffix check comes first, so a matching suffix never costs a socket lookup.
    EXPECT_EQ(sockets.lookups, 0);
}

// True when text is whole UTF-8 characters (no character cut at either end).
bool WholeUtf8(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The sequence length comes from the lead byte: below 0x80 is one byte, 0xE0 and up is
        // three, 0xF0 and up is four, and the rest is two.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // A continuation byte in lead position, or a sequence running past the end, means a cut
        // character. For example, a lone "\xC3" needs two bytes but only one is left.
        if ((lead & 0xC0) == 0x80 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

TEST(FileNamingTest, NamesFromUrlsFitTheFileSystemAndHoldNoControlCharacters)
{
    const FixedFileNamingTables tables = BuiltInTables();
    const std::string e = "\xC3\xA9"; // two bytes
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += e;
    std::string threeByte; // "€" is three bytes: cuts fall inside characters at two offsets
    for (int i = 0; i < 120; ++i)
        threeByte += "\xE2\x82\xAC";
    struct Case
    {
        std::string name;
        std::string url;
        std::string contentType;
        std::string extension;
    };
    const std::vector<Case> cases = {
        { "ASCII", "http://h/" + std::string(300, 'a') + ".flv", "", ".flv" },
        { "two-byte characters", "http://h/" + accents + ".mp4", "", ".mp4" },
        { "three-byte characters", "http://h/" + threeByte + ".wmv", "", ".wmv" },
        { "from the content type", "http://h/get?id=" + std::string(400, '7'), "video/mp4",
            ".mp4" },
    };
    TempFolder folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSockets sockets;
        sockets.knownUrl = c.url;
        sockets.contentType = c.contentType;
        const std::string name = FileNameFromUrl(c.url, tables, sockets);
        // Room is left for the download's companions ("<name>.part.state").
        EXPECT_LE(name.size() + std::string(".part.state").size(), kMaxFileNameBytes);
        // Cutting on a character boundary can drop at most two bytes of a three-byte character
        // below kMaxSavedNameBytes.
        EXPECT_GE(name.size(), kMaxSavedNameBytes - 2) << "cut no more than one character";
        EXPECT_EQ(name.substr(name.size() - c.extension.size()), c.extension);
        EXPECT_TRUE(WholeUtf8(name));
        // The file system takes it.
        std::ofstream file(folder.Path() + name);
        EXPECT_TRUE(file.good());
    }

    FakeSockets sockets;
    // Tab, 0x01 and 0x7F are each replaced, like the forbidden characters.
    EXPECT_EQ(FileNameFromUrl(std::string("http://h/a\tb\x01"
                                          "c\x7F"
                                          "d.flv"),
                  tables, sockets),
        "a_b_c_d.flv");

    // The whole name is cut to 255 bytes. A leading dot, or an extension that is itself too long,
    // gets a plain cut: 1 + 1 + 253 bytes in the last row.
    const TextCase bounded[] = {
        { "short.flv", "short.flv" },
        { std::string(300, 'x'), std::string(255, 'x') }, // no extension: a plain cut
        { "." + std::string(300, 'x'), "." + std::string(254, 'x') }, // a dot first is no extension
        { "a" + std::string(1, '.') + std::string(300, 'x'), "a." + std::string(253, 'x') },
    };
    for (const TextCase &c : bounded)
        EXPECT_EQ(BoundFileName(c.input), c.expected) << c.input.size();

    // A stem that gets its ending later ("(12).mp4") is cut before a whole character.
    struct StemCase
    {
        std::string stem;
        std::string ending;
        std::size_t maxBytes;
        std::string expected;
    };
    // The stem is cut so that stem plus ending fits maxBytes, on a whole character. With ".mp4"
    // and 12 bytes, 8 are free, which takes two three-byte characters; 13 leaves 9, which takes
    // three. An ending of 20 bytes leaves no room at all.
    const StemCase stems[] = {
        { "clip", "(1).mp4", 20, "clip" },
        { std::string(30, 'c'), "(12).mp4", 20, std::string(12, 'c') },
        { threeByte, ".mp4", 12, "\xE2\x82\xAC\xE2\x82\xAC" }, // 8 bytes fit: two whole euros
        { threeByte, ".mp4", 13, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC" },
        { "clip", std::string(20, 'e'), 20, "" }, // no room for any stem
    };
    for (const StemCase &c : stems)
        EXPECT_EQ(BoundNameStem(c.stem, c.ending, c.maxBytes), c.expected)
            << c.stem.size() << " " << c.ending;
}

TEST(FileNamingTest, GetFreeFileNameSkipsExistingFilesOnly)
{
    TempFolder dir;
    // clip.flv itself is free, but a number is always added.
    EXPECT_EQ(GetFreeFileName(dir.Path(), "clip", ".flv", true), "clip(1).flv");

    dir.Touch("clip(1).flv");
    EXPECT_EQ(GetFreeFileName(dir.Path(), "clip", ".flv", true), "clip(2).flv");
    // The check still uses the extension, so clip(1).flv blocks 1, but the extension is left out
    // of the result. The extension may be given without its dot.
    EXPECT_EQ(GetFreeFileName(dir.Path(), "clip", "flv", false), "clip(2)");

    // The folder may be given without its trailing separator.
    std::string noSlash = dir.Path();
    noSlash.pop_back();
    EXPECT_EQ(GetFreeFileName(noSlash, "clip", "flv", true), "clip(2).flv");

    // Folders do not count as taken names.
    dir.MakeFolder("clip(2).flv");
    // Only plain files block a number, so a folder of the same name does not.
    EXPECT_EQ(GetFreeFileName(dir.Path(), "clip", ".flv", true), "clip(2).flv");

    dir.Touch("clip(2).flv.x");
    dir.Touch("clip(3).flv");
    // The first free number from 1 is taken, not one past the highest. "clip(2).flv.x" does not
    // block 2.
    EXPECT_EQ(GetFreeFileName(dir.Path(), "clip", ".flv", true), "clip(2).flv");
    dir.Touch("clip(4).flv");
    dir.Touch("Clip(1).flv");
    EXPECT_EQ(GetFreeFileName(dir.Path(), "Clip", ".flv", true), "Clip(2).flv");
}

TEST(FileNamingTest, GetFreeFileNameInMissingFolderStartsAtOne)
{
    TempFolder dir;
    // A folder that does not exist holds nothing, so the first number is free.
    EXPECT_EQ(GetFreeFileName(dir.Path() + "not/there", "a", ".mp4", true), "a(1).mp4");
}

TEST(FileNamingTest, GetFreeFileNameFailsWhenNamesCannotBeChecked)
{
    TempFolder dir;
    // A name longer than any file system allows cannot be checked: empty, no guess.
    EXPECT_EQ(GetFreeFileName(dir.Path(), std::string(300, 'n'), ".flv", true), "");
}

TEST(FileNamingTest, SiteNameFromUrl)
{
    // The name is the second-to-last dot-separated label of the host between "//" and the next
    // "/". A host needs at least two dots, and an empty label or a missing path gives "". The
    // scheme does not matter.
    const std::vector<TextCase> cases = {
        { "http://www.example.com/video/a.flv", "example" },
        { "http://a.b.c.d/x", "c" },
        { "http://example.com/x", "" }, // one dot only
        { "http://localhost/x", "" }, // no dot
        { "http://www.example.com", "" }, // no "/" after the host
        { "www.example.com/x", "" }, // no "//"
        { "http://.com/x", "" },
        { "http://a..com/x", "" },
        { "rtmp://fms.site.net/vod/x", "site" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(SiteNameFromUrl(c.input), c.expected) << c.input;
}

TEST(FileNamingTest, GetDiskFreeSpaceGBMeasuresNearestExistingFolder)
{
    TempFolder dir;
    // The reading moves between calls as other writers change the disk, so later checks compare to
    // it loosely.
    const double here = GetDiskFreeSpaceGB(dir.Path());
    EXPECT_GT(here, 0.0);
    // Other writers move the exact figure, so compare loosely.
    const double missing = GetDiskFreeSpaceGB(dir.Path() + "a/b/c/");
    EXPECT_NEAR(missing, here, 0.5);
    EXPECT_GT(GetDiskFreeSpaceGB("relative/not/there"), 0.0);
    EXPECT_EQ(GetDiskFreeSpaceGB(""), 0.0);
}

} // namespace
} // namespace rc
