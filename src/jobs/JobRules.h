#pragma once

// The job list's rules that are plain functions of a row: the texts its columns show, made
// from the row's numbers and state when they are shown, and what the commands and the
// scheduler may do with a row in each state. No Qt here.

#include "jobs/FailureReason.h"
#include "support/RequestHeaders.h"
#include "support/RunResult.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rc::jobs {

enum class Column : int {
    Name = 0,
    Size,
    Completed,
    Status,
    Speed,
    Path,
    URL,
    OrignalName,
    ConvertType,
    ActionType,
    SizeSave,
};
inline constexpr int ColumnCount = 11;

// Header texts, exact (the blanks widen the columns' captions).
extern const std::array<const char *, ColumnCount> kHeaderTexts;
// Column widths as multiples of the list's default width (1.5 for Name, 1.6 for Status).
extern const std::array<double, ColumnCount> kWidthFactors;

inline constexpr const char *kStatusPending = "Pending...";
inline constexpr const char *kStatusCancelled = "Cancelled!";
inline constexpr const char *kStatusConnecting = "Connectting...";
inline constexpr const char *kStatusPreparing = "Preparing...";
inline constexpr const char *kStatusFinished = "Finished! ";
inline constexpr const char *kNoValue = " - ";

enum class JobKind { Download, Convert };

// Where a job stands. The row's Status text is made from it (StatusText).
enum class JobState {
    New, // row just added, nothing written yet (blank status)
    Pending, // waits for a slot
    Cancelled, // stopped by the user, or added stopped
    Connecting, // download started, no progress shown yet
    Preparing, // conversion started
    Downloading, // percent, or none while the length is unknown; or what a recording holds
    WaitingToConvert, // download done, conversion about to start (row shows heldState)
    Converting, // percent
    Finished,
    Failed, // failure and failedWork tell why
};

// What a live recording holds so far: its length, and the pieces it missed (they left the
// playlist before they were fetched) with their length.
struct Recorded
{
    double seconds = 0;
    std::size_t piecesMissed = 0;
    double secondsMissed = 0;
};

// One row of the job list: numbers and a state, which the list formats when it shows them.
struct JobRecord
{
    std::string key;
    JobKind kind = JobKind::Download;
    JobState state = JobState::New;
    // The whole percentage done while Downloading or Converting; none while the length is
    // not known yet (shown as "unknown").
    std::optional<int> percent;
    // A live recording's progress, while it records and once it has ended.
    std::optional<Recorded> recorded;
    // While Failed: how the run ended, and which work of it failed.
    RunResult failure;
    FailedWork failedWork = FailedWork::Download;
    // For WaitingToConvert: the state the row showed when its download ended, shown on
    // until the conversion begins.
    JobState heldState = JobState::New;
    // Memory only: this run has handed its download to the converter, so its end is a
    // conversion's.
    bool converted = false;

    std::string name;
    std::string size; // the size as the offer or the input file gave it, a text
    std::optional<std::int64_t> doneBytes; // Completed; none: blank
    std::optional<std::int32_t> speed; // kilobytes per second while a download runs; none: " - "
    std::string path; // folder, ends in "/"
    std::string url; // " - " for convert rows
    std::string originalName;
    std::string convertType;
    std::string sizeSave;

    // The page's headers, sent again by every start of the download. Memory only: never
    // shown in a column, never saved, never logged.
    RequestHeaders requestHeaders;
    std::string playPath; // RTMP play path, empty for HTTP
    bool stream = false; // an HLS playlist or DASH manifest, saved through the converter tool
    // The empty file under the row's final name was made by the program to hold the name
    // (not a file the user had there), so deleting the row may take it while still empty.
    bool reservedByProgram = false;
    // The identity ("device:inode:time", see FileIdentity) of that empty file as the program
    // made it: a download's reservation counts as the program's only while it is that file.
    std::string reservedIdentity;
    // Memory only: the identity of the file this row's download wrote in this run, the one
    // file a new start of the finished row may replace.
    std::string writtenIdentity;
};

std::string ActionTypeText(JobKind kind); // "Download" / "Convert"
// The texts the list shows for a row: "Downloading (45%)", "Converting (3%)", "Error: HTTP
// 404", "12.31MB", "120KB/S", ...
std::string StatusText(const JobRecord &row);
std::string ColumnText(const JobRecord &row, Column column);

std::string DownloadingStatus(const std::string &progressText); // "Downloading (45%)"
std::string ConvertingStatus(const std::string &progressText); // "Converting (45%)"
std::string ErrorStatus(const std::string &reason); // "Error: " + reason
// What a Downloading or Converting row shows in brackets: "45%", "unknown", or a live
// recording's "1:05, 12 s missed".
std::string ProgressText(const JobRecord &row);
// The short reason a Failed row shows, and its desktop notice tells.
std::string FailureText(const JobRecord &row);
// A live recording's "1:05", with ", 12 s missed" when pieces were missed.
std::string RecordedText(const Recorded &recorded);
std::string SpeedText(std::int32_t kilobytesPerSecond); // "120KB/S"

// What the commands may do with a row, by its state. A row runs (Stop offered, Start not)
// while it is new or shows a percentage of its run; a download of unknown length, one that
// is still connecting and a pending row read as stopped, and their commands find out
// whether a job runs.
bool IsRunning(const JobRecord &row);
bool IsPending(const JobRecord &row); // waits for a slot
bool IsEnded(const JobRecord &row); // Finished or Cancelled
bool IsStopped(const JobRecord &row); // Cancelled
enum class DoubleClickAction { Stop, Play, Start };
// Stop for a row that is new, waits or works; Play for a finished one; Start for a
// cancelled or failed one.
DoubleClickAction DoubleClickFor(const JobRecord &row);

// The rows the exit question counts: the pending ones and those that show a percentage.
int RunningJobCount(const std::vector<JobRecord> &rows);

// A job holds its transfer or converter (Stop can reach it and Start must not run it twice).
bool HoldsWork(JobState state);

// Slot rule: a job may take a slot while processCount <= allowedProcess.
inline bool SlotFree(int processCount, int allowedProcess)
{
    return processCount <= allowedProcess;
}

// The row DoNextJob starts: the topmost pending one, if a slot is free.
std::optional<std::size_t> NextJobRow(
    const std::vector<JobRecord> &rows, int processCount, int allowedProcess);

// A row read back from the saved list may name files the program writes and removes: its
// file names must each be one entry of its folder (no "/", not "." or "..", no control
// character) and its folder an absolute path, or the row is left out. A conversion's input
// (its originalName) is only read and may be any path; a row naming no file needs no folder.
bool SavedRowNamesValid(const JobRecord &row);
bool IsOneFileName(const std::string &name); // empty counts as no name, not a bad one

// The key for a row made at time-of-day text timeText ("10:35:12" -> "Key103512"), made
// unique against the keys already taken by appending "_2", "_3", ...
std::string MakeRowKey(const std::string &timeText, const std::vector<std::string> &taken);

} // namespace rc::jobs
