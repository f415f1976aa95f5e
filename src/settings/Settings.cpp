#include "settings/Settings.h"

#include "settings/SettingsLocation.h"
#include "support/TextRules.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace rc {

const char *const kDefaultFileTypes
    = ".flv;.f4v;.iflv;.h264;.on2;.fid;.fll;.flh;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;"
      ".rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;";
const char *const kInitialFileTypes
    = ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.\n"
      "mpg;.mpeg;.mp3;.wma;.mp3;.wav;\n";
const char *const kBuiltInFileTypes
    = ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;"
      ".mp3;.wma;.mp3;.wav;";
const SettingKey kKeyDownloadImmediately = { "Download", "Download immediately" };
const SettingKey kKeyConnectionsPerFile = { "Download", "Connections per file" };

namespace {

const char *const kGeneral = "General";
const char *const kMonitor = "Monitor";
const char *const kDownload = "Download";

const char *const kKeyEnableMonitor = "Enable video monitor engine";
const char *const kKeyStartOnStartup = "Start on system statup";
const char *const kKeyMinimizeToTray = "Minimise to system tray";
const char *const kKeyCloseToTray = "Close to system tray";
const char *const kKeyUpdateInterval = "Check for update automatically";
const char *const kKeyRunDay = "RunDay";
const char *const kKeyRunDays = "RunDays";
const char *const kKeyAdFilter = "Enable Advertising Filter";
const char *const kKeyFileSize = "FileSize";
const char *const kKeyFileTypes = "Monitor file types";
const char *const kKeyLocation = "Default location";
const char *const kKeyFileExists = "If the file already exists";
const char *const kKeyDeleteOriginal = "Delete the original file after conversion";
const char *const kKeyMaxJobs = "Max simultaneous jobs";

const char *const kAppPlaceholder = "<app>/";
const char *const kHomePlaceholder = "<HomeDrive>/";
const char *const kDefaultLocation = "<HomeDrive>/Downloads/";
const char *const kDefaultMinimumLength = "8";
constexpr int kDefaultMaxJobs = 3;
constexpr std::int64_t kMinimumLengthLowest = 1; // seconds
constexpr std::int64_t kMinimumLengthHighest = 200;

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// The whole number a stored value holds, when it holds one: "3", " 3", "3.0" and "3x" all
// give 3 (the number at the start counts); "", "x3" and "2.5" give nothing.
bool StoredInteger(const std::string &text, long long &value)
{
    const FixedDecimal number = ReadLeadingDecimal(text);
    if (!number.found || number.tenThousandths % FixedDecimal::kScale != 0)
        return false;
    value = number.tenThousandths / FixedDecimal::kScale;
    return true;
}

} // namespace

std::string HomeFolderOfUser()
{
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

std::string HomeDriveRootOfUser()
{
    const std::string home = HomeFolderOfUser();
    return home.empty() ? "/" : WithSlash(home);
}

std::string DateText(const CivilDate &date)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", date.month, date.day, date.year);
    return text;
}

Settings::Settings(
    std::string programFolder, std::string homeDriveRoot, const Clock &clock, Notifier *notifier)
    : m_programFolder(WithSlash(std::move(programFolder)))
    , m_homeDriveRoot(WithSlash(std::move(homeDriveRoot)))
    , m_clock(clock)
    , m_notifier(notifier)
    , m_ini(SettingsFilePath(m_programFolder))
    , m_fileTypes(kInitialFileTypes)
    , m_downloadPath(m_homeDriveRoot + "Downloads/")
{
}

// --- Load, apply, restore -------------------------------------------------------------------

