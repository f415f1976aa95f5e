/*
 * Tests the Settings record of setting.ini: loading with the day-of-use count, value ranges and
 * normalisers, placeholders in the download folder, Apply, Cancel, restore and discard, listeners,
 * and the helpers for leading decimals, date text and the home folder. Each test builds Settings
 * over a fresh temporary folder that serves as both the settings folder and the program folder.
 * The clock is set to 2026-12-12, and a notifier records every message instead of showing it.
 * Files are written as raw text before a load and read back as bytes after, so each check sees
 * exactly what the code wrote. The table test walks SettingsTable() row by row, so a new row is
 * checked by its section, key, type, range, store kind and page with no new test.
 */
#include "settings/Settings.h"

#include "detect/DownloadOffer.h"

#include "IniFileTestUtil.h"
#include "support/RecordingNotifier.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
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
// Home folder handed to every Settings; "<HomeDrive>/" in a stored path expands to it, so
// "<HomeDrive>/Downloads/" reads as "/home/tester/Downloads/".
const std::string kHome = "/home/tester/";

// Replaces the value of one "key=" line of an INI text.
std::string WithValue(std::string text, const std::string &key, const std::string &value)
{
    // The leading newline means only a key at the start of a line matches, so a key on the file's
    // very first line is never found and the text comes back unchanged.
    const std::string prefix = "\n" + key + "=";
    // Only the first matching line is replaced; a key that appears twice keeps its later value.
    const auto at = text.find(prefix);
    if (at == std::string::npos)
        return text;
    const auto start = at + prefix.size();
    // On a last line without a newline, end is npos, and replace clamps the count to the string's
    // end, so the rest of the text becomes the value.
    const auto end = text.find('\n', start);
    text.replace(start, end - start, value);
    return text;
}

// Each test gets a new fixture, so the date, folder and recorded messages never carry over between
// tests.
class SettingsTest : public ::testing::Test
{
protected:
    // Many stored dates below are "12-12-2026", which is today under this clock, so a load with
    // that date counts no new day.
    SettingsTest() { clock.SetToday({ 2026, 12, 12 }); }

    // dir.Path() ends in a separator, so the file sits directly in the temporary folder.
    std::string IniPath() const { return dir.Path() + "setting.ini"; }
    void InstallFile(const std::string &text) { WriteBytes(IniPath(), text); }
    // Starts from the installed file's text and changes only the named values, so every other line
    // stays as installed.
    void InstallFileWith(const std::vector<std::pair<std::string, std::string>> &values)
    {
        std::string text = InstalledSettingsText();
        for (const auto &[key, value] : values)
            text = WithValue(text, key, value);
        InstallFile(text);
    }
    // The load of another reader: the day of use is not counted, so every row reads as stored.
    std::unique_ptr<Settings> ReadOnlyLoaded()
    {
        auto settings = std::make_unique<Settings>(dir.Path(), kHome, clock, &notifier);
        settings->Load(Settings::LoadMode::ReadOnly);
        return settings;
    }
    // The normal load: unlike ReadOnlyLoaded it counts today's use, may write the day count back
    // into the file and may show messages through the notifier.
    std::unique_ptr<Settings> Loaded()
    {
        auto settings = std::make_unique<Settings>(dir.Path(), kHome, clock, &notifier);
        settings->Load();
        return settings;
    }

    // Passed as the Settings folder; "<app>" in a stored path expands to this same folder.
    TempDir dir;
    ManualClock clock;
    RecordingNotifier notifier;
};

TEST_F(SettingsTest, MissingFileKeepsInitialValuesAndSaysSo)
{
    Settings settings(dir.Path(), kHome, clock, &notifier);
    // Without setting.ini the load reports FileMissing and shows exactly one error message.
    EXPECT_EQ(settings.Load(), Settings::LoadResult::FileMissing);

    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(notifier.messages[0].caption, "Reelcatch");
    EXPECT_EQ(notifier.messages[0].text, "missed Setting file!");

    // Every value is its initial one: the table walk below checks each.
    EXPECT_EQ(settings.Get(setting::DownloadPath), kHome + "Downloads/");
    EXPECT_FALSE(settings.ApplyEnabled());
    // A day count of 0 is divisible by every period.
    EXPECT_TRUE(settings.NeedCheckUpdate());
    // The load never creates the file.
    EXPECT_NE(::access(IniPath().c_str(), F_OK), 0);
    // The path is the given folder plus "setting.ini", whether or not the file exists.
    EXPECT_EQ(settings.SettingsPath(), dir.Path() + "setting.ini");
}

// --- The table, walked row by row -----------------------------------------------------------

using Row = SettingRow;

