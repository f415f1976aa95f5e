#pragma once

// The job list's rules that are plain functions of a row: its columns, its status texts and
// the tests the commands and the scheduler apply to them. No Qt here.

#include "support/RequestHeaders.h"

#include <array>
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
    Downloading, // progress holds "NN%" or "unknown"
    WaitingToConvert, // download done, conversion about to start (row keeps its last text)
    Converting, // progress holds "NN%"
    Finished,
    Failed, // failure holds a short reason
};

// One row of the job list.
struct JobRecord
{
    std::string key;
    JobKind kind = JobKind::Download;
    JobState state = JobState::New;
    std::string progress; // "45%" / "unknown" while Downloading or Converting
    std::string failure; // reason while Failed, e.g. "HTTP 404", "disk full"
    // For WaitingToConvert: the status text the row showed when its download ended.
    std::string heldStatus;
    // Memory only: this run has handed its download to the converter, so its end is a
    // conversion's.
    bool converted = false;

    std::string name;
    std::string size;
    std::string completed;
    std::string speed = kNoValue;
    std::string path; // folder, ends in "/"
    std::string url; // " - " for convert rows
    std::string orignalName;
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
std::string StatusText(const JobRecord &row);
std::string ColumnText(const JobRecord &row, Column column);

std::string DownloadingStatus(const std::string &percentText); // "Downloading (45%)"
std::string ConvertingStatus(const std::string &percentText); // "Converting (45%)"
std::string ErrorStatus(const std::string &reason); // "Error: " + reason

// The five tests the program applies to a Status text (case-sensitive).
bool IsRunningStatus(const std::string &status); // holds "%" or is blank
bool IsPendingStatus(const std::string &status); // holds "Pending"
bool IsEndedStatus(const std::string &status); // holds "Finished" or "Cancelled"
bool IsStoppedExactly(const std::string &status); // equals "Cancelled!"
enum class DoubleClickAction { Stop, Play, Start };
DoubleClickAction DoubleClickFor(const std::string &status);

// The rows the exit question counts: each holding "Pending..." and each holding "%" in its
// Status.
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
// (its orignalName) is only read and may be any path; a row naming no file needs no folder.
bool SavedRowNamesValid(const JobRecord &row);
bool IsOneFileName(const std::string &name); // empty counts as no name, not a bad one

// The key for a row made at time-of-day text timeText ("10:35:12" -> "Key103512"), made
// unique against the keys already taken by appending "_2", "_3", ...
std::string MakeRowKey(const std::string &timeText, const std::vector<std::string> &taken);

} // namespace rc::jobs
