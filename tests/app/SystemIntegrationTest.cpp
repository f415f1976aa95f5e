/*
 * Checks the platform helpers: the Windows version-name table, the window region cut out of outer
 * and inner sizes given in twips, the executable path of the running program, and the desktop
 * autostart entry. The autostart tests set XDG_CONFIG_HOME or HOME to a temporary folder through
 * ScopedEnvironment, for the test or for the block that holds it, so the entries they write and
 * remove sit under that folder. No test relies on another's state.
 */
#include "app/SystemIntegration.h"

#include "settings/IniFileTestUtil.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rc {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Each case pins the name for one platform, version and service-pack string. An unlisted minor
// version gives an empty name, NT 6.0 to 6.2 all read "Vista", and Win32s and Other give an empty
// name.
TEST(SystemIntegrationTest, WindowsVersionNameTable)
{
    const auto nt = WindowsPlatform::NT;
    const auto w9x = WindowsPlatform::Windows9x;
    const struct
    {
        WindowsPlatform platform;
        std::uint32_t major, minor;
        const char *servicePack;
        const char *name;
    } cases[] = {
        { nt, 3, 51, "", "NT" },
        { nt, 4, 0, "Service Pack 6", "NT" },
        { nt, 5, 0, "", "2000" },
        { nt, 5, 1, "Service Pack 3", "XP" },
        { nt, 5, 2, "", "Server 2003" },
        { nt, 5, 3, "", "" },
        { nt, 6, 0, "", "Vista" },
        { nt, 6, 1, "", "Vista" },
        { nt, 6, 2, "", "Vista" },
        { nt, 7, 0, "", "Unknown" },
        { nt, 10, 0, "", "Unknown" },
        { w9x, 4, 0, "", "95" },
        { w9x, 4, 0, " A", "95" },
        { w9x, 4, 0, "B", "95 OSR2" },
        { w9x, 4, 0, "b", "95 OSR2" },
        { w9x, 4, 0, "C", "95 OSR2" },
        { w9x, 4, 0, ",", "95 OSR2" },
        { w9x, 4, 10, "", "98" },
        { w9x, 4, 10, "A", "98 SE" },
        { w9x, 4, 10, "a ", "98 SE" },
        { w9x, 4, 10, "B", "98" },
        { w9x, 4, 90, "", "ME" },
        { w9x, 4, 3, "", "" },
        { w9x, 3, 0, "", "9x version" },
        { w9x, 5, 0, "", "9x version" },
        { WindowsPlatform::Win32s, 1, 0, "", "" },
        { WindowsPlatform::Other, 5, 1, "", "" },
    };
    // The failure message prints the platform number, the version and the quoted service pack, so
    // a failing row names itself.
    for (const auto &c : cases) {
        EXPECT_EQ(WindowsVersionName(c.platform, c.major, c.minor, c.servicePack), c.name)
            << static_cast<int>(c.platform) << " " << c.major << "." << c.minor << " '"
            << c.servicePack << "'";
    }
    // This platform is none of them, and has no message filter to open.
    EXPECT_EQ(WindowsVersionName(), "");
    EXPECT_FALSE(AllowWindowMessage(12, 1));
}

TEST(SystemIntegrationTest, CutFrameRegion)
{
    // The frame is half the width difference in pixels, and the top is the height difference less
    // that frame. For the first case, (12000 - 11910) / 15 / 2 = 3 and (7500 - 7065) / 15 - 3 =
    // 26, giving 3, 26, 800 - 3 and 500 - 3.
    const struct
    {
        const char *name;
        double outerW, outerH, innerW, innerH, px, py;
        WindowRegion expected;
    } cases[] = {
        // 800 x 500 pixels, a 3-pixel frame and a 23-pixel caption, 15 twips per pixel.
        { "frame and caption", 12000, 7500, 12000 - 6 * 15, 7500 - 29 * 15, 15, 15,
            { 3, 26, 797, 497 } },
        { "no frame", 12000, 7500, 12000, 7500, 15, 15, { 0, 0, 800, 500 } },
        // Border 2.5 pixels rounds to 2 (even); Top 30.5 - 2 = 28.5 rounds to 28.
        { "halves go to even", 6000, 4500, 6000 - 75, 4500 - 457.5, 15, 15, { 2, 28, 398, 298 } },
        // Border 3.5 pixels rounds to 4.
        { "half up to even", 6000, 4500, 6000 - 105, 4500 - 105, 15, 15, { 4, 3, 396, 296 } },
        // Twips per pixel are rounded first: 14.6 counts as 15.
        { "rounded twips per pixel", 12000, 7500, 12000 - 90, 7500 - 435, 14.6, 15.4,
            { 3, 26, 797, 497 } },
        { "other resolution", 9600, 6000, 9600 - 6 * 12, 6000 - 29 * 12, 12, 12,
            { 3, 26, 797, 497 } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CutFrameRegion(c.outerW, c.outerH, c.innerW, c.innerH, c.px, c.py), c.expected)
            << c.name;

    // Zero twips per pixel on one axis gives a default-constructed WindowRegion.
    EXPECT_EQ(CutFrameRegion(100, 100, 50, 50, 0, 15), WindowRegion {});
}

using test::ScopedEnvironment;

TEST(SystemIntegrationTest, AutostartEntryOnAndOff)
{
    TempDir config;
    ScopedEnvironment xdg("XDG_CONFIG_HOME", config.Path());
    // The space in the path checks that Exec keeps the path as one argument.
    const std::string program = "/opt/Reel catch/app/reelcatch";
    // The entry sits in the "autostart" folder under the config folder. TempDir::Path() is joined
    // with no separator, so it ends in one.
    const std::string entry = config.Path() + "autostart/reelcatch.desktop";
    EXPECT_EQ(AutostartEntryPath(program), entry);

    // On creates the folder and the entry.
    EXPECT_TRUE(SetStartWithWindows(true, program));
    const std::string text = ReadBytes(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/Reel catch/app/reelcatch\"\n"), std::string::npos);
    // Switching on again rewrites the same entry; nothing else is left in the folder.
    EXPECT_TRUE(SetStartWithWindows(true, program));
    EXPECT_EQ(ReadBytes(entry), text);
    // Listing the folder shows that the rewrite left no second or temporary file beside the entry.
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(config.Path() + "autostart"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string> { "reelcatch.desktop" });

    // Off removes it, and off again is no failure.
    EXPECT_TRUE(SetStartWithWindows(false, program));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(SetStartWithWindows(false, program));

    // Other entries in the folder are left alone.
    WriteBytes(config.Path() + "autostart/other.desktop", "x");
    // Only the return values of the calls before it are checked; here only the other entry's bytes
    // matter.
    SetStartWithWindows(true, program);
    SetStartWithWindows(false, program);
    EXPECT_EQ(ReadBytes(config.Path() + "autostart/other.desktop"), "x");
}