// What a setting.ini text means for a row (the load's reading of "1", "3", a text).
Settings::Value Meaning(const Row &row, const std::string &stored, const Settings &record)
{
    // Called only with texts the row accepts, since std::stoi throws on a text with no leading
    // number.
    switch (row.type) {
    case Row::Type::Flag:
        return stored == "1";
    case Row::Type::Number:
        return std::stoi(stored);
    case Row::Type::Text:
        // A Text row with a normaliser is compared by what the normaliser makes of the text, for
        // example a folder with "<app>" expanded; one without is compared as stored.
        return row.normalise ? row.normalise(stored, record) : stored;
    }
    return {};
}

// A value of the row, as setting.ini holds it, that is neither its initial value nor its
// default, and that its range or normaliser keeps.
std::string Sample(const Row &row)
{
    switch (row.type) {
    case Row::Type::Flag:
        // Flipping the flag gives a value unlike the initial one; for example an initial "1" gives
        // "0".
        return std::string(row.initial) == "1" ? "0" : "1";
    case Row::Type::Number:
        // The top of the range differs from the initial value for the checked rows; for
        // ConnectionsPerFile it is "16" against an initial 4.
        return std::to_string(row.highest);
    case Row::Type::Text:
        return "150"; // seconds inside 1..200, a folder name, a file-types text, a date text
    }
    return {};
}

// The row's value as setting.ini holds it now (nullopt: no such key).
std::optional<std::string> StoredInFile(const std::string &path, const Row &row)
{
    return cInifile::LookupInText(ReadBytes(path), row.section, row.key);
}

