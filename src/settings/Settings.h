#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "settings/cInifile.h"
#include "support/Clock.h"
#include "support/Notifier.h"
#include "support/TextRules.h"

// The settings record: every user option and the day-of-use counter, persisted in
// setting.ini. Each setting is one row of one table (SettingsTable() in Settings.cpp):
// section, key, initial value, default, range or normaliser, and how it is stored.
// Adding a setting is one row there, its field and typed name here, and its control.
//
// How the program uses it:
//  - The program owns one Settings for the whole run; start-up calls Load() once. Nothing
//    else reads setting.ini into it again, whatever happens to the windows.
//  - The options window binds each control to one setting (Get to show, Set on a user
//    edit) and listens for changes to refresh its controls (loads, restores and
//    normalisers rewrite values too). Its buttons call Apply(), Cancel(),
//    RestoreDefaults(page) and watch ApplyEnabled(); its close box DiscardUnapplied().
//  - Detection, the job list, the main window and the command line read the record when
//    they act (Get); an edit counts at once, whether or not it is applied.
//  - Set keeps the rules at once: a number outside its range is refused, a text goes
//    through its normaliser (MinimumLength falls back to "8" outside 1..200, DownloadPath
//    never holds "<app>/" or "<HomeDrive>/"). ChangeOrigin::Edit enables "Apply" when the
//    record changed; ChangeOrigin::Silent (the tray menu's monitor switch) does not.
//  - The job window's DownloadImmediately goes straight to the file when set.
namespace rc {

enum class SettingField {
    EnableVideoMonitor,
    StartOnStartup,
    MinimizeToTray,
    CloseToTray,
    UpdateInterval,
    RunDay,
    RunDays,
    AdFilter,
    MinimumLength,
    FileTypes,
    DownloadPath,
    FileExistsAction,
    DeleteOriginal,
    MaxJobs,
    DownloadImmediately,
    ConnectionsPerFile,
    ApplyEnabled, // the options window's "Apply" button: told like a setting, never stored
};

// A setting's name with the type of its value: bool (check boxes), int (list positions
// and counts) or std::string (texts).
template <typename T> struct Setting
{
    SettingField field;
};

namespace setting {
inline constexpr Setting<bool> EnableVideoMonitor { SettingField::EnableVideoMonitor };
inline constexpr Setting<bool> StartOnStartup { SettingField::StartOnStartup };
inline constexpr Setting<bool> MinimizeToTray { SettingField::MinimizeToTray };
inline constexpr Setting<bool> CloseToTray { SettingField::CloseToTray };
inline constexpr Setting<int> UpdateInterval { SettingField::UpdateInterval }; // position 0..4
inline constexpr Setting<std::string> RunDay { SettingField::RunDay }; // MM-DD-YYYY
inline constexpr Setting<int> RunDays { SettingField::RunDays };
inline constexpr Setting<bool> AdFilter { SettingField::AdFilter };
inline constexpr Setting<std::string> MinimumLength { SettingField::MinimumLength }; // as typed
inline constexpr Setting<std::string> FileTypes { SettingField::FileTypes };
inline constexpr Setting<std::string> DownloadPath { SettingField::DownloadPath }; // expanded
inline constexpr Setting<int> FileExistsAction { SettingField::FileExistsAction }; // 0 rename
inline constexpr Setting<bool> DeleteOriginal { SettingField::DeleteOriginal };
inline constexpr Setting<int> MaxJobs { SettingField::MaxJobs }; // 1..20; 0 while none chosen
inline constexpr Setting<bool> DownloadImmediately { SettingField::DownloadImmediately };
inline constexpr Setting<int> ConnectionsPerFile { SettingField::ConnectionsPerFile }; // 1..16
} // namespace setting

// The options window's pages, in tab order; RestoreDefaults works per page.
enum class SettingsPage { General = 0, Monitor = 1, Download = 2, None = 3 };

enum class ChangeOrigin {
    Edit, // the user changed a control: enables "Apply"
    Silent, // the program changed the value: "Apply" stays as it is
};

// Update intervals, as positions of the (hidden) interval list.
enum UpdateIntervalPosition {
    kUpdateNever = 0,
    kUpdate1Week = 1,
    kUpdate2Weeks = 2,
    kUpdate1Month = 3,
    kUpdate3Month = 4
};

// The monitored file types restored by "Restore default settings".
extern const char *const kDefaultFileTypes;
// The file types the record holds before the file is read (two lines).
extern const char *const kInitialFileTypes;
// The file types monitored when the setting is empty.
extern const char *const kBuiltInFileTypes;

class Settings;

// One row of the settings table. Values are given as setting.ini holds them ("0"/"1",
// decimal numbers, texts before normalising).
struct SettingRow
{
    enum class Type { Flag, Number, Text };
    enum class Store {
        Applied, // written by Apply, in table order
        DayCounter, // written only by the load's day-of-use count
        AtOnce, // written the moment it is set (the job window's last choice)
        ReadOnly, // read at load, never written by the program
    };

