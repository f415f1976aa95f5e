/*
 * Turns a job record into the texts its list columns show. It decides from the row's state whether
 * the row counts as running, pending, ended or stopped, what a double click does, and which
 * pending row starts next. StatusText is the centre: most states map to a fixed text, downloading
 * and converting wrap ProgressText, and a row waiting to convert shows the status of the state it
 * holds. MakeRowKey builds row keys that avoid the taken ones, and SavedRowNamesValid checks that
 * a saved row's names stay inside its folder.
 */
#include "jobs/JobRules.h"

#include "streams/FragmentRules.h"
#include "support/SizeText.h"

#include <algorithm>

namespace rc::jobs {

const std::array<const char *, ColumnCount> kHeaderTexts = {
    "Name               ",
    "Size",
    "Completed",
    "Status                                        ",
    "Speed",
    "Path",
    "URL",
    "OrignalName",
    "ConvertType",
    "ActionType",
    "SizeSave",
};

const std::array<double, ColumnCount> kWidthFactors = { 1.5, 1, 1, 1.6, 1, 1, 1, 1, 1, 1, 1 };

std::string ActionTypeText(JobKind kind)
{
    return kind == JobKind::Download ? "Download" : "Convert";
}

std::string DownloadingStatus(const std::string &progressText)
{
    return "Downloading (" + progressText + ")";
}

std::string ConvertingStatus(const std::string &progressText)
{
    return "Converting (" + progressText + ")";
}

std::string RecordedText(const Recorded &recorded)
{
    std::string text = streams::RecordedTimeText(recorded.seconds);
    // The missed part is added only when pieces were missed, so a recording with no gaps shows
    // only its time.
    if (recorded.piecesMissed > 0)
        text += ", " + streams::MissedText(recorded.secondsMissed);
    return text;
}

std::string ProgressText(const JobRecord &row)
{
    // A recorded time takes precedence over a percentage; a row with neither shows "unknown".
    if (row.recorded)
        return RecordedText(*row.recorded);
    return row.percent ? std::to_string(*row.percent) + "%" : "unknown";
}

std::string FailureText(const JobRecord &row)
{
    return ShortFailureReason(row.failure, row.failedWork);
}

std::string SpeedText(std::int32_t kilobytesPerSecond)
{
    return std::to_string(kilobytesPerSecond) + "KB/S";
}

std::string ErrorStatus(const std::string &reason)
{
    return "Error: " + reason;
}

std::string StatusText(const JobRecord &row)
{
    switch (row.state) {
    case JobState::New:
        return {};
    case JobState::Pending:
        return kStatusPending;
    case JobState::Cancelled:
        return kStatusCancelled;
    case JobState::Connecting:
        return kStatusConnecting;
    case JobState::Preparing:
        return kStatusPreparing;
    case JobState::Downloading:
        return DownloadingStatus(ProgressText(row));
    case JobState::WaitingToConvert: {
        // A held WaitingToConvert shows nothing, which also keeps the recursion below from
        // repeating forever; a held New shows nothing too.
        if (row.heldState == JobState::WaitingToConvert)
            return {};
        // The copy with the held state reuses the other cases: heldState Downloading with percent
        // 45 shows "Downloading (45%)".
        JobRecord held = row;
        held.state = row.heldState;
        return StatusText(held);
    }
    case JobState::Converting:
        return ConvertingStatus(ProgressText(row));
    case JobState::Finished:
        return kStatusFinished;
    case JobState::Failed:
        return ErrorStatus(FailureText(row));
    }
    // Reached only for a value outside the enumeration, since the switch names every state.
    return {};
}

std::string ColumnText(const JobRecord &row, Column column)
{
    switch (column) {
    case Column::Name:
        return row.name;
    case Column::Size:
        return row.size;
    case Column::Completed:
        return row.doneBytes ? MegabytesText(*row.doneBytes) : std::string();
    case Column::Status:
        return StatusText(row);
    case Column::Speed:
        // An unknown speed shows kNoValue rather than an empty cell.
        return row.speed ? SpeedText(*row.speed) : std::string(kNoValue);
    case Column::Path:
        return row.path;
    case Column::URL:
        return row.url;
    case Column::OrignalName:
        return row.originalName;
    case Column::ConvertType:
        return row.convertType;
    case Column::ActionType:
        return ActionTypeText(row.kind);
    case Column::SizeSave:
        return row.sizeSave;
    }
    return {};
}

namespace {

// The row shows a percentage of its run: a download of known length, or a conversion.
bool ShowsPercent(const JobRecord &row)
{
    switch (row.state) {
    case JobState::Downloading:
        // A row with a recorded time shows that time instead of a percentage, so it does not count
        // here even when it has a percent.
        return row.percent && !row.recorded;
    case JobState::Converting:
        return row.percent.has_value();
    case JobState::WaitingToConvert:
        return row.heldState == JobState::Downloading && row.percent && !row.recorded;
    default:
        return false;
    }
}

} // namespace

bool IsRunning(const JobRecord &row)
{
    // Connecting and Preparing rows, and downloads showing a recorded time, are not running by
    // this test.
    return row.state == JobState::New || ShowsPercent(row);
}

bool IsPending(const JobRecord &row)
{
    return row.state == JobState::Pending;
}

bool IsEnded(const JobRecord &row)
{
    // A failed row is not ended by this test.
    return row.state == JobState::Finished || row.state == JobState::Cancelled;
}

bool IsStopped(const JobRecord &row)
{
    return row.state == JobState::Cancelled;
}

DoubleClickAction DoubleClickFor(const JobRecord &row)
{
    switch (row.state) {
    case JobState::Finished:
        return DoubleClickAction::Play;
    case JobState::Cancelled:
    case JobState::Failed:
        return DoubleClickAction::Start;
    default:
        return DoubleClickAction::Stop;
    }
}

int RunningJobCount(const std::vector<JobRecord> &rows)
{
    int count = 0;
    // Unlike IsRunning, this counts pending rows and leaves New rows out.
    for (const JobRecord &row : rows)
        count += IsPending(row) || ShowsPercent(row) ? 1 : 0;
    return count;
}

bool HoldsWork(JobState state)
{
    // Every state after a job has started and before it has ended, pending excluded.
    switch (state) {
    case JobState::Connecting:
    case JobState::Preparing:
    case JobState::Downloading:
    case JobState::WaitingToConvert:
    case JobState::Converting:
        return true;
    default:
        return false;
    }
}

std::optional<std::size_t> NextJobRow(
    const std::vector<JobRecord> &rows, int processCount, int allowedProcess)
{
    // With no free slot, no row is offered, however many are pending.
    if (!SlotFree(processCount, allowedProcess))
        return std::nullopt;
    // The first pending row in list order starts next.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (IsPending(rows[i]))
            return i;
    }
    return std::nullopt;
}