TEST_F(SettingsTest, EveryRowOfTheTableKeepsItsInitialValueRangeAndDefaultAndRoundTrips)
{
    // The table holds one row per field that comes before ApplyEnabled, so ApplyEnabled is a field
    // with no row and no key in the file.
    ASSERT_EQ(SettingsTable().size(), std::size_t(SettingField::ApplyEnabled));
    for (const Row &row : SettingsTable()) {
        SCOPED_TRACE(std::string(row.section) + "/" + row.key);
        // RowOf must hand back this very table entry, so looking a row up by field and walking the
        // table agree.
        ASSERT_EQ(&RowOf(row.field), &row);
        const std::string sample = Sample(row);

        // Initial: before any file is read, and when the file lacks the key.
        Settings fresh(dir.Path(), kHome, clock, &notifier);
        const Settings::Value initial = Meaning(row, row.initial, fresh);
        EXPECT_EQ(fresh.ValueOf(row.field), initial);
        // Without a sample that differs from the initial value, the load, Apply and restore checks
        // below could pass without anything having happened.
        ASSERT_NE(Meaning(row, sample, fresh), initial);
        // The section is present but the key is not, which is the case that keeps the initial
        // value.
        InstallFile("[" + std::string(row.section) + "]\nsomething else=1\n");
        EXPECT_EQ(ReadOnlyLoaded()->ValueOf(row.field), initial) << "absent";

        // Range or normaliser: what the row refuses keeps the value it had, at load and when
        // set; what it takes is kept as the rule says.
        std::vector<std::string> refused;
        if (row.type == Row::Type::Flag)
            refused = { "2", "-1", "yes", "" };
        if (row.type == Row::Type::Number)
            refused = { std::to_string(row.lowest - 1), std::to_string(row.highest + 1), "x", "" };
        for (const std::string &stored : refused) {
            InstallFile("[" + std::string(row.section) + "]\n" + row.key + "=" + stored + "\n");
            EXPECT_EQ(ReadOnlyLoaded()->ValueOf(row.field), initial) << "stored " << stored;
            // A refused text returns false from SetFromStored and leaves the value as it was.
            EXPECT_FALSE(fresh.SetFromStored(row.field, stored, ChangeOrigin::Edit)) << stored;
            EXPECT_EQ(fresh.ValueOf(row.field), initial) << "set " << stored;
        }
        if (row.type == Row::Type::Number) {
            // Both range ends must be taken as they are, so the bounds are inclusive.
            for (const long long edge : { row.lowest, row.highest }) {
                Settings edited(dir.Path(), kHome, clock, &notifier);
                edited.Set(Setting<int> { row.field }, int(edge));
                EXPECT_EQ(edited.ValueOf(row.field), Settings::Value(int(edge)));
            }
        }
        if (row.type == Row::Type::Text) {
            // Normalisers must be idempotent: reading the normalised result again gives the same
            // value, which the check two lines down enforces.
            for (const std::string text : { "", "0", "150", "500", "<app>/a/", "<HomeDrive>/b/" }) {
                Settings edited(dir.Path(), kHome, clock, &notifier);
                edited.Set(Setting<std::string> { row.field }, text);
                const Settings::Value kept = Meaning(row, text, edited);
                EXPECT_EQ(edited.ValueOf(row.field), kept) << text;
                // A normalised text stays as it is.
                EXPECT_EQ(Meaning(row, std::get<std::string>(kept), edited), kept) << text;
            }
        }

        // Round trip through setting.ini: the file's text is read back as the same value.
        InstallFile(InstalledSettingsText());
        // Writes the sample through the INI writer itself, so the test does not depend on how
        // WithValue finds keys.
        cInifile(IniPath()).Write(row.section, row.key, sample);
        auto reader = ReadOnlyLoaded();
        EXPECT_EQ(reader->ValueOf(row.field), Meaning(row, sample, *reader));
        // StoredText gives the value as the file holds it, which for a path means with
        // placeholders rather than expanded.
        EXPECT_EQ(reader->StoredText(row.field), sample);
        // Apply writes every applied row back; the next check requires that the row's text comes
        // back unchanged.
        ASSERT_TRUE(reader->Apply());
        EXPECT_EQ(StoredInFile(IniPath(), row), sample) << "written back as read";

        // Set, then stored: by Apply, or at once; the rest is never written by the program.
        InstallFile(InstalledSettingsText());
        auto record = Loaded();
        const auto before = StoredInFile(IniPath(), row);
        // SetFromStored with the Edit origin acts like a user's edit, so the row's store kind
        // decides whether it reaches the file now, at Apply or never.
        ASSERT_TRUE(record->SetFromStored(row.field, sample, ChangeOrigin::Edit));
        const bool applyAfterSet = record->ApplyEnabled();
        const auto atOnce = StoredInFile(IniPath(), row);
        // Cancel turns the Apply button off but keeps the value, and Apply still writes when the
        // button is off, so applied shows what Apply writes for this row.
        record->Cancel();
        ASSERT_TRUE(record->Apply());
        const auto applied = StoredInFile(IniPath(), row);
        switch (row.store) {
        case Row::Store::Applied:
            EXPECT_TRUE(applyAfterSet);
            // Applied rows wait for Apply: the file still holds what it had after the load.
            EXPECT_EQ(atOnce, before);
            EXPECT_EQ(applied, sample);
            break;
        case Row::Store::AtOnce:
            // AtOnce rows go to the file as soon as they are set and so never turn the Apply
            // button on.
            EXPECT_FALSE(applyAfterSet);
            EXPECT_EQ(atOnce, sample);
            EXPECT_EQ(applied, sample);
            break;
        case Row::Store::DayCounter:
        case Row::Store::ReadOnly:
            // The day-count rows and the read-only rows are kept out of Apply's writing.
            EXPECT_EQ(applied, before) << "Apply never writes it";
            break;
        }
        if (row.store == Row::Store::Applied || row.store == Row::Store::AtOnce) {
            // A fresh load stands in for the next start of the program and must read the stored
            // sample.
            EXPECT_EQ(Loaded()->ValueOf(row.field), Meaning(row, sample, *record)) << "next run";
        }

        // Default: "Restore default settings" of its page puts it back, other pages leave
        // it; nothing is written.
        InstallFile(InstalledSettingsText());
        record = Loaded();
        // Cancel right after the edit means a later ApplyEnabled can only come from the restore
        // itself.
        record->SetFromStored(row.field, sample, ChangeOrigin::Edit);
        record->Cancel();
        const std::string unrestored = ReadBytes(IniPath());
        for (const SettingsPage page :
            { SettingsPage::General, SettingsPage::Monitor, SettingsPage::Download }) {
            // The row's own page is handled below; a row with page None is left alone by all three
            // pages.
            if (page == row.page)
                continue;
            record->RestoreDefaults(page);
            EXPECT_EQ(record->ValueOf(row.field), Meaning(row, sample, *record))
                << "restore of page " << int(page);
        }
        if (row.page != SettingsPage::None) {
            ASSERT_NE(row.fallback, nullptr);
            record->Cancel();
            // Restoring the row's page puts back its fallback, not its initial value; for MaxJobs
            // that is 3 rather than 0.
            record->RestoreDefaults(row.page);
            EXPECT_TRUE(record->ApplyEnabled());
            EXPECT_EQ(record->ValueOf(row.field), Meaning(row, row.fallback, *record));
        }
        // Neither Set, Cancel nor any restore touches the file; only Apply or an AtOnce row writes
        // it.
        EXPECT_EQ(ReadBytes(IniPath()), unrestored);
    }
}