    SettingField field;
    const char *section;
    const char *key;
    Type type;
    Store store;
    SettingsPage page; // whose "Restore default settings" puts `fallback` back
    const char *initial; // the value before the file is read; kept when the file lacks it
    const char *fallback; // the default; nullptr: the setting has none
    // Number: values outside lowest..highest are refused (the initial value may be outside).
    long long lowest = 0;
    long long highest = 0;
    // Text: what a text becomes when set (nullptr: kept as given).
    std::string (*normalise)(const std::string &text, const Settings &record) = nullptr;
    // Text: how Apply writes the value (nullptr: as held).
    std::string (*storedForm)(const std::string &value, const Settings &record) = nullptr;
};

// Every setting, in the order Apply writes them (setting.ini's order).
std::span<const SettingRow> SettingsTable();
const SettingRow &RowOf(SettingField field);

// The home directory as the system names it ($HOME, else the password database); empty
// when neither does.
std::string HomeFolderOfUser();
// The home directory ending in "/" (HomeFolderOfUser, else "/").
std::string HomeDriveRootOfUser();
// The day-of-use text of a date: MM-DD-YYYY.
std::string DateText(const CivilDate &date);

class Settings
{
public:
    using Value = std::variant<bool, int, std::string>;

    // programFolder and homeDriveRoot end in "/" (added when missing). setting.ini lies in
    // the program folder. The clock gives "today" for the day-of-use counter; notifier
    // shows load and apply failures (nullptr: whichever DefaultNotifier() is installed
    // when a message is shown).
    Settings(std::string programFolder, std::string homeDriveRoot,
        const Clock &clock = SystemClock(), Notifier *notifier = nullptr);
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    enum class LoadResult { Loaded, FileMissing };
    enum class LoadMode {
        CountDayOfUse, // the program's start: counts the day of use, reports a missing file
        ReadOnly, // another reader (the command line): writes nothing, shows nothing
    };
    // Reads setting.ini (once per run) and counts the day of use. A missing file shows
    // "missed Setting file!" (error icon, caption "Reelcatch") and leaves the Initial values.
    // Values that are absent, not numbers or outside their range keep the value they had.
    // Leaves "Apply" disabled.
    LoadResult Load(LoadMode mode = LoadMode::CountDayOfUse);

    // Writes every Applied setting in table order, the download folder with the program
    // folder written as "<app>/". On success disables "Apply", runs the applied handler
    // (the main window's SettingChanged) and returns true. A failed write stops the rest,
    // shows its description (error icon, caption "Error"), leaves "Apply" enabled and
    // returns false.
    bool Apply();
    // "Cancel": disables "Apply"; edits stay in effect.
    void Cancel();
    // The options window's close box: the edits made since the last Load or successful
    // Apply are undone in memory (the file is not read again) and "Apply" is disabled.
    void DiscardUnapplied();
    // Puts the defaults of one page back and enables "Apply"; nothing is written.
    void RestoreDefaults(SettingsPage page);

    // Is an automatic update check due today: RunDays divisible by 7, 14, 30 or 90 as
    // UpdateInterval says; never with kUpdateNever.
    bool NeedCheckUpdate() const;

    // --- Values ----------------------------------------------------------------------
    template <typename T> const T &Get(Setting<T> name) const
    {
        return std::get<T>(m_values.at(Index(name.field)));
    }
    void Set(Setting<bool> name, bool on, ChangeOrigin origin = ChangeOrigin::Edit);
    void Set(Setting<int> name, int number, ChangeOrigin origin = ChangeOrigin::Edit);
    void Set(Setting<std::string> name, const std::string &text,
        ChangeOrigin origin = ChangeOrigin::Edit);
    // Any setting from its setting.ini text ("0"/"1", a number, a text), by the rules of a
    // load: false (and no change) when the text is not a value the row takes.
    bool SetFromStored(SettingField field, const std::string &stored, ChangeOrigin origin);
    // The same for a value the program chose for this run in place of the loaded one (a
    // download folder that cannot be made): not an edit, so neither "Apply" nor the close
    // box's undo treats it as one. Nothing is written.
    bool SetForThisRun(SettingField field, const std::string &stored);
    // The text Apply (or an AtOnce write) stores for the setting.
    std::string StoredText(SettingField field) const;
    const Value &ValueOf(SettingField field) const { return m_values.at(Index(field)); }

    // "Apply" button state: enabled by edits and restores, disabled by Load, Apply, Cancel.
    bool ApplyEnabled() const { return m_applyEnabled; }
    void SetApplyEnabled(bool enabled);

    // --- Notifications -----------------------------------------------------------------
    // Called after a setting changed, or after a set text was replaced by its normaliser
    // (so a bound control shows the corrected text). Returns an id for Unsubscribe.
    using Listener = std::function<void(SettingField)>;
    int Subscribe(Listener listener);
    void Unsubscribe(int id);
    // Called after every successful Apply (the main window's SettingChanged).
    void SetAppliedHandler(std::function<void()> handler) { m_applied = std::move(handler); }

    // --- Derived values ------------------------------------------------------------------
    const std::string &ProgramFolder() const { return m_programFolder; }
    const std::string &HomeDriveRoot() const { return m_homeDriveRoot; }
    const std::string &SettingsPath() const { return m_ini.Path(); }

private:
    static std::size_t Index(SettingField field) { return static_cast<std::size_t>(field); }
    Notifier &Messages() const { return m_notifier ? *m_notifier : DefaultNotifier(); }
    void Notify(SettingField field);
    void Assign(const SettingRow &row, Value value, ChangeOrigin origin);
    void CountDayOfUse();
    std::vector<Value> AppliedValues() const;

    std::string m_programFolder;
    std::string m_homeDriveRoot;
    const Clock &m_clock;
    Notifier *m_notifier;
    cInifile m_ini;

    std::vector<Value> m_values; // by SettingField
    bool m_applyEnabled = false;
    std::vector<Value> m_kept; // the values as last loaded or applied, for DiscardUnapplied

    std::map<int, Listener> m_listeners;
    int m_nextListenerId = 1;
    std::function<void()> m_applied;
};

} // namespace rc
