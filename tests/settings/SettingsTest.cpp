#include "settings/Settings.h"

#include "detect/DownloadOffer.h"

#include "IniFileTestUtil.h"
#include "support/RecordingNotifier.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace rc {
namespace {

using test::InstalledSettingsText;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

using test::Message;
using test::RecordingNotifier;
const std::string kHome = "/home/tester/";

// Replaces the value of one "key=" line of an INI text.
std::string WithValue(std::string text, const std::string &key, const std::string &value)
{
    const std::string prefix = "\n" + key + "=";
    const auto at = text.find(prefix);
    if (at == std::string::npos)
        return text;
    const auto start = at + prefix.size();
    const auto end = text.find('\n', start);
    text.replace(start, end - start, value);
    return text;
}

class SettingsTest : public ::testing::Test
{
protected:
    SettingsTest() { clock.SetToday({ 2026, 12, 12 }); }

    std::string IniPath() const { return dir.Path() + "setting.ini"; }
    void InstallFile(const std::string &text) { WriteBytes(IniPath(), text); }
    void InstallFileWith(const std::vector<std::pair<std::string, std::string>> &values)
    {
        std::string text = InstalledSettingsText();
        for (const auto &[key, value] : values)
            text = WithValue(text, key, value);
        InstallFile(text);
    }
    std::unique_ptr<Settings> Loaded()
    {
        auto settings = std::make_unique<Settings>(dir.Path(), kHome, clock, &notifier);
        settings->Load();
        return settings;
    }