// Repeats a few rows' defaults by hand, so a change to the table shows up as a test failure.
TEST_F(SettingsTest, TheTableHoldsTheKnownDefaults)
{
    // The defaults users and "Restore default settings" rely on, stated once more here so
    // an edit of the table that changes one is seen.
    const struct
    {
        SettingField field;
        const char *initial;
        const char *fallback;
    } known[] = {
        { SettingField::UpdateInterval, "3", "3" },
        { SettingField::MinimumLength, "8", "8" },
        { SettingField::MaxJobs, "0", "3" },
        { SettingField::ConnectionsPerFile, "4", "4" },
        { SettingField::DownloadPath, "<HomeDrive>/Downloads/", "<HomeDrive>/Downloads/" },
    };
    for (const auto &k : known) {
        const Row &row = RowOf(k.field);
        EXPECT_STREQ(row.initial, k.initial) << row.key;
        EXPECT_STREQ(row.fallback, k.fallback) << row.key;
    }
    const Row &connections = RowOf(SettingField::ConnectionsPerFile);
    EXPECT_STREQ(connections.section, "Download");
    EXPECT_STREQ(connections.key, "Connections per file");
    EXPECT_EQ(connections.lowest, 1);
    EXPECT_EQ(connections.highest, 16);
    // Page None means no restore puts this row back; only the file sets it.
    EXPECT_EQ(connections.page, SettingsPage::None) << "not in the options window";
}

// The initial file-types text holds a line break inside one extension and ends with one, while the
// built-in list has none.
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
    // A file present at load means no "missed Setting file!" message.
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_TRUE(settings->Get(setting::EnableVideoMonitor));
    EXPECT_EQ(settings->Get(setting::UpdateInterval), kUpdate1Month);
    EXPECT_TRUE(settings->Get(setting::AdFilter));
    EXPECT_EQ(settings->Get(setting::MinimumLength), "8");
    // The installed file's list, kDefaultFileTypes, differs from the two-line initial text that is
    // used when the key is absent.
    EXPECT_EQ(settings->Get(setting::FileTypes), kDefaultFileTypes);
    EXPECT_EQ(settings->Get(setting::DownloadPath), kHome + "Downloads/");
    EXPECT_EQ(settings->Get(setting::FileExistsAction), 0);
    EXPECT_EQ(settings->Get(setting::MaxJobs), 3);
    EXPECT_EQ((settings->Get(setting::MaxJobs) - 1), 2);
    EXPECT_TRUE(settings->Get(setting::DownloadImmediately));
    // Loading, including counting the first day, never turns the Apply button on.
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
    // Dates are month-day-year with two-digit month and day. An empty date is a first run and
    // starts at 1 whatever count is stored. The same date as today with a count of at least 1
    // changes nothing. Any other date, earlier or later, adds one. A count that is 0 or not a
    // number restarts at 1, and the largest int stays as it is instead of wrapping.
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
        // Replacing the values in the installed text puts the stored date and count into its
        // General section, even an empty date.
        InstallFileWith({ { "RunDay", c.storedDay }, { "RunDays", c.storedDays } });
        const std::string before = ReadBytes(IniPath());
        clock.SetToday(c.today);
        const auto settings = Loaded();
        EXPECT_EQ(settings->Get(setting::RunDay), c.expectedDay) << c.name;
        EXPECT_EQ(settings->Get(setting::RunDays), c.expectedDays) << c.name;
        const std::string after = ReadBytes(IniPath());
        if (c.fileWritten) {
            // Only the RunDay and RunDays values may change; every other byte of the file stays as
            // it was.
            EXPECT_EQ(after,
                WithValue(WithValue(before, "RunDay", c.expectedDay), "RunDays",
                    std::to_string(c.expectedDays)))
                << c.name;
        } else {
            EXPECT_EQ(after, before) << c.name;
        }
        // The load writes the count itself, so the count never turns the Apply button on.
        EXPECT_FALSE(settings->ApplyEnabled()) << c.name;
    }
}

// Each Loaded() is one start of the program: a second start on the same day adds nothing, and a
// start weeks later adds just one day of use.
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
        EXPECT_EQ(Loaded()->Get(setting::RunDays), run.days);
    }
}

// An update check is due when the day count is a multiple of the interval's period; the cases
// agree with periods of 7, 14, 30 and 90 days, and the Never setting is never due.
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
        ASSERT_EQ(settings->Get(setting::RunDays), c.runDays);
        EXPECT_EQ(settings->NeedCheckUpdate(), c.due) << c.interval << " " << c.runDays;
        // Every start on that day answers alike.
        EXPECT_EQ(Loaded()->NeedCheckUpdate(), c.due) << c.interval << " " << c.runDays;
    }
}

// FileSize keeps its stored text when the leading number lies in 1..200, suffixes and fractions
// included. Anything else, whether out of range, not a number, empty or "0.5", becomes "8".
// Neither case turns on the Apply button.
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
        EXPECT_EQ(settings->Get(setting::MinimumLength), c.loaded) << c.stored;
        EXPECT_FALSE(settings->ApplyEnabled());
    }
}

TEST_F(SettingsTest, DownloadPathPlaceholdersExpand)
{
    // The fixture's folder is also the program folder, so "<app>" expands to it.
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
        EXPECT_EQ(Loaded()->Get(setting::DownloadPath), c.loaded) << c.stored;
    }
}