TEST(SystemIntegrationTest, AutostartFolderFollowsBaseDirectoryRules)
{
    TempDir home;
    ScopedEnvironment homeVar("HOME", home.Path());
    {
        // An empty value and a relative path are both ignored, and the folder falls back to
        // ".config" under HOME.
        ScopedEnvironment xdg("XDG_CONFIG_HOME", "");
        EXPECT_EQ(AutostartFolder(), home.Path() + ".config/autostart/");
    }
    {
        ScopedEnvironment xdg("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(AutostartFolder(), home.Path() + ".config/autostart/");
    }
    {
        ScopedEnvironment xdg("XDG_CONFIG_HOME", "/etc/xdg-test");
        EXPECT_EQ(AutostartFolder(), "/etc/xdg-test/autostart/");
    }
}

TEST(SystemIntegrationTest, AutostartFailuresAreSilent)
{
    TempDir config;
    ScopedEnvironment xdg("XDG_CONFIG_HOME", config.Path());
    // "autostart" is a file, so no entry can be made under it.
    WriteBytes(config.Path() + "autostart", "not a folder");
    // A file named "autostart" blocks the folder, so switching on fails and the file keeps its
    // bytes.
    EXPECT_FALSE(SetStartWithWindows(true, "/usr/bin/reelcatch"));
    EXPECT_EQ(ReadBytes(config.Path() + "autostart"), "not a folder");
    // A path that cannot stand on one line is never written.
    ::unlink((config.Path() + "autostart").c_str());
    EXPECT_FALSE(SetStartWithWindows(true, "/tmp/a\nb/reelcatch"));
    EXPECT_FALSE(std::filesystem::exists(config.Path() + "autostart/reelcatch.desktop"));
}

TEST(SystemIntegrationTest, AutostartExecKeepsThePathWhole)
{
    const struct
    {
        std::string path;
        std::string exec;
    } cases[] = {
        { "/usr/bin/reelcatch", "Exec=\"/usr/bin/reelcatch\"" },
        { "/a b/reelcatch", "Exec=\"/a b/reelcatch\"" },
        { "/a\"b/reelcatch", "Exec=\"/a\\\\\"b/reelcatch\"" },
        { "/$HOME/reelcatch", "Exec=\"/\\\\$HOME/reelcatch\"" },
        { "/a`id`/reelcatch", "Exec=\"/a\\\\`id\\\\`/reelcatch\"" },
        { "/a\\b/reelcatch", "Exec=\"/a\\\\\\\\b/reelcatch\"" },
        { "/100%f/reelcatch", "Exec=\"/100%%f/reelcatch\"" },
        { "/a;b/reelcatch", "Exec=\"/a;b/reelcatch\"" },
    };
    // The expected lines show two layers of escaping. A quote, dollar sign, backquote or backslash
    // gets a backslash inside the quoted path, and each backslash is then doubled. For example,
    // /a"b/reelcatch becomes Exec="/a\\"b/reelcatch", and "%" becomes "%%". A semicolon passes
    // unchanged.
    for (const auto &c : cases) {
        const std::string text = AutostartEntryText(c.path);
        EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << c.path << "\n" << text;
    }
    // An empty path and a path with a carriage return give no text at all, so nothing can be
    // written for them.
    EXPECT_EQ(AutostartEntryText(""), "");
    EXPECT_EQ(AutostartEntryText("/a\rb"), "");
}

TEST(SystemIntegrationTest, RunningProgramPathNamesThisTest)
{
    const std::string path = RunningProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    // The check expects the test executable to be named app_system_integration_test.
    EXPECT_NE(path.find("app_system_integration_test"), std::string::npos);
}

} // namespace
} // namespace rc