    TempDir dir;
    ManualClock clock;
    RecordingNotifier notifier;
};

TEST_F(SettingsTest, MissingFileKeepsInitialValuesAndSaysSo)
{
    Settings settings(dir.Path(), kHome, clock, &notifier);
    EXPECT_EQ(settings.Load(), Settings::LoadResult::FileMissing);

    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(notifier.messages[0].caption, "Reelcatch");
    EXPECT_EQ(notifier.messages[0].text, "missed Setting file!");

    EXPECT_TRUE(settings.EnableVideoMonitor());
    EXPECT_FALSE(settings.StartOnStartup());
    EXPECT_FALSE(settings.MinimizeToTray());
    EXPECT_FALSE(settings.CloseToTray());
    EXPECT_EQ(settings.UpdateInterval(), kUpdate1Month);
    EXPECT_EQ(settings.RunDay(), "");
    EXPECT_EQ(settings.RunDays(), 0);
    EXPECT_TRUE(settings.AdFilter());
    EXPECT_EQ(settings.MinimumLength(), "8");
    EXPECT_EQ(settings.FileTypes(), kInitialFileTypes);
    EXPECT_EQ(settings.DownloadPath(), kHome + "Downloads/");
    EXPECT_EQ(settings.FileExistsAction(), 0);
    EXPECT_FALSE(settings.DeleteOriginal());
    EXPECT_EQ(settings.MaxJobsListIndex(), -1);
    EXPECT_FALSE(settings.ApplyEnabled());
    // A day count of 0 is divisible by every period.
    EXPECT_TRUE(settings.NeedCheckUpdate());
    // The load never creates the file.
    EXPECT_NE(::access(IniPath().c_str(), F_OK), 0);
    EXPECT_EQ(settings.SettingsPath(), dir.Path() + "setting.ini");
}

TEST_F(SettingsTest, InitialFileTypesSpanTwoLines)
{
    const std::string initial = kInitialFileTypes;
    EXPECT_NE(initial.find(".avi;.\nmpg;"), std::string::npos);
    EXPECT_EQ(initial.back(), '\n');
    EXPECT_EQ(std::string(kBuiltInFileTypes).find('\n'), std::string::npos);
}

TEST_F(SettingsTest, InstalledFileLoadsItsDefaults)
{
    InstallFile(InstalledSettingsText());
    const auto settings = Loaded();
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_TRUE(settings->EnableVideoMonitor());
    EXPECT_EQ(settings->UpdateInterval(), kUpdate1Month);
    EXPECT_TRUE(settings->AdFilter());
    EXPECT_EQ(settings->MinimumLength(), "8");
    EXPECT_EQ(settings->FileTypes(), kDefaultFileTypes);
    EXPECT_EQ(settings->DownloadPath(), kHome + "Downloads/");
    EXPECT_EQ(settings->FileExistsAction(), 0);
    EXPECT_EQ(settings->MaxJobs(), 3);
    EXPECT_EQ(settings->MaxJobsListIndex(), 2);
    EXPECT_TRUE(settings->DownloadImmediately());
    EXPECT_FALSE(settings->ApplyEnabled());
}

TEST_F(SettingsTest, DayOfUseCounting)
{
    struct Case
    {
        const char *name;
        std::string storedDay, storedDays;
        CivilDate today;
        std::string expectedDay;
        int expectedDays;
        bool fileWritten;
    };
    const std::vector<Case> cases = {
        { "first run", "", "0", { 2026, 12, 12 }, "12-12-2026", 1, true },
        { "first run ignores a stale count", "", "41", { 2026, 12, 12 }, "12-12-2026", 1, true },
        { "second start the same day", "12-12-2026", "1", { 2026, 12, 12 }, "12-12-2026", 1,
            false },
        { "later day", "12-12-2026", "1", { 2026, 12, 13 }, "12-13-2026", 2, true },
        { "earlier date counts as another day", "12-12-2026", "5", { 2026, 1, 2 }, "01-02-2026", 6,
            true },
        { "count 0 with today's date", "12-12-2026", "0", { 2026, 12, 12 }, "12-12-2026", 1, true },
        { "count not a number", "12-12-2026", "abc", { 2026, 12, 12 }, "12-12-2026", 1, true },
        { "zero-padded month and day", "12-31-2026", "29", { 2027, 1, 5 }, "01-05-2027", 30, true },
        { "count at its limit stays", "01-01-2026", "2147483647", { 2026, 1, 2 }, "01-02-2026",
            2147483647, true },
    };
    for (const auto &c : cases) {
        InstallFileWith({ { "RunDay", c.storedDay }, { "RunDays", c.storedDays } });
        const std::string before = ReadBytes(IniPath());
        clock.SetToday(c.today);
        const auto settings = Loaded();
        EXPECT_EQ(settings->RunDay(), c.expectedDay) << c.name;
        EXPECT_EQ(settings->RunDays(), c.expectedDays) << c.name;
        const std::string after = ReadBytes(IniPath());
        if (c.fileWritten) {
            EXPECT_EQ(after,
                WithValue(WithValue(before, "RunDay", c.expectedDay), "RunDays",
                    std::to_string(c.expectedDays)))
                << c.name;
        } else {
            EXPECT_EQ(after, before) << c.name;
        }
        EXPECT_FALSE(settings->ApplyEnabled()) << c.name;
    }
}

TEST_F(SettingsTest, DaysCountedAcrossRuns)
{
    InstallFile(InstalledSettingsText());
    const struct
    {
        CivilDate today;
        int days;
    } runs[] = { { { 2026, 12, 12 }, 1 }, { { 2026, 12, 12 }, 1 }, { { 2026, 12, 13 }, 2 },
        { { 2026, 12, 13 }, 2 }, { { 2027, 2, 1 }, 3 } };
    for (const auto &run : runs) {
        clock.SetToday(run.today);
        EXPECT_EQ(Loaded()->RunDays(), run.days);
    }
}

TEST_F(SettingsTest, NeedCheckUpdateFollowsTheInterval)
{
    const struct
    {
        int interval;
        int runDays;
        bool due;
    } cases[] = {
        { kUpdateNever, 7, false },
        { kUpdateNever, 0, false },
        { kUpdate1Week, 7, true },
        { kUpdate1Week, 14, true },
        { kUpdate1Week, 8, false },
        { kUpdate2Weeks, 7, false },
        { kUpdate2Weeks, 28, true },
        { kUpdate1Month, 30, true },
        { kUpdate1Month, 60, true },
        { kUpdate1Month, 29, false },
        { kUpdate3Month, 90, true },
        { kUpdate3Month, 30, false },
        { kUpdate3Month, 180, true },
    };
    for (const auto &c : cases) {
        // The count is stored as of yesterday, so the load makes it runDays.
        InstallFileWith({ { "Check for update automatically", std::to_string(c.interval) },
            { "RunDay", "12-11-2026" }, { "RunDays", std::to_string(c.runDays - 1) } });
        const auto settings = Loaded();
        ASSERT_EQ(settings->RunDays(), c.runDays);
        EXPECT_EQ(settings->NeedCheckUpdate(), c.due) << c.interval << " " << c.runDays;
        // Every start on that day answers alike.
        EXPECT_EQ(Loaded()->NeedCheckUpdate(), c.due) << c.interval << " " << c.runDays;
    }
}

TEST_F(SettingsTest, MinimumLengthInvariantOnLoad)
{
    const struct
    {
        std::string stored, loaded;
    } cases[] = {
        { "500", "8" },
        { "abc", "8" },
        { "0", "8" },
        { "201", "8" },
        { "-5", "8" },
        { "0.5", "8" },
        { "", "8" },
        { "1", "1" },
        { "200", "200" },
        { "150.5", "150.5" },
        { "12s", "12s" },
        { "20", "20" },
    };
    for (const auto &c : cases) {
        InstallFileWith({ { "FileSize", c.stored } });
        const auto settings = Loaded();
        EXPECT_EQ(settings->MinimumLength(), c.loaded) << c.stored;
        EXPECT_FALSE(settings->ApplyEnabled());
    }
}

TEST_F(SettingsTest, ListAndFlagValuesOutsideTheirRangeKeepTheirValue)
{
    struct Case
    {
        std::string key, stored;
        int (*field)(const Settings &);
        int expected;
    };
    const auto jobs = [](const Settings &s) { return s.MaxJobsListIndex(); };
    const auto interval = [](const Settings &s) { return s.UpdateInterval(); };
    const auto exists = [](const Settings &s) { return s.FileExistsAction(); };
    const auto monitor = [](const Settings &s) { return static_cast<int>(s.EnableVideoMonitor()); };
    const auto closeTray = [](const Settings &s) { return static_cast<int>(s.CloseToTray()); };
    const std::vector<Case> cases = {
        { "Max simultaneous jobs", "3", jobs, 2 },
        { "Max simultaneous jobs", "1", jobs, 0 },
        { "Max simultaneous jobs", "20", jobs, 19 },
        { "Max simultaneous jobs", "21", jobs, -1 },
        { "Max simultaneous jobs", "0", jobs, -1 },
        { "Max simultaneous jobs", "many", jobs, -1 },
        { "Check for update automatically", "4", interval, 4 },
        { "Check for update automatically", "0", interval, 0 },
        { "Check for update automatically", "5", interval, 3 },
        { "If the file already exists", "1", exists, 1 },
        { "If the file already exists", "2", exists, 0 },
        { "Enable video monitor engine", "0", monitor, 0 },
        { "Enable video monitor engine", "2", monitor, 1 },
        { "Enable video monitor engine", "", monitor, 1 },
        { "Close to system tray", "1", closeTray, 1 },
        { "Close to system tray", "yes", closeTray, 0 },
    };
    for (const auto &c : cases) {
        InstallFileWith({ { c.key, c.stored } });
        EXPECT_EQ(c.field(*Loaded()), c.expected) << c.key << "=" << c.stored;
    }
}

TEST_F(SettingsTest, DownloadPathPlaceholdersExpand)
{
    const std::string app = dir.Path();
    const struct
    {
        std::string stored, loaded;
    } cases[] = {
        { "<HomeDrive>/Downloads/", kHome + "Downloads/" },
        { "<app>/Downloads/", app + "Downloads/" },
        { "<app>/", app },
        { "/srv/media/", "/srv/media/" },
        { "<APP>/x/", "<APP>/x/" }, // placeholders are case-sensitive
        { "<HomeDrive>/a/<app>/b/", kHome + "a/" + app + "b/" },
        { "", "" },
    };
    for (const auto &c : cases) {
        InstallFileWith({ { "Default location", c.stored } });
        EXPECT_EQ(Loaded()->DownloadPath(), c.loaded) << c.stored;
    }
}

TEST_F(SettingsTest, AbsentKeysKeepInitialValues)
{
    InstallFile("[General]\nRunDay=12-12-2026\nRunDays=3\n");
    const auto settings = Loaded();
    EXPECT_TRUE(settings->EnableVideoMonitor());
    EXPECT_EQ(settings->MinimumLength(), "8");
    EXPECT_EQ(settings->FileTypes(), kInitialFileTypes);
    EXPECT_EQ(settings->DownloadPath(), kHome + "Downloads/");
    EXPECT_EQ(settings->MaxJobsListIndex(), -1);
    EXPECT_EQ(settings->RunDays(), 3);
    // A present, empty file-types value is the user's choice.
    InstallFileWith({ { "Monitor file types", "" } });
    EXPECT_EQ(Loaded()->FileTypes(), "");
}

TEST_F(SettingsTest, ApplyWritesEveryFieldInFileOrder)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    const std::string afterLoad = ReadBytes(IniPath());
    int applied = 0;
    settings->SetAppliedHandler([&] { ++applied; });

