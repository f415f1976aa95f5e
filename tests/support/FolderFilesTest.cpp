#include "support/FolderFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using rc::FileProblem;
using rc::FolderFiles;
using rc::UniqueFd;

// What a name in the folder holds before the program looks at it.
enum class Entry {
    Nothing,
    OwnFile,
    LinkToFile,
    DanglingLink,
    Pipe,
    OwnFolder,
    OthersFile,
    OpenFolder
};

class FolderFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/rc-folderfiles-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        fs::create_directory(m_root / "dl");
        fs::create_directory(m_root / "elsewhere");
        std::ofstream(m_root / "elsewhere" / "precious.txt") << "precious";
        ASSERT_TRUE(FolderFiles::Open((m_root / "dl").string(), m_folder).Ok());
    }
    void TearDown() override { fs::remove_all(m_root); }

    // False when the entry cannot be made here (another user's file needs root).
    bool Put(Entry entry, const std::string &name)
    {
        const fs::path at = m_root / "dl" / name;
        switch (entry) {
        case Entry::Nothing:
            return true;
        case Entry::OwnFile:
            std::ofstream(at) << "mine";
            return true;
        case Entry::LinkToFile:
            fs::create_symlink(m_root / "elsewhere" / "precious.txt", at);
            return true;
        case Entry::DanglingLink:
            fs::create_symlink(m_root / "elsewhere" / "new.txt", at);
            return true;
        case Entry::Pipe:
            return ::mkfifo(at.c_str(), 0600) == 0;
        case Entry::OwnFolder:
            return ::mkdir(at.c_str(), 0700) == 0;
        case Entry::OpenFolder:
            return ::mkdir(at.c_str(), 0700) == 0 && ::chmod(at.c_str(), 0770) == 0;
        case Entry::OthersFile:
            std::ofstream(at) << "theirs";
            return ::geteuid() == 0 && ::chown(at.c_str(), 65534, 65534) == 0;
        }
        return false;
    }

    std::string Precious() const
    {
        std::ifstream in(m_root / "elsewhere" / "precious.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_root;
    FolderFiles m_folder;
};

// Every way of making or opening a work file, against everything that may be in its place:
// only a missing name (create) or this user's own plain file or private folder (open) is
// taken, nothing is followed, a pipe never holds the caller, and the message names the file.
TEST_F(FolderFilesTest, TakesOnlyWhatIsOurs)
{
    enum class Op { Create, OpenFile, OpenFolder };
    struct Case
    {
        Op op;
        Entry entry;
        bool taken;
        const char *says; // in the message of a refusal
    };
    const Case cases[] = {
        { Op::Create, Entry::Nothing, true, "" },
        { Op::Create, Entry::OwnFile, false, "exists already" },
        { Op::Create, Entry::LinkToFile, false, "is a link" },
        { Op::Create, Entry::DanglingLink, false, "is a link" },
        { Op::Create, Entry::Pipe, false, "not a plain file" },
        { Op::Create, Entry::OthersFile, false, "belongs to another user" },
        { Op::OpenFile, Entry::Nothing, false, "No such file" },
        { Op::OpenFile, Entry::OwnFile, true, "" },
        { Op::OpenFile, Entry::LinkToFile, false, "is a link" },
        { Op::OpenFile, Entry::DanglingLink, false, "is a link" },
        { Op::OpenFile, Entry::Pipe, false, "not a plain file" },
        { Op::OpenFile, Entry::OwnFolder, false, "not a plain file" },
        { Op::OpenFile, Entry::OthersFile, false, "belongs to another user" },
        { Op::OpenFolder, Entry::Nothing, true, "" }, // made new
        { Op::OpenFolder, Entry::OwnFolder, true, "" },
        { Op::OpenFolder, Entry::OpenFolder, false, "may be written by other users" },
        { Op::OpenFolder, Entry::LinkToFile, false, "is a link" },
        { Op::OpenFolder, Entry::OwnFile, false, "not a folder" },
        { Op::OpenFolder, Entry::OthersFile, false, "belongs to another user" },
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string name = "work" + std::to_string(n++);
        if (!Put(c.entry, name))
            continue; // another user's file needs root
        SCOPED_TRACE(name);
        FileProblem problem;
        bool open = false;
        if (c.op == Op::Create) {
            UniqueFd fd;
            problem = m_folder.CreateNew(name, fd);
            open = fd.Valid();
            if (open) {
                EXPECT_EQ(::write(fd.Get(), "x", 1), 1);
            }
        } else if (c.op == Op::OpenFile) {
            UniqueFd fd;
            problem = m_folder.OpenOwnFile(name, O_RDWR, fd);
            open = fd.Valid();
        } else {
            FolderFiles work;
            problem = m_folder.OpenWorkFolder(name, true, work);
            open = work.IsOpen();
            if (open) {
                struct stat info
                {
                };
                ASSERT_EQ(::fstat(work.Descriptor(), &info), 0);
                EXPECT_EQ(info.st_mode & 077, 0u);
            }
        }
        EXPECT_EQ(open, c.taken);
        EXPECT_EQ(problem.Ok(), c.taken) << problem.text;
        if (!c.taken) {
            EXPECT_NE(problem.text.find(c.says), std::string::npos) << problem.text;
            EXPECT_NE(problem.text.find(name), std::string::npos) << problem.text;
        }
        EXPECT_EQ(Precious(), "precious");
        EXPECT_FALSE(fs::exists(m_root / "elsewhere" / "new.txt"));
    }
}

// Removal takes only the program's own names, never follows a link out of the folder and
// leaves a folder that is not ours (or a link in its place) as it is.
TEST_F(FolderFilesTest, RemovesOnlyItsOwnPieces)
{
    const auto own = [](std::string_view name) { return name.size() == 4 && name[0] == 'p'; };
    fs::create_directory(m_root / "elsewhere" / "docs");
    std::ofstream(m_root / "elsewhere" / "docs" / "p001") << "doc";

    // A link where the work folder was: nothing behind it goes.
    fs::create_directory_symlink(m_root / "elsewhere" / "docs", m_root / "dl" / "linked.d");
    EXPECT_NE(m_folder.RemoveWorkFolder("linked.d", own).text.find("is a link"), std::string::npos);
    EXPECT_TRUE(fs::exists(m_root / "elsewhere" / "docs" / "p001"));
    EXPECT_TRUE(fs::is_symlink(m_root / "dl" / "linked.d"));

    // Our folder with our pieces, a link named like a piece and a file of the user's.
    const fs::path work = m_root / "dl" / "own.d";
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    std::ofstream(work / "p002") << "piece";
    fs::create_symlink(m_root / "elsewhere" / "precious.txt", work / "p003");
    EXPECT_EQ(m_folder.RemoveWorkFolder("own.d", own).error, ENOTEMPTY);
    EXPECT_FALSE(fs::exists(work / "p002"));
    EXPECT_TRUE(fs::is_symlink(work / "p003")); // not a plain file: left
    EXPECT_TRUE(fs::exists(work)); // not empty: left
    EXPECT_EQ(Precious(), "precious");

    fs::remove(work / "p003");
    std::ofstream(work / "p004") << "piece";
    EXPECT_TRUE(m_folder.RemoveWorkFolder("own.d", own).Ok());
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(m_folder.RemoveWorkFolder("own.d", own).Ok()); // already gone: nothing to do

    // A link is removed itself by Remove, not what it points to.
    fs::create_symlink(m_root / "elsewhere" / "precious.txt", m_root / "dl" / "x.part");
    EXPECT_TRUE(m_folder.Remove("x.part").Ok());
    EXPECT_FALSE(fs::is_symlink(m_root / "dl" / "x.part"));
    EXPECT_EQ(Precious(), "precious");
}

TEST_F(FolderFilesTest, RenamesOnlyTheFileItMade)
{
    UniqueFd fd;
    ASSERT_TRUE(m_folder.CreateNew("a.part", fd).Ok());
    struct stat info
    {
    };
    ASSERT_EQ(::fstat(fd.Get(), &info), 0);
    const rc::FileIdentity made = rc::FileIdentity::Of(info);
    // Put aside and replaced by someone else's file of the same name.
    fs::rename(m_root / "dl" / "a.part", m_root / "dl" / "aside");
    std::ofstream(m_root / "dl" / "a.part") << "planted";
    const FileProblem problem = m_folder.RenameIfSame("a.part", made, "a");
    EXPECT_NE(problem.text.find("replaced by another file"), std::string::npos) << problem.text;
    EXPECT_FALSE(fs::exists(m_root / "dl" / "a"));
    fs::remove(m_root / "dl" / "a.part");
    fs::rename(m_root / "dl" / "aside", m_root / "dl" / "a.part");
    EXPECT_TRUE(m_folder.RenameIfSame("a.part", made, "a").Ok());
    EXPECT_TRUE(fs::exists(m_root / "dl" / "a"));
}

TEST(FileIdentity, TextRoundTripsAndRefusesAnythingElse)
{
    const rc::FileIdentity id { 2049, 1234567, 1700000000123456789 };
    rc::FileIdentity back;
    ASSERT_TRUE(rc::FileIdentity::FromText(id.Text(), back));
    EXPECT_EQ(back, id);
    for (const char *bad : { "", "1:2", "1:2:", "a:2:3", "1:2:3:4", "1:2:3 ", "-:2:3" })
        EXPECT_FALSE(rc::FileIdentity::FromText(bad, back)) << bad;
}

TEST(SplitPath, FolderAndName)
{
    EXPECT_EQ(rc::SplitPath("/a/b/c").folder, "/a/b");
    EXPECT_EQ(rc::SplitPath("/a/b/c").name, "c");
    EXPECT_EQ(rc::SplitPath("/c").folder, "/");
    EXPECT_EQ(rc::SplitPath("c").folder, ".");
}

} // namespace