Settings::LoadResult Settings::Load(LoadMode mode)
{
    SetFileExistsAction(0, ChangeOrigin::Silent);
    SetUpdateInterval(kUpdate1Month, ChangeOrigin::Silent);

    if (::access(m_ini.Path().c_str(), F_OK) != 0) {
        if (mode == LoadMode::CountDayOfUse)
            Messages().ShowMessage(MessageIcon::Error, "Reelcatch", "missed Setting file!");
        m_kept = Current();
        return LoadResult::FileMissing;
    }

    ReadFlag(kGeneral, kKeyEnableMonitor, &Settings::SetEnableVideoMonitor);
    ReadFlag(kGeneral, kKeyStartOnStartup, &Settings::SetStartOnStartup);
    ReadFlag(kGeneral, kKeyMinimizeToTray, &Settings::SetMinimizeToTray);
    ReadFlag(kGeneral, kKeyCloseToTray, &Settings::SetCloseToTray);
    long long number = 0;
    if (StoredInteger(m_ini.Read(kGeneral, kKeyUpdateInterval), number) && number >= kUpdateNever
        && number <= kUpdate3Month)
        SetUpdateInterval(static_cast<int>(number), ChangeOrigin::Silent);

    if (mode == LoadMode::CountDayOfUse) {
        CountDayOfUse();
    } else {
        long long count = 0;
        Assign(
            m_runDay, m_ini.Read(kGeneral, kKeyRunDay), SettingField::RunDay, ChangeOrigin::Silent);
        if (StoredInteger(m_ini.Read(kGeneral, kKeyRunDays), count))
            Assign(m_runDays, ClampToInt32(count), SettingField::RunDays, ChangeOrigin::Silent);
    }

    ReadFlag(kMonitor, kKeyAdFilter, &Settings::SetAdFilter);
    // An absent text keeps the value it had; a present empty one is the user's choice.
    if (const auto text = m_ini.Lookup(kMonitor, kKeyFileSize))
        SetMinimumLength(*text, ChangeOrigin::Silent);
    if (const auto text = m_ini.Lookup(kMonitor, kKeyFileTypes))
        SetFileTypes(*text, ChangeOrigin::Silent);

    if (const auto text = m_ini.Lookup(kDownload, kKeyLocation))
        SetDownloadPath(*text, ChangeOrigin::Silent);
    if (StoredInteger(m_ini.Read(kDownload, kKeyFileExists), number)
        && (number == 0 || number == 1))
        SetFileExistsAction(static_cast<int>(number), ChangeOrigin::Silent);
    ReadFlag(kDownload, kKeyDeleteOriginal, &Settings::SetDeleteOriginal);
    if (StoredInteger(m_ini.Read(kDownload, kKeyMaxJobs), number) && number >= 1 && number <= 20)
        SetMaxJobs(static_cast<int>(number), ChangeOrigin::Silent);

    SetApplyEnabled(false);
    m_kept = Current();
    return LoadResult::Loaded;
}

Settings::Kept Settings::Current() const
{
    return Kept { m_enableVideoMonitor, m_startOnStartup, m_minimizeToTray, m_closeToTray,
        m_updateInterval, m_adFilter, m_minimumLength, m_fileTypes, m_downloadPath,
        m_fileExistsAction, m_deleteOriginal, m_maxJobsIndex };
}

void Settings::DiscardUnapplied()
{
    const Kept kept = m_kept;
    const ChangeOrigin silent = ChangeOrigin::Silent;
    Assign(m_enableVideoMonitor, kept.enableVideoMonitor, SettingField::EnableVideoMonitor, silent);
    Assign(m_startOnStartup, kept.startOnStartup, SettingField::StartOnStartup, silent);
    Assign(m_minimizeToTray, kept.minimizeToTray, SettingField::MinimizeToTray, silent);
    Assign(m_closeToTray, kept.closeToTray, SettingField::CloseToTray, silent);
    Assign(m_updateInterval, kept.updateInterval, SettingField::UpdateInterval, silent);
    Assign(m_adFilter, kept.adFilter, SettingField::AdFilter, silent);
    Assign(m_minimumLength, kept.minimumLength, SettingField::MinimumLength, silent);
    Assign(m_fileTypes, kept.fileTypes, SettingField::FileTypes, silent);
    Assign(m_downloadPath, kept.downloadPath, SettingField::DownloadPath, silent);
    Assign(m_fileExistsAction, kept.fileExistsAction, SettingField::FileExistsAction, silent);
    Assign(m_deleteOriginal, kept.deleteOriginal, SettingField::DeleteOriginal, silent);
    Assign(m_maxJobsIndex, kept.maxJobsIndex, SettingField::MaxJobs, silent);
    SetApplyEnabled(false);
}

void Settings::ReadFlag(
    const char *section, const char *key, void (Settings::*setter)(bool, ChangeOrigin))
{
    long long number = 0;
    if (StoredInteger(m_ini.Read(section, key), number) && (number == 0 || number == 1))
        (this->*setter)(number == 1, ChangeOrigin::Silent);
}