    // Unchanged settings write back the same values, with the home folder expanded.
    ASSERT_TRUE(settings->Apply());
    EXPECT_EQ(ReadBytes(IniPath()), WithValue(afterLoad, "Default location", kHome + "Downloads/"));
    EXPECT_EQ(applied, 1);

    settings->SetEnableVideoMonitor(false);
    settings->SetStartOnStartup(true);
    settings->SetMinimizeToTray(true);
    settings->SetCloseToTray(true);
    settings->SetUpdateInterval(kUpdate1Week);
    settings->SetAdFilter(false);
    settings->SetMinimumLength("30");
    settings->SetFileTypes(".mp4;.flv;");
    settings->SetDownloadPath(dir.Path() + "videos/");
    settings->SetFileExistsAction(1);
    settings->SetDeleteOriginal(true);
    settings->SetMaxJobs(7);
    EXPECT_TRUE(settings->ApplyEnabled());
    ASSERT_TRUE(settings->Apply());
    EXPECT_FALSE(settings->ApplyEnabled());
    EXPECT_EQ(applied, 2);

    const std::string expected = "[General]\n"
                                 "Enable video monitor engine=0\n"
                                 "Start on system statup=1\n"
                                 "Minimise to system tray=1\n"
                                 "Close to system tray=1\n"
                                 "Check for update automatically=1\n"
                                 "RunDay=12-12-2026\n"
                                 "RunDays=1\n"
                                 "\n"
                                 "[Monitor]\n"
                                 "Enable Advertising Filter=0\n"
                                 "FileSize=30\n"
                                 "Monitor file types=.mp4;.flv;\n"
                                 "\n"
                                 "[Download]\n"
                                 "Default location=<app>/videos/\n"
                                 "If the file already exists=1\n"
                                 "Delete the original file after conversion=1\n"
                                 "Max simultaneous jobs=7\n"
                                 "Download immediately=1\n";
    EXPECT_EQ(ReadBytes(IniPath()), expected);