TEST_F(SettingsTest, AbsentKeysKeepInitialValues)
{
    // Only the day-use values exist; today is 12-12-2026, so the stored count 3 is kept rather
    // than raised.
    InstallFile("[General]\nRunDay=12-12-2026\nRunDays=3\n");
    const auto settings = Loaded();
    EXPECT_TRUE(settings->Get(setting::EnableVideoMonitor));
    EXPECT_EQ(settings->Get(setting::MinimumLength), "8");
    // An absent key gives the two-line initial list, not the installed file's list.
    EXPECT_EQ(settings->Get(setting::FileTypes), kInitialFileTypes);
    EXPECT_EQ(settings->Get(setting::DownloadPath), kHome + "Downloads/");
    // MaxJobs falls back to its initial 0, so one less is -1.
    EXPECT_EQ((settings->Get(setting::MaxJobs) - 1), -1);
    EXPECT_EQ(settings->Get(setting::RunDays), 3);
    // A present, empty file-types value is the user's choice.
    InstallFileWith({ { "Monitor file types", "" } });
    EXPECT_EQ(Loaded()->Get(setting::FileTypes), "");
}

TEST_F(SettingsTest, ApplyWritesEveryFieldInFileOrder)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    const std::string afterLoad = ReadBytes(IniPath());
    int applied = 0;
    // The handler runs once for each Apply that succeeds, even one with no edits.
    settings->SetAppliedHandler([&] { ++applied; });

    // Unchanged settings write back the same values, with the home folder expanded.
    ASSERT_TRUE(settings->Apply());
    // With no edits, the only change Apply makes is the home placeholder, which it writes back
    // expanded to the full home path.
    EXPECT_EQ(ReadBytes(IniPath()), WithValue(afterLoad, "Default location", kHome + "Downloads/"));
    EXPECT_EQ(applied, 1);

    settings->Set(setting::EnableVideoMonitor, false);
    settings->Set(setting::StartOnStartup, true);
    settings->Set(setting::MinimizeToTray, true);
    settings->Set(setting::CloseToTray, true);
    settings->Set(setting::UpdateInterval, kUpdate1Week);
    settings->Set(setting::AdFilter, false);
    settings->Set(setting::MinimumLength, "30");
    settings->Set(setting::FileTypes, ".mp4;.flv;");
    // A folder inside the program folder is written with "<app>" in place of that folder.
    settings->Set(setting::DownloadPath, dir.Path() + "videos/");
    settings->Set(setting::FileExistsAction, 1);
    settings->Set(setting::DeleteOriginal, true);
    settings->Set(setting::MaxJobs, 7);
    EXPECT_TRUE(settings->ApplyEnabled());
    ASSERT_TRUE(settings->Apply());
    EXPECT_FALSE(settings->ApplyEnabled());
    EXPECT_EQ(applied, 2);

    // Sections and keys keep the file's order, each section ends with a blank line, RunDays holds
    // the count of 1 from this load, and Download immediately keeps its installed value because
    // Apply never writes it.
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
    EXPECT_FALSE(again->Get(setting::EnableVideoMonitor));
    EXPECT_TRUE(again->Get(setting::CloseToTray));
    EXPECT_EQ(again->Get(setting::UpdateInterval), kUpdate1Week);
    EXPECT_EQ(again->Get(setting::MinimumLength), "30");
    EXPECT_EQ(again->Get(setting::DownloadPath), dir.Path() + "videos/");
    EXPECT_EQ(again->Get(setting::MaxJobs), 7);
    EXPECT_EQ(again->Get(setting::FileExistsAction), 1);
    EXPECT_TRUE(again->Get(setting::DeleteOriginal));
}

// Apply turns a leading program folder into "<app>/" but leaves the home folder and other paths as
// full text, and each reads back as the same folder.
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
        settings->Set(setting::DownloadPath, c.folder);
        ASSERT_TRUE(settings->Apply());
        EXPECT_NE(
            ReadBytes(IniPath()).find("\nDefault location=" + c.written + "\n"), std::string::npos)
            << c.folder;
        EXPECT_EQ(Loaded()->Get(setting::DownloadPath), c.folder);
    }
}

// Apply after a FileMissing load creates setting.ini with just the rows Apply writes; the day-use
// keys and the Download immediately key are left out.
TEST_F(SettingsTest, ApplyWithoutFileCreatesIt)
{
    Settings settings(dir.Path(), kHome, clock, &notifier);
    settings.Load();
    settings.Set(setting::MaxJobs, 2);
    ASSERT_TRUE(settings.Apply());
    const std::string text = ReadBytes(IniPath());
    // A missing file means this load counted no day into it, and Apply never writes the day rows.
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

    settings->Set(setting::CloseToTray, true);
    // A failed Apply returns false, leaves the button on so the user can try again, does not call
    // the applied handler, and shows one error message.
    EXPECT_FALSE(settings->Apply());
    EXPECT_TRUE(settings->ApplyEnabled());
    EXPECT_EQ(applied, 0);
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(notifier.messages[0].caption, "Error");
    EXPECT_FALSE(notifier.messages[0].text.empty());
    // The failed Apply writes no part of the file.
    EXPECT_EQ(ReadBytes(IniPath()), before);
    // The edit stays in effect for the run.
    EXPECT_TRUE(settings->Get(setting::CloseToTray));
}

