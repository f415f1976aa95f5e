/*
 * Keeps every user option in one table of rows and a matching vector of values, indexed by
 * SettingField. The constructor fills the values from each row's initial text. Load reads
 * setting.ini through cInifile and feeds each stored text to SetFromStored, which checks it
 * against the row's type, range or normaliser. Set and Assign change a value, tell the listeners
 * and enable "Apply" on user edits. Apply writes every Applied row at once and snapshots the
 * values into m_kept, which DiscardUnapplied puts back. The expected order is: construct, Load
 * once, then edits followed by Apply, Cancel or DiscardUnapplied.
 */
#include "settings/Settings.h"

#include "settings/SettingsLocation.h"
#include "support/TextRules.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace rc {

namespace {
// The FileTypes fallback that "Restore default settings" puts back; kDefaultFileTypes points at
// the same text, so the table and the header name one string.
constexpr char kDefaultTypesText[]
    = ".flv;.f4v;.iflv;.h264;.on2;.fid;.fll;.flh;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;"
      ".rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;";
// The FileTypes initial value, held until the file is read; unlike the fallback it holds line
// breaks.
constexpr char kInitialTypesText[]
    = ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.\n"
      "mpg;.mpeg;.mp3;.wma;.mp3;.wav;\n";
} // namespace

const char *const kDefaultFileTypes = kDefaultTypesText;
const char *const kInitialFileTypes = kInitialTypesText;
const char *const kBuiltInFileTypes
    = ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;"
      ".mp3;.wma;.mp3;.wav;";