    // And the next run reads it all back.
    const auto again = Loaded();
    EXPECT_FALSE(again->EnableVideoMonitor());
    EXPECT_TRUE(again->CloseToTray());
    EXPECT_EQ(again->UpdateInterval(), kUpdate1Week);
    EXPECT_EQ(again->MinimumLength(), "30");
    EXPECT_EQ(again->DownloadPath(), dir.Path() + "videos/");
    EXPECT_EQ(again->MaxJobs(), 7);
    EXPECT_EQ(again->FileExistsAction(), 1);
    EXPECT_TRUE(again->DeleteOriginal());
}

TEST_F(SettingsTest, MaxJobsRoundTrips)
{
    InstallFileWith({ { "Max simultaneous jobs", "3" } });
    auto settings = Loaded();
    EXPECT_EQ(settings->MaxJobsListIndex(), 2);
    ASSERT_TRUE(settings->Apply());
    EXPECT_NE(ReadBytes(IniPath()).find("\nMax simultaneous jobs=3\n"), std::string::npos);
}

TEST_F(SettingsTest, ApplyWritesProgramFolderAsPlaceholder)
{
    const std::string app = dir.Path();
    const struct
    {
        std::string folder, written;
    } cases[] = {
        { app + "Downloads/", "<app>/Downloads/" },
        { app, "<app>/" },
        { kHome + "Downloads/", kHome + "Downloads/" },
        { "/srv/media/", "/srv/media/" },
    };
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    for (const auto &c : cases) {
        settings->SetDownloadPath(c.folder);
        ASSERT_TRUE(settings->Apply());
        EXPECT_NE(
            ReadBytes(IniPath()).find("\nDefault location=" + c.written + "\n"), std::string::npos)
            << c.folder;
        EXPECT_EQ(Loaded()->DownloadPath(), c.folder);
    }
}