void Settings::CountDayOfUse()
{
    const std::string today = DateText(m_clock.Today());
    const std::string stored = m_ini.Read(kGeneral, kKeyRunDay);
    if (stored.empty()) {
        m_ini.WriteAll({ { kGeneral, kKeyRunDay, today }, { kGeneral, kKeyRunDays, "1" } });
        Assign(m_runDay, today, SettingField::RunDay, ChangeOrigin::Silent);
        Assign(m_runDays, std::int32_t { 1 }, SettingField::RunDays, ChangeOrigin::Silent);
        return;
    }

    long long count = 0;
    if (!StoredInteger(m_ini.Read(kGeneral, kKeyRunDays), count))
        count = 0;
    // Outside 32 bits the stored count is garbage; start again rather than overflow.
    if (count < INT32_MIN || count > INT32_MAX)
        count = 0;
    Assign(m_runDay, stored, SettingField::RunDay, ChangeOrigin::Silent);
    Assign(
        m_runDays, static_cast<std::int32_t>(count), SettingField::RunDays, ChangeOrigin::Silent);
    if (count == 0 || stored != today) {
        const std::int32_t next
            = count == INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(count + 1);
        m_ini.WriteAll(
            { { kGeneral, kKeyRunDay, today }, { kGeneral, kKeyRunDays, std::to_string(next) } });
        Assign(m_runDay, today, SettingField::RunDay, ChangeOrigin::Silent);
        Assign(m_runDays, next, SettingField::RunDays, ChangeOrigin::Silent);
    }
}

bool Settings::Apply()
{
    auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    const std::string location = ReplaceAll(m_downloadPath, m_programFolder, kAppPlaceholder);
    // One replacement of the file: either every value is stored or none is.
    const std::vector<cInifile::Entry> writes = {
        { kGeneral, kKeyEnableMonitor, flag(m_enableVideoMonitor) },
        { kGeneral, kKeyStartOnStartup, flag(m_startOnStartup) },
        { kGeneral, kKeyMinimizeToTray, flag(m_minimizeToTray) },
        { kGeneral, kKeyCloseToTray, flag(m_closeToTray) },
        { kGeneral, kKeyUpdateInterval, std::to_string(m_updateInterval) },
        { kMonitor, kKeyAdFilter, flag(m_adFilter) },
        { kMonitor, kKeyFileSize, m_minimumLength },
        { kMonitor, kKeyFileTypes, m_fileTypes },
        { kDownload, kKeyLocation, location },
        { kDownload, kKeyFileExists, std::to_string(m_fileExistsAction) },
        { kDownload, kKeyDeleteOriginal, flag(m_deleteOriginal) },
        { kDownload, kKeyMaxJobs, std::to_string(m_maxJobsIndex + 1) },
    };
    if (!m_ini.WriteAll(writes)) {
        // The user asked to keep these settings: a write that did not happen is said.
        Messages().ShowMessage(MessageIcon::Error, "Error", m_ini.LastError());
        SetApplyEnabled(true);
        return false;
    }
    m_kept = Current();
    SetApplyEnabled(false);
    if (m_applied)
        m_applied();
    return true;
}

void Settings::Cancel()
{
    SetApplyEnabled(false);
}

void Settings::RestoreDefaults(SettingsPage page)
{
    const ChangeOrigin origin = ChangeOrigin::Edit;
    switch (page) {
    case SettingsPage::General:
        SetEnableVideoMonitor(true, origin);
        SetStartOnStartup(false, origin);
        SetMinimizeToTray(false, origin);
        SetCloseToTray(false, origin);
        SetUpdateInterval(kUpdate1Month, origin);
        break;
    case SettingsPage::Monitor:
        SetFileTypes(kDefaultFileTypes, origin);
        SetMinimumLength(kDefaultMinimumLength, origin);
        SetAdFilter(true, origin);
        break;
    case SettingsPage::Download:
        SetDownloadPath(kDefaultLocation, origin);
        SetFileExistsAction(0, origin);
        SetDeleteOriginal(false, origin);
        SetMaxJobs(kDefaultMaxJobs, origin);
        break;
    }
    SetApplyEnabled(true);
}

bool Settings::NeedCheckUpdate() const
{
    switch (m_updateInterval) {
    case kUpdate1Week:
        return m_runDays % 7 == 0;
    case kUpdate2Weeks:
        return m_runDays % 14 == 0;
    case kUpdate1Month:
        return m_runDays % 30 == 0;
    case kUpdate3Month:
        return m_runDays % 90 == 0;
    default:
        return false;
    }
}

// --- Download immediately ------------------------------------------------------------------

bool Settings::DownloadImmediately()
{
    long long number = 0;
    if (!StoredInteger(
            m_ini.Read(kKeyDownloadImmediately.section, kKeyDownloadImmediately.key), number))
        return true;
    return number != 0;
}

int Settings::ConnectionsPerFile()
{
    constexpr int kDefaultConnections = 4;
    long long number = 0;
    if (!StoredInteger(
            m_ini.Read(kKeyConnectionsPerFile.section, kKeyConnectionsPerFile.key), number)
        || number < 1 || number > 16)
        return kDefaultConnections;
    return static_cast<int>(number);
}