namespace {

// Both placeholders end in "/", and ProgramFolder and HomeDriveRoot always end in "/" (WithSlash
// in the constructor), so "<app>/clips/" expands without a doubled or lost slash.
constexpr char kAppPlaceholder[] = "<app>/";
constexpr char kHomePlaceholder[] = "<HomeDrive>/";
// Used as MinimumLength's initial value, its fallback, and what SecondsWithinRange returns for a
// refused text.
constexpr char kDefaultMinimumLength[] = "8";

// The seconds box keeps 1..200 seconds (the number at the start of its text); anything
// else is put back to "8" at once.
std::string SecondsWithinRange(const std::string &text, const Settings &)
{
    // The bounds are scaled into ReadLeadingDecimal's fixed-point units, so a fractional text such
    // as "12.5" lies inside and "250" lies above.
    constexpr std::int64_t lowest = 1, highest = 200;
    const std::int64_t seconds = ReadLeadingDecimal(text).tenThousandths;
    const bool inRange
        = seconds >= lowest * FixedDecimal::kScale && seconds <= highest * FixedDecimal::kScale;
    // An accepted text is returned as typed, not rewritten as a number, so decimals and trailing
    // characters stay as the user entered them.
    return inRange ? text : std::string(kDefaultMinimumLength);
}

// The folder never holds a placeholder: "<app>/" then "<HomeDrive>/" are expanded.
std::string ExpandPlaceholders(const std::string &text, const Settings &record)
{
    // The program folder is expanded before the home root.
    std::string expanded = ReplaceAll(text, kAppPlaceholder, record.ProgramFolder());
    return ReplaceAll(std::move(expanded), kHomePlaceholder, record.HomeDriveRoot());
}

// A folder inside the program folder is stored relative to it, so it follows the
// program when the program is moved.
std::string ProgramFolderAsPlaceholder(const std::string &folder, const Settings &record)
{
    // The storedForm of DownloadPath: with program folder "/opt/rc/", a held "/opt/rc/clips/" is
    // written as "<app>/clips/". A home path is written expanded, not as "<HomeDrive>/".
    return ReplaceAll(folder, record.ProgramFolder(), kAppPlaceholder);
}

using Type = SettingRow::Type;
using Store = SettingRow::Store;
using Page = SettingsPage;
using F = SettingField;

// The one table of settings, in setting.ini's order (the order Apply writes them).
constexpr std::array kTable = {
    SettingRow { F::EnableVideoMonitor, "General", "Enable video monitor engine", Type::Flag,
        Store::Applied, Page::General, "1", "1" },
    SettingRow { F::StartOnStartup, "General", "Start on system statup", Type::Flag, Store::Applied,
        Page::General, "0", "0" },
    SettingRow { F::MinimizeToTray, "General", "Minimise to system tray", Type::Flag,
        Store::Applied, Page::General, "0", "0" },
    SettingRow { F::CloseToTray, "General", "Close to system tray", Type::Flag, Store::Applied,
        Page::General, "0", "0" },
    SettingRow { F::UpdateInterval, "General", "Check for update automatically", Type::Number,
        Store::Applied, Page::General, "3", "3", kUpdateNever, kUpdate3Month },
    SettingRow {
        F::RunDay, "General", "RunDay", Type::Text, Store::DayCounter, Page::None, "", nullptr },
    SettingRow { F::RunDays, "General", "RunDays", Type::Number, Store::DayCounter, Page::None, "0",
        nullptr, INT32_MIN, INT32_MAX },
    SettingRow { F::AdFilter, "Monitor", "Enable Advertising Filter", Type::Flag, Store::Applied,
        Page::Monitor, "1", "1" },
    SettingRow { F::MinimumLength, "Monitor", "FileSize", Type::Text, Store::Applied, Page::Monitor,
        kDefaultMinimumLength, kDefaultMinimumLength, 0, 0, SecondsWithinRange },
    SettingRow { F::FileTypes, "Monitor", "Monitor file types", Type::Text, Store::Applied,
        Page::Monitor, kInitialTypesText, kDefaultTypesText },
    SettingRow { F::DownloadPath, "Download", "Default location", Type::Text, Store::Applied,
        Page::Download, "<HomeDrive>/Downloads/", "<HomeDrive>/Downloads/", 0, 0,
        ExpandPlaceholders, ProgramFolderAsPlaceholder },
    SettingRow { F::FileExistsAction, "Download", "If the file already exists", Type::Number,
        Store::Applied, Page::Download, "0", "0", 0, 1 },
    SettingRow { F::DeleteOriginal, "Download", "Delete the original file after conversion",
        Type::Flag, Store::Applied, Page::Download, "0", "0" },
    // "0" before the file is read: no entry of the list is chosen yet.
    SettingRow { F::MaxJobs, "Download", "Max simultaneous jobs", Type::Number, Store::Applied,
        Page::Download, "0", "3", 1, 20 },
    SettingRow { F::DownloadImmediately, "Download", "Download immediately", Type::Flag,
        Store::AtOnce, Page::None, "1", nullptr },
    // Not in the options window: set by editing setting.ini.
    SettingRow { F::ConnectionsPerFile, "Download", "Connections per file", Type::Number,
        Store::ReadOnly, Page::None, "4", "4", 1, 16 },
};

// Proves at compile time that kTable[i] is the row of field i, so RowOf and Index can use the enum
// as a position, and that ApplyEnabled, the last field, has no row. A row added out of order or
// missing fails the build.
constexpr bool TableFollowsTheFields()
{
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        if (static_cast<std::size_t>(kTable[i].field) != i)
            return false;
    }
    return kTable.size() == static_cast<std::size_t>(SettingField::ApplyEnabled);
}
static_assert(TableFollowsTheFields(), "one row per SettingField, in its order");

// An empty folder becomes "/".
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
    // Accepts only a number with no fractional part: "3.0" passes, "2.5" fails, and a text with no
    // leading number fails.
    const FixedDecimal number = ReadLeadingDecimal(text);
    if (!number.found || number.tenThousandths % FixedDecimal::kScale != 0)
        return false;
    value = number.tenThousandths / FixedDecimal::kScale;
    return true;
}

} // namespace

std::span<const SettingRow> SettingsTable()
{
    return kTable;
}

