#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "settings/cInifile.h"
#include "support/Clock.h"
#include "support/Notifier.h"
#include "support/TextRules.h"

// The settings record: every user option and the day-of-use counter, persisted in
// setting.ini beside the program.
//
// How the program uses it:
//  - The program owns one Settings for the whole run; start-up calls Load() once. Nothing
//    else reads setting.ini into it again, whatever happens to the windows.
//  - The options window binds each control to one field (getter to show, setter on a user
//    edit) and subscribes to Changed notifications to refresh its controls (loads,
//    restores and invariants rewrite fields too). Its buttons call Apply(), Cancel(),
//    RestoreDefaults(page) and watch ApplyEnabled(); its close box DiscardUnapplied().
//  - Detection, the job list and the command line read the record, never a window.
//  - Every other reader takes the live value from the getters when it acts (the main
//    window: EnableVideoMonitor, MaxJobsListIndex, DownloadPath, ...); an edit counts at
//    once, whether or not it is applied.
//  - Setters keep the invariants at once (MinimumLength falls back to "8" outside 1..200,
//    DownloadPath never holds "<app>/" or "<HomeDrive>/", list positions outside their list
//    are ignored). A setter called with ChangeOrigin::Edit that changes the record enables
//    "Apply"; ChangeOrigin::Silent (the tray menu's monitor switch) does not.
//  - The job window reads and writes DownloadImmediately, which goes straight to the file.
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
    ApplyEnabled, // the state of the options window's "Apply" button
};

// The options window's pages, in tab order; RestoreDefaults works per page.
enum class SettingsPage { General = 0, Monitor = 1, Download = 2 };

enum class ChangeOrigin {
    Edit, // the user changed a control: enables "Apply"
    Silent, // the program changed the field: "Apply" stays as it is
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

// Section and key of one value in setting.ini.
struct SettingKey
{
    const char *section;
    const char *key;
};
extern const SettingKey kKeyDownloadImmediately; // the job window's "Download immediately"
extern const SettingKey kKeyConnectionsPerFile; // HTTP connections per file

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
    // programFolder and homeDriveRoot end in "/" (added when missing). The clock gives
    // "today" for the day-of-use counter; notifier shows load and apply failures (nullptr:
    // whichever DefaultNotifier() is installed when a message is shown).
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
    // Values that are absent, not numbers or outside their list keep the value they had.
    // Leaves "Apply" disabled.
    LoadResult Load(LoadMode mode = LoadMode::CountDayOfUse);

    // Writes every field but RunDay, RunDays and DownloadImmediately in file order, the
    // download folder with the program folder written as "<app>/". On success disables
    // "Apply", runs the applied handler (the main window's SettingChanged) and returns true.
    // A failed write stops the rest, shows its description (error icon, caption "Error"),
    // leaves "Apply" enabled and returns false.
    bool Apply();
    // "Cancel": disables "Apply"; edits stay in effect.
    void Cancel();
    // The options window's close box: the edits made since the last Load or successful
    // Apply are undone in memory (the file is not read again) and "Apply" is disabled.
    void DiscardUnapplied();
    // Puts the Default values of one page back and enables "Apply"; nothing is written.
    void RestoreDefaults(SettingsPage page);

    // Is an automatic update check due today: RunDays divisible by 7, 14, 30 or 90 as
    // UpdateInterval says; never with kUpdateNever.
    bool NeedCheckUpdate() const;

    // --- Fields ---------------------------------------------------------------------
    bool EnableVideoMonitor() const { return m_enableVideoMonitor; }
    bool StartOnStartup() const { return m_startOnStartup; }
    bool MinimizeToTray() const { return m_minimizeToTray; }
    bool CloseToTray() const { return m_closeToTray; }
    int UpdateInterval() const { return m_updateInterval; } // UpdateIntervalPosition
    const std::string &RunDay() const { return m_runDay; }
    std::int32_t RunDays() const { return m_runDays; }
    bool AdFilter() const { return m_adFilter; }
    const std::string &MinimumLength() const { return m_minimumLength; } // the seconds box's text
    // The seconds the text holds, in ten-thousandths: the number at its start, read as the
    // size threshold reads it (so "8s" is 8 seconds in both).
    std::int64_t MinimumLengthTenThousandths() const
    {
        return ReadLeadingDecimal(m_minimumLength).tenThousandths;
    }
    const std::string &FileTypes() const { return m_fileTypes; }
    const std::string &DownloadPath() const { return m_downloadPath; }
    int FileExistsAction() const { return m_fileExistsAction; } // 0 rename, 1 overwrite
    bool DeleteOriginal() const { return m_deleteOriginal; }
    int MaxJobs() const { return m_maxJobsIndex + 1; } // 1..20; 0 while none is selected
    int MaxJobsListIndex() const { return m_maxJobsIndex; } // MaxJobs - 1; -1 while none
    // The job window's last choice, read from setting.ini; on when absent or not a number.
    bool DownloadImmediately();
    // Stores the job window's choice in setting.ini at once ("0"/"1"); silent on failure.
    void SetDownloadImmediately(bool on);
    // Connections one HTTP download may open at once, read from setting.ini (not in the
    // options dialog): 1..16, 4 when absent or out of range.
    int ConnectionsPerFile();