TEST_F(SettingsTest, ApplyWithoutFileCreatesIt)
{
    Settings settings(dir.Path(), kHome, clock, &notifier);
    settings.Load();
    settings.SetMaxJobs(2);
    ASSERT_TRUE(settings.Apply());
    const std::string text = ReadBytes(IniPath());
    EXPECT_EQ(text.find("RunDay"), std::string::npos);
    EXPECT_EQ(text.find("Download immediately"), std::string::npos);
    EXPECT_NE(
        text.find("[Download]\nDefault location=" + kHome + "Downloads/\n"), std::string::npos);
    EXPECT_NE(text.find("Max simultaneous jobs=2\n"), std::string::npos);
    // The initial two-line file-types text is stored on one line.
    EXPECT_NE(
        text.find(
            "Monitor file types=.flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;."
            "mpg;.mpeg;.mp3;.wma;.mp3;.wav;\n"),
        std::string::npos);
}

TEST_F(SettingsTest, FailedApplySaysSoAndKeepsApplyEnabled)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    int applied = 0;
    settings->SetAppliedHandler([&] { ++applied; });
    const std::string before = ReadBytes(IniPath());
    ::chmod(IniPath().c_str(), 0444);

    settings->SetCloseToTray(true);
    EXPECT_FALSE(settings->Apply());
    EXPECT_TRUE(settings->ApplyEnabled());
    EXPECT_EQ(applied, 0);
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(notifier.messages[0].caption, "Error");
    EXPECT_FALSE(notifier.messages[0].text.empty());
    EXPECT_EQ(ReadBytes(IniPath()), before);
    // The edit stays in effect for the run.
    EXPECT_TRUE(settings->CloseToTray());
}

TEST_F(SettingsTest, LoadOfReadOnlyFileIsSilent)
{
    InstallFile(InstalledSettingsText());
    ::chmod(IniPath().c_str(), 0444);
    const auto settings = Loaded();
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_EQ(settings->RunDays(), 1);
}

TEST_F(SettingsTest, RestoreDefaultsPerPage)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    const auto editEverything = [&] {
        settings->SetEnableVideoMonitor(false);
        settings->SetStartOnStartup(true);
        settings->SetMinimizeToTray(true);
        settings->SetCloseToTray(true);
        settings->SetUpdateInterval(kUpdateNever);
        settings->SetAdFilter(false);
        settings->SetMinimumLength("60");
        settings->SetFileTypes(".mp4;");
        settings->SetDownloadPath("/srv/x/");
        settings->SetFileExistsAction(1);
        settings->SetDeleteOriginal(true);
        settings->SetMaxJobs(9);
        settings->Cancel();
    };
    const std::string before = ReadBytes(IniPath());

    editEverything();
    settings->RestoreDefaults(SettingsPage::General);
    EXPECT_TRUE(settings->ApplyEnabled());
    EXPECT_TRUE(settings->EnableVideoMonitor());
    EXPECT_FALSE(settings->StartOnStartup());
    EXPECT_FALSE(settings->MinimizeToTray());
    EXPECT_FALSE(settings->CloseToTray());
    EXPECT_EQ(settings->UpdateInterval(), kUpdate1Month);
    EXPECT_FALSE(settings->AdFilter()) << "other pages stay";
    EXPECT_EQ(settings->MaxJobs(), 9) << "other pages stay";

    editEverything();
    settings->RestoreDefaults(SettingsPage::Monitor);
    EXPECT_TRUE(settings->ApplyEnabled());
    EXPECT_TRUE(settings->AdFilter());
    EXPECT_EQ(settings->MinimumLength(), "8");
    EXPECT_EQ(settings->FileTypes(), kDefaultFileTypes);
    EXPECT_FALSE(settings->EnableVideoMonitor()) << "other pages stay";
    EXPECT_EQ(settings->DownloadPath(), "/srv/x/") << "other pages stay";

    editEverything();
    settings->RestoreDefaults(SettingsPage::Download);
    EXPECT_TRUE(settings->ApplyEnabled());
    EXPECT_EQ(settings->DownloadPath(), kHome + "Downloads/");
    EXPECT_EQ(settings->FileExistsAction(), 0);
    EXPECT_FALSE(settings->DeleteOriginal());
    EXPECT_EQ(settings->MaxJobs(), 3);
    EXPECT_EQ(settings->MinimumLength(), "60") << "other pages stay";

    // Restoring writes nothing; even restoring values already at default enables Apply.
    EXPECT_EQ(ReadBytes(IniPath()), before);
    settings->Cancel();
    settings->RestoreDefaults(SettingsPage::Download);
    EXPECT_TRUE(settings->ApplyEnabled());
}