// at() throws std::out_of_range for ApplyEnabled, the one field without a row.
const SettingRow &RowOf(SettingField field)
{
    return kTable.at(static_cast<std::size_t>(field));
}

std::string HomeFolderOfUser()
{
    // A set but empty HOME is passed over, and the password database is asked instead.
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
    // Month and day are zero-padded to two digits and the year to four, e.g. month 3, day 7 gives
    // "03-07-" followed by the year.
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", date.month, date.day, date.year);
    return text;
}

// m_programFolder is declared before m_ini, so SettingsFilePath already sees the folder with its
// slash.
Settings::Settings(
    std::string programFolder, std::string homeDriveRoot, const Clock &clock, Notifier *notifier)
    : m_programFolder(WithSlash(std::move(programFolder)))
    , m_homeDriveRoot(WithSlash(std::move(homeDriveRoot)))
    , m_clock(clock)
    , m_notifier(notifier)
    , m_ini(SettingsFilePath(m_programFolder))
{
    for (const SettingRow &row : kTable) {
        switch (row.type) {
        case Type::Flag:
            // Only the initial text "1" gives true.
            m_values.emplace_back(std::string(row.initial) == "1");
            break;
        case Type::Number:
            // Not range-checked: an initial value may mean "nothing chosen yet".
            m_values.emplace_back(std::atoi(row.initial));
            break;
        case Type::Text:
            // Runs during construction, after the folder members are set, which is all the
            // normalisers read; DownloadPath's "<HomeDrive>/Downloads/" becomes the home root plus
            // "Downloads/".
            m_values.emplace_back(
                row.normalise ? row.normalise(row.initial, *this) : std::string(row.initial));
            break;
        }
    }
    // Gives DiscardUnapplied a snapshot even if Load is never called.
    m_kept = AppliedValues();
}

// --- Load, apply, restore -------------------------------------------------------------------

Settings::LoadResult Settings::Load(LoadMode mode)
{
    // When the file is missing, the values stay as they are; the ReadOnly mode skips the message.
    if (::access(m_ini.Path().c_str(), F_OK) != 0) {
        if (mode == LoadMode::CountDayOfUse)
            Messages().ShowMessage(MessageIcon::Error, "Reelcatch", "missed Setting file!");
        m_kept = AppliedValues();
        return LoadResult::FileMissing;
    }

    for (const SettingRow &row : kTable) {
        // In ReadOnly mode the day rows are read like any other row and nothing is written.
        if (row.store == Store::DayCounter && mode == LoadMode::CountDayOfUse)
            continue; // counted below
        // An absent text keeps the value it had; a present empty one is the user's choice.
        if (const auto stored = m_ini.Lookup(row.section, row.key))
            SetFromStored(row.field, *stored, ChangeOrigin::Silent);
    }
    if (mode == LoadMode::CountDayOfUse)
        CountDayOfUse();

    // Loads are silent, but an edit made before Load may have enabled "Apply", so it is cleared
    // here either way.
    SetApplyEnabled(false);
    m_kept = AppliedValues();
    return LoadResult::Loaded;
}

bool Settings::SetFromStored(SettingField field, const std::string &stored, ChangeOrigin origin)
{
    const SettingRow &row = RowOf(field);
    long long number = 0;
    switch (row.type) {
    case Type::Flag:
        // "1" and "1.0" give true; "2", "0.5" or "yes" are refused and the held value stays.
        if (!StoredInteger(stored, number) || (number != 0 && number != 1))
            return false;
        Assign(row, number == 1, origin);
        return true;
    case Type::Number:
        // Out-of-range values are refused: MaxJobs "25" keeps its old value; RunDays takes any
        // 32-bit number.
        if (!StoredInteger(stored, number) || number < row.lowest || number > row.highest)
            return false;
        Assign(row, static_cast<int>(number), origin);
        return true;
    case Type::Text:
        // Goes through Set so the normaliser applies; it reports true even when the normaliser
        // replaced the text.
        Set(Setting<std::string> { field }, stored, origin);
        return true;
    }
    return false;
}