TEST_F(SettingsTest, LoadOfReadOnlyFileIsSilent)
{
    InstallFile(InstalledSettingsText());
    ::chmod(IniPath().c_str(), 0444);
    const auto settings = Loaded();
    // The load stays silent even though the day count cannot be written, and the count still reads
    // 1 for this run.
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_EQ(settings->Get(setting::RunDays), 1);
}

TEST_F(SettingsTest, EditsNotifyAndEnableApply)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    std::vector<SettingField> seen;
    // Subscribe returns an id that Unsubscribe takes later; a listener hears each changed field.
    const int id = settings->Subscribe([&](SettingField f) { seen.push_back(f); });

    settings->Set(setting::CloseToTray, true);
    // The first edit tells the field first, then ApplyEnabled, because the button goes from off to
    // on.
    EXPECT_EQ(seen,
        (std::vector<SettingField> { SettingField::CloseToTray, SettingField::ApplyEnabled }));
    EXPECT_TRUE(settings->ApplyEnabled());

    seen.clear();
    settings->Set(setting::CloseToTray, true); // no change: no notification
    // Setting the same value again tells nobody, and the button is already on.
    EXPECT_TRUE(seen.empty());

    settings->Cancel();
    EXPECT_FALSE(settings->ApplyEnabled());
    EXPECT_TRUE(settings->Get(setting::CloseToTray)) << "Cancel keeps edits in effect";

    // The tray menu's monitor switch changes the field but not the Apply button.
    seen.clear();
    // The Silent origin changes the value and tells listeners, but leaves the Apply button as it
    // was.
    settings->Set(setting::EnableVideoMonitor, false, ChangeOrigin::Silent);
    EXPECT_EQ(seen, (std::vector<SettingField> { SettingField::EnableVideoMonitor }));
    EXPECT_FALSE(settings->ApplyEnabled());

    // Typed values the invariant refuses become "8" at once, and a bound control is told.
    const struct
    {
        std::string typed, kept;
    } typing[] = { { "250", "8" }, { "0", "8" }, { "150", "150" }, { "250", "8" }, { "8", "8" } };
    for (const auto &t : typing) {
        seen.clear();
        settings->Set(setting::MinimumLength, t.typed);
        EXPECT_EQ(settings->Get(setting::MinimumLength), t.kept) << t.typed;
        if (t.typed != t.kept) {
            EXPECT_FALSE(seen.empty()) << t.typed;
        }
    }

    // Placeholders typed into the folder expand at once.
    settings->Set(setting::DownloadPath, "<HomeDrive>/Videos/");
    EXPECT_EQ(settings->Get(setting::DownloadPath), kHome + "Videos/");
    seen.clear();
    settings->Set(setting::DownloadPath, "<HomeDrive>/Videos/");
    // Setting the same placeholder text again still tells listeners, because the stored value is
    // the expanded path rather than the typed text, and a bound control must show it.
    EXPECT_EQ(seen, (std::vector<SettingField> { SettingField::DownloadPath }));

    // Out-of-list positions are refused.
    settings->Set(setting::MaxJobs, 21);
    settings->Set(setting::MaxJobs, 0);
    settings->Set(setting::UpdateInterval, 7);
    settings->Set(setting::FileExistsAction, -1);
    EXPECT_EQ(settings->Get(setting::MaxJobs), 3);
    EXPECT_EQ(settings->Get(setting::UpdateInterval), kUpdate1Month);
    EXPECT_EQ(settings->Get(setting::FileExistsAction), 0);

    // After Unsubscribe the listener hears nothing more.
    settings->Unsubscribe(id);
    seen.clear();
    settings->Set(setting::CloseToTray, false);
    EXPECT_TRUE(seen.empty());
}

TEST_F(SettingsTest, ListenerMayUnsubscribeWhileTold)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    int calls = 0;
    int id = 0;
    // id is captured by reference and set once Subscribe returns, so the listener can remove
    // itself while it is being called.
    id = settings->Subscribe([&](SettingField) {
        ++calls;
        settings->Unsubscribe(id);
    });
    settings->Set(setting::AdFilter, false);
    settings->Set(setting::AdFilter, true);
    // The first Set would tell AdFilter and then ApplyEnabled, but the listener is gone after the
    // first call, so later calls, in the same Set or the next one, never reach it.
    EXPECT_EQ(calls, 1);
}

