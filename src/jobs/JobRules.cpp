#include "jobs/JobRules.h"

#include "support/TextRules.h"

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

std::string DownloadingStatus(const std::string &percentText)
{
    return "Downloading (" + percentText + ")";
}

std::string ConvertingStatus(const std::string &percentText)
{
    return "Converting (" + percentText + ")";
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
        return DownloadingStatus(row.progress);
    case JobState::WaitingToConvert:
        return row.heldStatus;
    case JobState::Converting:
        return ConvertingStatus(row.progress);
    case JobState::Finished:
        return kStatusFinished;
    case JobState::Failed:
        return ErrorStatus(row.failure);
    }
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
        return row.completed;
    case Column::Status:
        return StatusText(row);
    case Column::Speed:
        return row.speed;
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

bool IsRunningStatus(const std::string &status)
{
    return status.find('%') != std::string::npos || TrimBlanks(status).empty();
}

bool IsPendingStatus(const std::string &status)
{
    return status.find("Pending") != std::string::npos;
}

bool IsEndedStatus(const std::string &status)
{
    return status.find("Finished") != std::string::npos
        || status.find("Cancelled") != std::string::npos;
}

bool IsStoppedExactly(const std::string &status)
{
    return status == kStatusCancelled;
}

DoubleClickAction DoubleClickFor(const std::string &status)
{
    if (status.find("ing") != std::string::npos)
        return DoubleClickAction::Stop;
    if (status.find("Finished") != std::string::npos)
        return DoubleClickAction::Play;
    if (!TrimBlanks(status).empty())
        return DoubleClickAction::Start;
    return DoubleClickAction::Stop;
}

int RunningJobCount(const std::vector<JobRecord> &rows)
{
    int count = 0;
    for (const JobRecord &row : rows) {
        const std::string status = StatusText(row);
        count += status.find("Pending...") != std::string::npos ? 1 : 0;
        count += status.find('%') != std::string::npos ? 1 : 0;
    }
    return count;
}

bool HoldsWork(JobState state)
{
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
    if (!SlotFree(processCount, allowedProcess))
        return std::nullopt;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (IsPendingStatus(StatusText(rows[i])))
            return i;
    }
    return std::nullopt;
}

std::string MakeRowKey(const std::string &timeText, const std::vector<std::string> &taken)
{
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
        if (u < 0x20 || u == 0x7f)
            return true;
    }
    return false;
}

} // namespace

bool IsOneFileName(const std::string &name)
{
    return name.empty()
        || (name != "." && name != ".." && name.find('/') == std::string::npos
            && !HasControlCharacter(name));
}

bool SavedRowNamesValid(const JobRecord &row)
{
    // A row that names no file (written by hand, say) touches none: its folder may be left out.
    const bool namesAFile
        = !row.name.empty() || (row.kind == JobKind::Download && !row.originalName.empty());
    if (HasControlCharacter(row.path)
        || (namesAFile && (row.path.empty() || row.path.front() != '/')))
        return false;
    if (!IsOneFileName(row.name))
        return false;
    return row.kind == JobKind::Convert || IsOneFileName(row.originalName);
}

} // namespace rc::jobs