    void SetEnableVideoMonitor(bool on, ChangeOrigin origin = ChangeOrigin::Edit);
    void SetStartOnStartup(bool on, ChangeOrigin origin = ChangeOrigin::Edit);
    void SetMinimizeToTray(bool on, ChangeOrigin origin = ChangeOrigin::Edit);
    void SetCloseToTray(bool on, ChangeOrigin origin = ChangeOrigin::Edit);
    void SetUpdateInterval(int position, ChangeOrigin origin = ChangeOrigin::Edit); // 0..4
    void SetAdFilter(bool on, ChangeOrigin origin = ChangeOrigin::Edit);
    void SetMinimumLength(const std::string &text, ChangeOrigin origin = ChangeOrigin::Edit);
    void SetFileTypes(const std::string &text, ChangeOrigin origin = ChangeOrigin::Edit);
    void SetDownloadPath(const std::string &text, ChangeOrigin origin = ChangeOrigin::Edit);
    void SetFileExistsAction(int position, ChangeOrigin origin = ChangeOrigin::Edit); // 0..1
    void SetDeleteOriginal(bool on, ChangeOrigin origin = ChangeOrigin::Edit);
    void SetMaxJobs(int jobs, ChangeOrigin origin = ChangeOrigin::Edit); // 1..20

    // "Apply" button state: enabled by edits and restores, disabled by Load, Apply, Cancel.
    bool ApplyEnabled() const { return m_applyEnabled; }
    void SetApplyEnabled(bool enabled);

    // --- Notifications -----------------------------------------------------------------
    // Called after a field changed, or after a setter's text was replaced by an invariant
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
    // The accessor pointed at setting.ini (mINI).
    cInifile &Ini() { return m_ini; }

private:
    void Notify(SettingField field);
    Notifier &Messages() const { return m_notifier ? *m_notifier : DefaultNotifier(); }
    void Changed(SettingField field, ChangeOrigin origin);
    template <typename T>
    void Assign(T &member, const T &value, SettingField field, ChangeOrigin origin);
    void CountDayOfUse();
    void ReadFlag(
        const char *section, const char *key, void (Settings::*setter)(bool, ChangeOrigin));
    std::string ExpandPlaceholders(std::string text) const;

    std::string m_programFolder;
    std::string m_homeDriveRoot;
    const Clock &m_clock;
    Notifier *m_notifier;
    cInifile m_ini;

    bool m_enableVideoMonitor = true;
    bool m_startOnStartup = false;
    bool m_minimizeToTray = false;
    bool m_closeToTray = false;
    int m_updateInterval = kUpdate1Month;
    std::string m_runDay;
    std::int32_t m_runDays = 0;
    bool m_adFilter = true;
    std::string m_minimumLength = "8";
    std::string m_fileTypes;
    std::string m_downloadPath;
    int m_fileExistsAction = 0;
    bool m_deleteOriginal = false;
    int m_maxJobsIndex = -1;
    bool m_applyEnabled = false;

    // The editable fields as last loaded or applied, for DiscardUnapplied.
    struct Kept
    {
        bool enableVideoMonitor, startOnStartup, minimizeToTray, closeToTray;
        int updateInterval;
        bool adFilter;
        std::string minimumLength, fileTypes, downloadPath;
        int fileExistsAction;
        bool deleteOriginal;
        int maxJobsIndex;
    };
    Kept Current() const;
    Kept m_kept {};

    std::map<int, Listener> m_listeners;
    int m_nextListenerId = 1;
    std::function<void()> m_applied;
};

} // namespace rc