TEST_F(SettingsTest, EditsNotifyAndEnableApply)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    std::vector<SettingField> seen;
    const int id = settings->Subscribe([&](SettingField f) { seen.push_back(f); });

    settings->SetCloseToTray(true);
    EXPECT_EQ(seen,
        (std::vector<SettingField> { SettingField::CloseToTray, SettingField::ApplyEnabled }));
    EXPECT_TRUE(settings->ApplyEnabled());

    seen.clear();
    settings->SetCloseToTray(true); // no change: no notification
    EXPECT_TRUE(seen.empty());

    settings->Cancel();
    EXPECT_FALSE(settings->ApplyEnabled());
    EXPECT_TRUE(settings->CloseToTray()) << "Cancel keeps edits in effect";

    // The tray menu's monitor switch changes the field but not the Apply button.
    seen.clear();
    settings->SetEnableVideoMonitor(false, ChangeOrigin::Silent);
    EXPECT_EQ(seen, (std::vector<SettingField> { SettingField::EnableVideoMonitor }));
    EXPECT_FALSE(settings->ApplyEnabled());

    // Typed values the invariant refuses become "8" at once, and a bound control is told.
    const struct
    {
        std::string typed, kept;
    } typing[] = { { "250", "8" }, { "0", "8" }, { "150", "150" }, { "250", "8" }, { "8", "8" } };
    for (const auto &t : typing) {
        seen.clear();
        settings->SetMinimumLength(t.typed);
        EXPECT_EQ(settings->MinimumLength(), t.kept) << t.typed;
        if (t.typed != t.kept) {
            EXPECT_FALSE(seen.empty()) << t.typed;
        }
    }

    // Placeholders typed into the folder expand at once.
    settings->SetDownloadPath("<HomeDrive>/Videos/");
    EXPECT_EQ(settings->DownloadPath(), kHome + "Videos/");
    seen.clear();
    settings->SetDownloadPath("<HomeDrive>/Videos/");
    EXPECT_EQ(seen, (std::vector<SettingField> { SettingField::DownloadPath }));

    // Out-of-list positions are refused.
    settings->SetMaxJobs(21);
    settings->SetMaxJobs(0);
    settings->SetUpdateInterval(7);
    settings->SetFileExistsAction(-1);
    EXPECT_EQ(settings->MaxJobs(), 3);
    EXPECT_EQ(settings->UpdateInterval(), kUpdate1Month);
    EXPECT_EQ(settings->FileExistsAction(), 0);

    settings->Unsubscribe(id);
    seen.clear();
    settings->SetCloseToTray(false);
    EXPECT_TRUE(seen.empty());
}

TEST_F(SettingsTest, ListenerMayUnsubscribeWhileTold)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    int calls = 0;
    int id = 0;
    id = settings->Subscribe([&](SettingField) {
        ++calls;
        settings->Unsubscribe(id);
    });
    settings->SetAdFilter(false);
    settings->SetAdFilter(true);
    EXPECT_EQ(calls, 1);
}

TEST_F(SettingsTest, DownloadImmediatelyGoesStraightToTheFile)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    EXPECT_TRUE(settings->DownloadImmediately());
    settings->SetDownloadImmediately(false);
    EXPECT_NE(ReadBytes(IniPath()).find("\nDownload immediately=0\n"), std::string::npos);
    EXPECT_FALSE(settings->DownloadImmediately());
    EXPECT_FALSE(Loaded()->DownloadImmediately());
    EXPECT_FALSE(settings->ApplyEnabled());

    // Missing or not a number: the installed default, on.
    for (const std::string stored : { "", "x" }) {
        InstallFileWith({ { "Download immediately", stored } });
        EXPECT_TRUE(Loaded()->DownloadImmediately()) << stored;
    }
    // Apply never writes it.
    InstallFileWith({ { "Download immediately", "0" } });
    settings = Loaded();
    ASSERT_TRUE(settings->Apply());
    EXPECT_NE(ReadBytes(IniPath()).find("\nDownload immediately=0\n"), std::string::npos);
}