void Settings::SetDownloadImmediately(bool on)
{
    const bool before = DownloadImmediately();
    m_ini.Write(kKeyDownloadImmediately.section, kKeyDownloadImmediately.key, on ? "1" : "0");
    if (before != on)
        Notify(SettingField::DownloadImmediately);
}

// --- Setters ----------------------------------------------------------------------------

template <typename T>
void Settings::Assign(T &member, const T &value, SettingField field, ChangeOrigin origin)
{
    if (member == value)
        return;
    member = value;
    Changed(field, origin);
}

void Settings::Changed(SettingField field, ChangeOrigin origin)
{
    Notify(field);
    if (origin == ChangeOrigin::Edit)
        SetApplyEnabled(true);
}

void Settings::SetEnableVideoMonitor(bool on, ChangeOrigin origin)
{
    Assign(m_enableVideoMonitor, on, SettingField::EnableVideoMonitor, origin);
}

void Settings::SetStartOnStartup(bool on, ChangeOrigin origin)
{
    Assign(m_startOnStartup, on, SettingField::StartOnStartup, origin);
}

void Settings::SetMinimizeToTray(bool on, ChangeOrigin origin)
{
    Assign(m_minimizeToTray, on, SettingField::MinimizeToTray, origin);
}

void Settings::SetCloseToTray(bool on, ChangeOrigin origin)
{
    Assign(m_closeToTray, on, SettingField::CloseToTray, origin);
}

void Settings::SetUpdateInterval(int position, ChangeOrigin origin)
{
    if (position < kUpdateNever || position > kUpdate3Month)
        return;
    Assign(m_updateInterval, position, SettingField::UpdateInterval, origin);
}

void Settings::SetAdFilter(bool on, ChangeOrigin origin)
{
    Assign(m_adFilter, on, SettingField::AdFilter, origin);
}

void Settings::SetMinimumLength(const std::string &text, ChangeOrigin origin)
{
    const std::int64_t seconds = ReadLeadingDecimal(text).tenThousandths;
    const bool inRange = seconds >= kMinimumLengthLowest * FixedDecimal::kScale
        && seconds <= kMinimumLengthHighest * FixedDecimal::kScale;
    const std::string kept = inRange ? text : std::string(kDefaultMinimumLength);
    if (kept == m_minimumLength) {
        if (kept != text)
            Notify(SettingField::MinimumLength); // the bound control still shows the refused text
        return;
    }
    m_minimumLength = kept;
    Changed(SettingField::MinimumLength, origin);
}

void Settings::SetFileTypes(const std::string &text, ChangeOrigin origin)
{
    Assign(m_fileTypes, text, SettingField::FileTypes, origin);
}

std::string Settings::ExpandPlaceholders(std::string text) const
{
    text = ReplaceAll(std::move(text), kAppPlaceholder, m_programFolder);
    return ReplaceAll(std::move(text), kHomePlaceholder, m_homeDriveRoot);
}

void Settings::SetDownloadPath(const std::string &text, ChangeOrigin origin)
{
    const std::string expanded = ExpandPlaceholders(text);
    if (expanded == m_downloadPath) {
        if (expanded != text)
            Notify(SettingField::DownloadPath);
        return;
    }
    m_downloadPath = expanded;
    Changed(SettingField::DownloadPath, origin);
}

void Settings::SetFileExistsAction(int position, ChangeOrigin origin)
{
    if (position != 0 && position != 1)
        return;
    Assign(m_fileExistsAction, position, SettingField::FileExistsAction, origin);
}

void Settings::SetDeleteOriginal(bool on, ChangeOrigin origin)
{
    Assign(m_deleteOriginal, on, SettingField::DeleteOriginal, origin);
}

void Settings::SetMaxJobs(int jobs, ChangeOrigin origin)
{
    if (jobs < 1 || jobs > 20)
        return;
    Assign(m_maxJobsIndex, jobs - 1, SettingField::MaxJobs, origin);
}

void Settings::SetApplyEnabled(bool enabled)
{
    if (m_applyEnabled == enabled)
        return;
    m_applyEnabled = enabled;
    Notify(SettingField::ApplyEnabled);
}

// --- Listeners ----------------------------------------------------------------------------

int Settings::Subscribe(Listener listener)
{
    const int id = m_nextListenerId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void Settings::Unsubscribe(int id)
{
    m_listeners.erase(id);
}

void Settings::Notify(SettingField field)
{
    // A listener may subscribe or unsubscribe while being told.
    std::vector<int> ids;
    for (const auto &entry : m_listeners)
        ids.push_back(entry.first);
    for (int id : ids) {
        const auto found = m_listeners.find(id);
        if (found != m_listeners.end()) {
            const Listener listener = found->second;
            listener(field);
        }
    }
}

} // namespace rc