bool Settings::SetForThisRun(SettingField field, const std::string &stored)
{
    if (!SetFromStored(field, stored, ChangeOrigin::Silent))
        return false;
    // m_kept holds only Applied rows, so the position is counted over those: DownloadPath is field
    // 10 but m_kept[8]. A field of another store changes only its value.
    std::size_t kept = 0;
    for (const SettingRow &row : kTable) {
        if (row.store != Store::Applied)
            continue;
        if (row.field == field)
            m_kept.at(kept) = ValueOf(field);
        ++kept;
    }
    return true;
}

std::string Settings::StoredText(SettingField field) const
{
    const SettingRow &row = RowOf(field);
    const Value &value = ValueOf(field);
    switch (row.type) {
    case Type::Flag:
        return std::get<bool>(value) ? "1" : "0";
    case Type::Number:
        return std::to_string(std::get<int>(value));
    case Type::Text:
        // Only DownloadPath has a storedForm; other texts are written as held.
        return row.storedForm ? row.storedForm(std::get<std::string>(value), *this)
                              : std::get<std::string>(value);
    }
    return {};
}

std::vector<Settings::Value> Settings::AppliedValues() const
{
    std::vector<Value> values;
    for (const SettingRow &row : kTable) {
        if (row.store == Store::Applied)
            values.push_back(ValueOf(row.field));
    }
    return values;
}

void Settings::DiscardUnapplied()
{
    std::size_t kept = 0;
    for (const SettingRow &row : kTable) {
        // Silent, so restored values notify listeners when they differ but do not enable "Apply".
        if (row.store == Store::Applied)
            Assign(row, m_kept.at(kept++), ChangeOrigin::Silent);
    }
    SetApplyEnabled(false);
}

void Settings::CountDayOfUse()
{
    const SettingRow &dayRow = RowOf(SettingField::RunDay);
    const SettingRow &daysRow = RowOf(SettingField::RunDays);
    const std::string today = DateText(m_clock.Today());
    const std::string stored = m_ini.Read(dayRow.section, dayRow.key);
    // A missing or empty day means the first counted run: today and a count of 1 are written.
    if (stored.empty()) {
        m_ini.WriteAll(
            { { dayRow.section, dayRow.key, today }, { daysRow.section, daysRow.key, "1" } });
        Assign(dayRow, today, ChangeOrigin::Silent);
        Assign(daysRow, 1, ChangeOrigin::Silent);
        return;
    }

    long long count = 0;
    // An unreadable count starts again from 0, which the check below then turns into a write.
    if (!StoredInteger(m_ini.Read(daysRow.section, daysRow.key), count))
        count = 0;
    // Outside 32 bits the stored count is garbage; start again rather than overflow.
    if (count < INT32_MIN || count > INT32_MAX)
        count = 0;
    Assign(dayRow, stored, ChangeOrigin::Silent);
    Assign(daysRow, static_cast<int>(count), ChangeOrigin::Silent);
    // A second start on the same day writes nothing: a stored count of 5 stays 5 until the date
    // differs, then becomes 6.
    if (count == 0 || stored != today) {
        // The count stops at INT32_MAX instead of wrapping.
        const int next = count == INT32_MAX ? INT32_MAX : static_cast<int>(count + 1);
        m_ini.WriteAll({ { dayRow.section, dayRow.key, today },
            { daysRow.section, daysRow.key, std::to_string(next) } });
        Assign(dayRow, today, ChangeOrigin::Silent);
        Assign(daysRow, next, ChangeOrigin::Silent);
    }
}