// Read from the file only (the options dialog does not show it); anything but 1..16 is 4.
TEST_F(SettingsTest, ConnectionsPerFileComesFromTheFileWithinItsRange)
{
    const struct
    {
        const char *stored; // nullptr: no such line
        int connections;
    } rows[] = {
        { nullptr, 4 },
        { "1", 1 },
        { "8", 8 },
        { "16", 16 },
        { "0", 4 },
        { "17", 4 },
        { "-2", 4 },
        { "x", 4 },
        { "", 4 },
    };
    for (const auto &row : rows) {
        std::string text = InstalledSettingsText();
        const std::size_t section = text.find("[Download]");
        ASSERT_NE(section, std::string::npos);
        if (row.stored) {
            const std::size_t lineEnd = text.find('\n', section);
            text.insert(lineEnd + 1, std::string("Connections per file=") + row.stored + "\n");
        }
        InstallFile(text);
        EXPECT_EQ(Loaded()->ConnectionsPerFile(), row.connections)
            << (row.stored ? row.stored : "<none>");
    }
}

TEST_F(SettingsTest, MessagesGoToTheNotifierInstalledWhenShown)
{
    Settings settings(dir.Path(), kHome, clock);
    RecordingNotifier installedLater;
    SetDefaultNotifier(&installedLater);
    settings.Load();
    SetDefaultNotifier(nullptr);
    ASSERT_EQ(installedLater.messages.size(), 1u);
    EXPECT_EQ(installedLater.messages[0].text, "missed Setting file!");
}

TEST_F(SettingsTest, ASettingsFileWithAByteOrderMarkLoadsAndRoundTripsByteForByte)
{
    const std::string bom = "\xEF\xBB\xBF";
    for (const bool crlf : { false, true }) {
        SCOPED_TRACE(crlf ? "CRLF" : "LF");
        // Today already counted, so the load itself writes nothing.
        std::string text = WithValue(InstalledSettingsText(), "RunDay", "12-12-2026");
        text = WithValue(text, "RunDays", "6");
        text = WithValue(text, "Close to system tray", "1");
        text = WithValue(text, "Enable video monitor engine", "0");
        text = WithValue(text, "Default location", "/srv/media/");
        const std::string original = bom + (crlf ? test::ToCrLf(text) : text);
        InstallFile(original);

        auto settings = Loaded();
        EXPECT_TRUE(settings->CloseToTray()) << "the first section is read";
        EXPECT_FALSE(settings->EnableVideoMonitor());
        EXPECT_EQ(settings->RunDays(), 6);
        EXPECT_EQ(ReadBytes(IniPath()), original);
        ASSERT_TRUE(settings->Apply());
        EXPECT_EQ(ReadBytes(IniPath()), original) << "written back with its mark, unchanged";

        // A new day writes its count into the one "[General]" there is.
        clock.SetToday({ 2026, 12, 13 });
        EXPECT_EQ(Loaded()->RunDays(), 7);
        const std::string after = ReadBytes(IniPath());
        EXPECT_EQ(after.compare(0, bom.size(), bom), 0);
        EXPECT_EQ(after.find("[General]"), after.rfind("[General]"));
        clock.SetToday({ 2026, 12, 12 });
    }
}

