/*
 * Checks where the settings file lives and when it is created. A program folder the user may write
 * keeps setting.ini beside it, while any other folder sends it to the user's config folder,
 * honouring XDG_CONFIG_HOME only when that is absolute. The tests also check that the packaged
 * defaults are copied there only when no user file exists, and that the packaged file itself is
 * left unchanged.
 */
#include "settings/SettingsLocation.h"

#include "settings/Settings.h"

#include "IniFileTestUtil.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace rc {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
using ScopedEnv = test::ScopedEnvironment;

// A home, and program folders laid out as a build's and as an installed copy's.
class SettingsLocationTest : public ::testing::Test
{
protected:
    // Each test gets fresh folders under one TempDir, and only the installed layout gets a
    // packaged setting.ini.
    void SetUp() override
    {
        std::filesystem::create_directories(root.Path() + "home");
        std::filesystem::create_directories(build());
        std::filesystem::create_directories(installed());
        std::filesystem::create_directories(root.Path() + "usr/bin");
        WriteBytes(installed() + "setting.ini", "[General]\nRunDay=\n");
    }
    std::string home() const { return root.Path() + "home/"; }
    std::string build() const { return root.Path() + "build/app/"; }
    std::string installed() const { return root.Path() + "usr/lib/reelcatch/"; }

    TempDir root;
};

TEST_F(SettingsLocationTest, ABuildKeepsItBesideTheProgramAnInstalledCopyInTheUsersFolder)
{
    struct Case
    {
        const char *name;
        std::string programFolder;
        std::string xdgConfigHome; // "" unset
        std::string expected;
    };
    // The build folder wins over XDG_CONFIG_HOME, and a build folder given without its slash still
    // yields the same path.
    const Case cases[] = {
        { "build", build(), "", build() + "setting.ini" },
        { "build, folder without its slash", build().substr(0, build().size() - 1), "",
            build() + "setting.ini" },
        { "build, XDG set", build(), root.Path() + "xdg", build() + "setting.ini" },
        { "installed", installed(), "", home() + ".config/reelcatch/setting.ini" },
        { "installed, XDG set", installed(), root.Path() + "xdg",
            root.Path() + "xdg/reelcatch/setting.ini" },
        // A relative value is invalid by the base-directory rules.
        { "installed, XDG relative", installed(), "xdg", home() + ".config/reelcatch/setting.ini" },
    };
    ScopedEnv homeEnv("HOME", home());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
        EXPECT_EQ(SettingsFilePath(c.programFolder), c.expected);
        // The record reads and writes exactly there.
        Settings record(c.programFolder, home());
        EXPECT_EQ(record.SettingsPath(), c.expected);
    }
}

TEST_F(SettingsLocationTest, AFolderThisUserMayNotWriteCountsAsInstalled)
{
    // Root passes write checks even on a 0555 folder, so this case cannot be set up for it.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write every folder";
    ScopedEnv homeEnv("HOME", home());
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    // Read and execute only: the folder exists, but this user may not write it.
    ASSERT_EQ(::chmod(build().c_str(), 0555), 0);
    EXPECT_EQ(SettingsFilePath(build()), home() + ".config/reelcatch/setting.ini");
    ::chmod(build().c_str(), 0755);
}

TEST_F(SettingsLocationTest, TheFirstStartCopiesThePackagedDefaultsOnceAndKeepsTheUsersFile)
{
    ScopedEnv homeEnv("HOME", home());
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    const std::string own = home() + ".config/reelcatch/setting.ini";

    // On the first start there is no user file yet, so the packaged one is copied into the user's
    // config folder, which is created with mode 0700.
    ASSERT_TRUE(CreateSettingsFileFromDefaults(installed()));
    EXPECT_EQ(ReadBytes(own), "[General]\nRunDay=\n");
    struct stat info
    {
    };
    ASSERT_EQ(::stat((home() + ".config/reelcatch").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the user's folder is the user's alone";
    // Only setting.ini is left in the folder, so no temporary file from the copy remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home() + ".config/reelcatch"),
                  std::filesystem::directory_iterator {}),
        1)
        << "no partial file stays behind";

    // Later starts keep what the user's program wrote.
    WriteBytes(own, "[General]\nRunDay=12-13-2026\n");
    // The call returns true again but leaves the existing file as it is.
    EXPECT_TRUE(CreateSettingsFileFromDefaults(installed()));
    EXPECT_EQ(ReadBytes(own), "[General]\nRunDay=12-13-2026\n");

    // The record's first load then counts the day in the user's file, never the packaged one.
    std::filesystem::remove(own);
    ASSERT_TRUE(CreateSettingsFileFromDefaults(installed()));
    Settings record(installed(), home());
    EXPECT_EQ(record.Load(), Settings::LoadResult::Loaded);
    // RunDays=1 is expected in the user's copy after the first load, while the packaged file must
    // stay byte for byte the same.
    EXPECT_NE(ReadBytes(own).find("RunDays=1"), std::string::npos) << ReadBytes(own);
    EXPECT_EQ(ReadBytes(installed() + "setting.ini"), "[General]\nRunDay=\n");
}

TEST_F(SettingsLocationTest, NothingIsCopiedForABuildOrWithoutPackagedDefaults)
{
    ScopedEnv homeEnv("HOME", home());
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    // A build's own file is the one it uses: there is nothing to copy, and its absence stays.
    EXPECT_FALSE(CreateSettingsFileFromDefaults(build()));
    WriteBytes(build() + "setting.ini", "[General]\n");
    // With the file present the call returns true, yet no user config folder appears.
    EXPECT_TRUE(CreateSettingsFileFromDefaults(build()));
    EXPECT_FALSE(std::filesystem::exists(home() + ".config"));

    std::filesystem::remove(installed() + "setting.ini");
    // An installed folder without its packaged file gives false and creates nothing.
    EXPECT_FALSE(CreateSettingsFileFromDefaults(installed()));
    EXPECT_FALSE(std::filesystem::exists(home() + ".config/reelcatch/setting.ini"));
}

} // namespace
} // namespace rc