TEST_F(SettingsTest, DownloadImmediatelyGoesStraightToTheFile)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    EXPECT_TRUE(settings->Get(setting::DownloadImmediately));
    settings->Set(setting::DownloadImmediately, false);
    // This AtOnce row is written as soon as it is set, and the button stays off.
    EXPECT_NE(ReadBytes(IniPath()).find("\nDownload immediately=0\n"), std::string::npos);
    EXPECT_FALSE(settings->Get(setting::DownloadImmediately));
    EXPECT_FALSE(Loaded()->Get(setting::DownloadImmediately));
    EXPECT_FALSE(settings->ApplyEnabled());

    // Missing or not a number: the installed default, on.
    for (const std::string stored : { "", "x" }) {
        // An empty or non-number value gives on, the installed default.
        InstallFileWith({ { "Download immediately", stored } });
        EXPECT_TRUE(Loaded()->Get(setting::DownloadImmediately)) << stored;
    }
    // Apply never writes it.
    InstallFileWith({ { "Download immediately", "0" } });
    settings = Loaded();
    // Apply leaves the stored "0" as it is, because this row is written only when set.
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
            // The new line goes right after the "[Download]" header, as the section's first key.
            const std::size_t lineEnd = text.find('\n', section);
            text.insert(lineEnd + 1, std::string("Connections per file=") + row.stored + "\n");
        }
        InstallFile(text);
        EXPECT_EQ(Loaded()->Get(setting::ConnectionsPerFile), row.connections)
            << (row.stored ? row.stored : "<none>");
    }
}

TEST_F(SettingsTest, MessagesGoToTheNotifierInstalledWhenShown)
{
    // No notifier is given, so messages go to the default notifier.
    Settings settings(dir.Path(), kHome, clock);
    RecordingNotifier installedLater;
    SetDefaultNotifier(&installedLater);
    // The default is installed after construction but before Load, and the message reaches it, so
    // the notifier is looked up when a message is shown.
    settings.Load();
    // Clears the process-wide default so later tests are not told.
    SetDefaultNotifier(nullptr);
    ASSERT_EQ(installedLater.messages.size(), 1u);
    EXPECT_EQ(installedLater.messages[0].text, "missed Setting file!");
}

TEST_F(SettingsTest, ASettingsFileWithAByteOrderMarkLoadsAndRoundTripsByteForByte)
{
    const std::string bom = "\xEF\xBB\xBF";
    // Runs once with LF and once with CRLF line ends, each behind the same byte-order mark.
    for (const bool crlf : { false, true }) {
        SCOPED_TRACE(crlf ? "CRLF" : "LF");
        // Today already counted, so the load itself writes nothing.
        std::string text = WithValue(InstalledSettingsText(), "RunDay", "12-12-2026");
        text = WithValue(text, "RunDays", "6");
        text = WithValue(text, "Close to system tray", "1");
        text = WithValue(text, "Enable video monitor engine", "0");
        text = WithValue(text, "Default location", "/srv/media/");
        // The mark is put in front of the whole text, so it sits directly before the first
        // "[General]".
        const std::string original = bom + (crlf ? test::ToCrLf(text) : text);
        InstallFile(original);

        auto settings = Loaded();
        // The first section is still found with the mark in front of it; its values are read.
        EXPECT_TRUE(settings->Get(setting::CloseToTray)) << "the first section is read";
        EXPECT_FALSE(settings->Get(setting::EnableVideoMonitor));
        EXPECT_EQ(settings->Get(setting::RunDays), 6);
        // Today is already counted, so the load writes nothing and the file is untouched.
        EXPECT_EQ(ReadBytes(IniPath()), original);
        ASSERT_TRUE(settings->Apply());
        // Apply writes the same bytes back: the mark and the CRLF line ends are kept.
        EXPECT_EQ(ReadBytes(IniPath()), original) << "written back with its mark, unchanged";

        // A new day writes its count into the one "[General]" there is.
        clock.SetToday({ 2026, 12, 13 });
        EXPECT_EQ(Loaded()->Get(setting::RunDays), 7);
        const std::string after = ReadBytes(IniPath());
        EXPECT_EQ(after.compare(0, bom.size(), bom), 0);
        // Writing the count for a new day must reuse the one General section after the mark, not
        // add a second one.
        EXPECT_EQ(after.find("[General]"), after.rfind("[General]"));
        // Sets today back so the next pass's stored date 12-12-2026 again counts no new day.
        clock.SetToday({ 2026, 12, 12 });
    }
}