TEST_F(SettingsTest, DiscardUnappliedPutsBackWhatWasLastLoadedOrApplied)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    settings->SetCloseToTray(true);
    ASSERT_TRUE(settings->Apply());
    const std::string applied = ReadBytes(IniPath());

    std::vector<SettingField> told;
    settings->Subscribe([&told](SettingField field) { told.push_back(field); });
    settings->RestoreDefaults(SettingsPage::General); // turns CloseToTray off again
    settings->SetMinimizeToTray(true);
    settings->SetMinimumLength("30");
    settings->SetMaxJobs(9);
    settings->SetDownloadPath("/srv/elsewhere/");
    ASSERT_TRUE(settings->ApplyEnabled());
    told.clear();

    settings->DiscardUnapplied();
    EXPECT_TRUE(settings->CloseToTray());
    EXPECT_FALSE(settings->MinimizeToTray());
    EXPECT_EQ(settings->MinimumLength(), "8");
    EXPECT_EQ(settings->MaxJobs(), 3);
    EXPECT_EQ(settings->DownloadPath(), kHome + "Downloads/");
    EXPECT_FALSE(settings->ApplyEnabled());
    EXPECT_EQ(ReadBytes(IniPath()), applied) << "nothing is read or written";
    // Bound controls hear of every field that went back.
    for (SettingField field : { SettingField::CloseToTray, SettingField::MinimizeToTray,
             SettingField::MinimumLength, SettingField::MaxJobs, SettingField::DownloadPath })
        EXPECT_NE(std::find(told.begin(), told.end(), field), told.end()) << int(field);
}

TEST_F(SettingsTest, AReadOnlyLoadCountsNoDayAndShowsNothing)
{
    auto missing = std::make_unique<Settings>(dir.Path(), kHome, clock, &notifier);
    EXPECT_EQ(missing->Load(Settings::LoadMode::ReadOnly), Settings::LoadResult::FileMissing);
    EXPECT_TRUE(notifier.messages.empty());

    InstallFileWith({ { "RunDay", "12-01-2026" }, { "RunDays", "4" }, { "FileSize", "30" },
        { "Enable Advertising Filter", "0" } });
    const std::string before = ReadBytes(IniPath());
    Settings reader(dir.Path(), kHome, clock, &notifier);
    EXPECT_EQ(reader.Load(Settings::LoadMode::ReadOnly), Settings::LoadResult::Loaded);
    EXPECT_EQ(reader.MinimumLength(), "30");
    EXPECT_FALSE(reader.AdFilter());
    EXPECT_EQ(reader.RunDays(), 4);
    EXPECT_EQ(reader.RunDay(), "12-01-2026");
    EXPECT_EQ(ReadBytes(IniPath()), before);
}

TEST_F(SettingsTest, TheSecondsTextMeansTheSameLengthToTheRecordAndTheSizeThreshold)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    const struct
    {
        const char *typed;
        std::int64_t seconds; // in ten-thousandths, as both read it
    } rows[] = { { "8s", 80000 }, { "8", 80000 }, { " 2.5 sec", 25000 }, { "12abc", 120000 },
        { "200.00001", 2000000 } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.typed);
        settings->SetMinimumLength(row.typed);
        ASSERT_EQ(settings->MinimumLength(), row.typed) << "kept: inside 1..200";
        EXPECT_EQ(settings->MinimumLengthTenThousandths(), row.seconds);
        detect::DetectionSettings detection;
        detection.MinimumLength = settings->MinimumLength();
        EXPECT_EQ(
            detect::ThresholdTenThousandths(detection, "http://h/v.flv"), 59733 * row.seconds);
    }
}

TEST(SettingsHelpersTest, LeadingNumberDateTextAndHome)
{
    const struct
    {
        const char *text;
        std::int64_t tenThousandths;
        bool found;
        bool whole;
    } numbers[] = { { "8", 80000, true, true }, { " 12 ", 120000, true, true },
        { "12abc", 120000, true, false }, { "8s", 80000, true, false }, { "abc", 0, false, false },
        { "", 0, false, false }, { ".", 0, false, false }, { "-3", -30000, true, true },
        { "2.5x", 25000, true, false }, { ".5", 5000, true, true },
        { "0.00015", 2, true, true }, // half to even at the fifth decimal
        { "99999999999999999", 100000000000LL * 10000, true, true } };
    for (const auto &n : numbers) {
        const FixedDecimal read = ReadLeadingDecimal(n.text);
        EXPECT_EQ(read.tenThousandths, n.tenThousandths) << n.text;
        EXPECT_EQ(read.found, n.found) << n.text;
        EXPECT_EQ(read.whole, n.whole) << n.text;
    }

    EXPECT_EQ(DateText({ 2026, 12, 12 }), "12-12-2026");
    EXPECT_EQ(DateText({ 2027, 1, 5 }), "01-05-2027");

    const std::string home = HomeDriveRootOfUser();
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(home.back(), '/');
}

} // namespace
} // namespace rc