std::string MakeRowKey(const std::string &timeText, const std::vector<std::string> &taken)
{
    // The key is "Key" plus the time text without colons: "12:30:05" gives Key123005, and if that
    // is taken Key123005_2, then _3, and so on.
    std::string base = "Key";
    for (char c : timeText) {
        if (c != ':')
            base += c;
    }
    auto isTaken = [&](const std::string &key) {
        return std::find(taken.begin(), taken.end(), key) != taken.end();
    };
    if (!isTaken(base))
        return base;
    // Each candidate is searched through the whole taken list, and the loop ends at the first free
    // one.
    for (int n = 2;; ++n) {
        std::string key = base + "_" + std::to_string(n);
        if (!isTaken(key))
            return key;
    }
}

namespace {

bool HasControlCharacter(const std::string &text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL count as control characters; bytes of 0x80 and above pass, so
        // UTF-8 names are allowed.
        if (u < 0x20 || u == 0x7f)
            return true;
    }
    return false;
}

} // namespace

bool IsOneFileName(const std::string &name)
{
    // An empty name passes. Any other name must not be "." or "..", and must hold no slash and no
    // control character, so it names one entry inside its folder.
    return name.empty()
        || (name != "." && name != ".." && name.find('/') == std::string::npos
            && !HasControlCharacter(name));
}

bool SavedRowNamesValid(const JobRecord &row)
{
    // A row that names no file (written by hand, say) touches none: its folder may be left out.
    const bool namesAFile
        = !row.name.empty() || (row.kind == JobKind::Download && !row.originalName.empty());
    // A control character in the path rejects the row even when it names no file; a row that names
    // a file also needs a path starting with "/".
    if (HasControlCharacter(row.path)
        || (namesAFile && (row.path.empty() || row.path.front() != '/')))
        return false;
    if (!IsOneFileName(row.name))
        return false;
    // Only a download row has its originalName checked; a conversion's is accepted as it stands.
    return row.kind == JobKind::Convert || IsOneFileName(row.originalName);
}

} // namespace rc::jobs