TEST_F(SettingsTest, DiscardUnappliedPutsBackWhatWasLastLoadedOrApplied)
{
    InstallFile(InstalledSettingsText());
    auto settings = Loaded();
    settings->Set(setting::CloseToTray, true);
    ASSERT_TRUE(settings->Apply());
    const std::string applied = ReadBytes(IniPath());

    std::vector<SettingField> told;
    settings->Subscribe([&told](SettingField field) { told.push_back(field); });
    // The General page's fallback turns CloseToTray off again, which is an unapplied change.
    settings->RestoreDefaults(SettingsPage::General); // turns CloseToTray off again
    settings->Set(setting::MinimizeToTray, true);
    settings->Set(setting::MinimumLength, "30");
    settings->Set(setting::MaxJobs, 9);
    settings->Set(setting::DownloadPath, "/srv/elsewhere/");
    ASSERT_TRUE(settings->ApplyEnabled());
    told.clear();

    // DiscardUnapplied puts back every value from the last load or Apply and turns the button off;
    // it works in memory only.
    settings->DiscardUnapplied();
    // CloseToTray was applied, so it returns to on, not to the fallback the restore gave it.
    EXPECT_TRUE(settings->Get(setting::CloseToTray));
    EXPECT_FALSE(settings->Get(setting::MinimizeToTray));
    EXPECT_EQ(settings->Get(setting::MinimumLength), "8");
    EXPECT_EQ(settings->Get(setting::MaxJobs), 3);
    EXPECT_EQ(settings->Get(setting::DownloadPath), kHome + "Downloads/");
    EXPECT_FALSE(settings->ApplyEnabled());
    EXPECT_EQ(ReadBytes(IniPath()), applied) << "nothing is read or written";
    // Bound controls hear of every field that went back.
    for (SettingField field : { SettingField::CloseToTray, SettingField::MinimizeToTray,
             SettingField::MinimumLength, SettingField::MaxJobs, SettingField::DownloadPath })
        EXPECT_NE(std::find(told.begin(), told.end(), field), told.end()) << int(field);

    // A value the program put in place for this run is no edit: the undo keeps it.
    ASSERT_TRUE(settings->SetForThisRun(SettingField::DownloadPath, "<HomeDrive>/Fallback/"));
    EXPECT_FALSE(settings->ApplyEnabled());
    settings->Set(setting::MaxJobs, 9);
    settings->DiscardUnapplied();
    // The value set for this run survives the discard, while the MaxJobs edit made after it is
    // undone.
    EXPECT_EQ(settings->Get(setting::DownloadPath), kHome + "Fallback/");
    EXPECT_EQ(settings->Get(setting::MaxJobs), 3);
    EXPECT_EQ(ReadBytes(IniPath()), applied);
}

TEST_F(SettingsTest, AReadOnlyLoadCountsNoDayAndShowsNothing)
{
    auto missing = std::make_unique<Settings>(dir.Path(), kHome, clock, &notifier);
    // ReadOnly mode reports a missing file without showing the message a normal load shows.
    EXPECT_EQ(missing->Load(Settings::LoadMode::ReadOnly), Settings::LoadResult::FileMissing);
    EXPECT_TRUE(notifier.messages.empty());

    InstallFileWith({ { "RunDay", "12-01-2026" }, { "RunDays", "4" }, { "FileSize", "30" },
        { "Enable Advertising Filter", "0" } });
    const std::string before = ReadBytes(IniPath());
    Settings reader(dir.Path(), kHome, clock, &notifier);
    EXPECT_EQ(reader.Load(Settings::LoadMode::ReadOnly), Settings::LoadResult::Loaded);
    EXPECT_EQ(reader.Get(setting::MinimumLength), "30");
    EXPECT_FALSE(reader.Get(setting::AdFilter));
    // The stored date is eleven days old, yet a ReadOnly load keeps the count 4 and the date as
    // stored and writes nothing.
    EXPECT_EQ(reader.Get(setting::RunDays), 4);
    EXPECT_EQ(reader.Get(setting::RunDay), "12-01-2026");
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
        settings->Set(setting::MinimumLength, row.typed);
        ASSERT_EQ(settings->Get(setting::MinimumLength), row.typed) << "kept: inside 1..200";
        // The record's reading of the kept text and the download threshold agree: in these cases
        // the threshold is always 59733 times the same ten-thousandths.
        EXPECT_EQ(
            ReadLeadingDecimal(settings->Get(setting::MinimumLength)).tenThousandths, row.seconds);
        EXPECT_EQ(
            detect::ThresholdTenThousandths(*settings, "http://h/v.flv"), 59733 * row.seconds);
    }
}

TEST(SettingsHelpersTest, LeadingNumberDateTextAndHome)
{
    const struct
    {
        const char *text;
        std::int64_t tenThousandths;
        bool found;
        // whole is true when nothing but spaces surrounds the number; found is true when a number
        // leads the text.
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
    // Month and day are zero-padded to two digits; the year comes last.
    EXPECT_EQ(DateText({ 2027, 1, 5 }), "01-05-2027");

    const std::string home = HomeDriveRootOfUser();
    ASSERT_FALSE(home.empty());
    // The home root always ends in a slash, so "<HomeDrive>/" can be replaced by it whole.
    EXPECT_EQ(home.back(), '/');
}

} // namespace
} // namespace rc