bool Settings::Apply()
{
    // One replacement of the file: either every value is stored or none is.
    std::vector<cInifile::Entry> writes;
    // DayCounter, AtOnce and ReadOnly rows are not part of this write.
    for (const SettingRow &row : kTable) {
        if (row.store == Store::Applied)
            writes.push_back({ row.section, row.key, StoredText(row.field) });
    }
    if (!m_ini.WriteAll(writes)) {
        // The user asked to keep these settings: a write that did not happen is said.
        Messages().ShowMessage(MessageIcon::Error, "Error", m_ini.LastError());
        SetApplyEnabled(true);
        return false;
    }
    m_kept = AppliedValues();
    SetApplyEnabled(false);
    // The handler runs only after a successful write, after "Apply" is disabled.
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
    for (const SettingRow &row : kTable) {
        // SettingsPage::None never restores anything, and rows without a fallback are skipped;
        // Edit origin lets each change enable "Apply", which is then enabled even if nothing
        // changed.
        if (row.page == page && page != SettingsPage::None && row.fallback)
            SetFromStored(row.field, row.fallback, ChangeOrigin::Edit);
    }
    SetApplyEnabled(true);
}

bool Settings::NeedCheckUpdate() const
{
    // RunDays 0 passes every modulus; with kUpdate2Weeks, 14 gives true and 15 false.
    const int days = Get(setting::RunDays);
    switch (Get(setting::UpdateInterval)) {
    case kUpdate1Week:
        return days % 7 == 0;
    case kUpdate2Weeks:
        return days % 14 == 0;
    case kUpdate1Month:
        return days % 30 == 0;
    case kUpdate3Month:
        return days % 90 == 0;
    default:
        return false;
    }
}

// --- Setters ----------------------------------------------------------------------------

void Settings::Assign(const SettingRow &row, Value value, ChangeOrigin origin)
{
    Value &held = m_values.at(Index(row.field));
    // Compared before the move, since the moved-from value cannot be compared.
    const bool changed = held != value;
    held = std::move(value);
    if (row.store == Store::AtOnce) {
        // The job window's choice is stored each time it is made (a load only reads it);
        // a refused write is silent.
        if (origin == ChangeOrigin::Edit)
            m_ini.Write(row.section, row.key, StoredText(row.field));
        if (changed)
            Notify(row.field);
        return;
    }
    // An unchanged value neither notifies nor enables "Apply".
    if (!changed)
        return;
    Notify(row.field);
    if (origin == ChangeOrigin::Edit)
        SetApplyEnabled(true);
}

void Settings::Set(Setting<bool> name, bool on, ChangeOrigin origin)
{
    Assign(RowOf(name.field), on, origin);
}

void Settings::Set(Setting<int> name, int number, ChangeOrigin origin)
{
    const SettingRow &row = RowOf(name.field);
    // An out-of-range number is dropped without any notification.
    if (number < row.lowest || number > row.highest)
        return;
    Assign(row, number, origin);
}

void Settings::Set(Setting<std::string> name, const std::string &text, ChangeOrigin origin)
{
    const SettingRow &row = RowOf(name.field);
    const std::string kept = row.normalise ? row.normalise(text, *this) : text;
    // With "8" held, setting MinimumLength to "500" normalises to "8": nothing changes, but
    // listeners are told so the control shows "8" again.
    if (kept == Get(name)) {
        if (kept != text)
            Notify(row.field); // the bound control still shows the refused text
        return;
    }
    Assign(row, kept, origin);
}

void Settings::SetApplyEnabled(bool enabled)
{
    // Listeners hear of ApplyEnabled only when its state flips.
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
    // The ids are copied first, so a listener that subscribes or unsubscribes does not break the
    // loop; an id removed mid-round is skipped by find, and one added mid-round is not told this
    // time.
    for (const auto &entry : m_listeners)
        ids.push_back(entry.first);
    for (int id : ids) {
        const auto found = m_listeners.find(id);
        if (found != m_listeners.end()) {
            // The listener is copied so it survives unsubscribing itself while it runs.
            const Listener listener = found->second;
            listener(field);
        }
    }
}

} // namespace rc
