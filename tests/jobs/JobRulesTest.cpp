/*
 * Checks the rules that turn a job row into what the list shows and what the commands may do.
 * Covered are the status text and flags for each state, the count of running jobs, which states
 * hold work, the column texts, the choice of the next pending row and unique row keys. Three
 * helpers build rows, and table-driven cases compare each rule with the expected value.
 */
#include "jobs/JobRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace rc::jobs {
namespace {

// Every row it builds has the key "Key1". By default there is no percentage and an empty
// RunResult, and the failed work is Download, so a failure reads as a download failure unless
// Conversion is passed.
JobRecord RowIn(JobState state, std::optional<int> percent = std::nullopt, RunResult failure = {},
    FailedWork work = FailedWork::Download)
{
    JobRecord row;
    row.key = "Key1";
    row.state = state;
    row.percent = percent;
    row.failure = std::move(failure);
    row.failedWork = work;
    return row;
}

// A row between download and conversion. Its heldState decides the status text and flags, as the
// Waiting cases show.
JobRecord Waiting(JobState held, std::optional<int> percent = std::nullopt)
{
    JobRecord row = RowIn(JobState::WaitingToConvert, percent);
    row.heldState = held;
    return row;
}

// A Downloading row with no percentage but a Recorded value, so the status shows elapsed time. The
// expected texts show 65.4 s as "1:05", 3725 s as "1:02:05" and 11.2 missed seconds as "12 s
// missed".
JobRecord Recording(double seconds, std::size_t piecesMissed, double secondsMissed)
{
    JobRecord row = RowIn(JobState::Downloading);
    row.recorded = Recorded { seconds, piecesMissed, secondsMissed };
    return row;
}

// Each state's status text, and what the commands may do with the row. A row runs (Stop
// offered, Start not) while it shows a percentage; a failed row is a stopped one, started
// again by a double click.
TEST(JobRulesTest, StatusTextsAndTheCommandsForEveryState)
{
    // Each case also checks its status string against the Status column, so StatusText and
    // ColumnText must agree.
    const struct
    {
        JobRecord row;
        const char *status;
        bool running, pending, ended, stopped;
        DoubleClickAction doubleClick;
    } cases[] = {
        { RowIn(JobState::New), "", true, false, false, false, DoubleClickAction::Stop },
        // A double click on a waiting row runs Stop, which finds no job.
        { RowIn(JobState::Pending), "Pending...", false, true, false, false,
            DoubleClickAction::Stop },
        { RowIn(JobState::Cancelled), "Cancelled!", false, false, true, true,
            DoubleClickAction::Start },
        { RowIn(JobState::Connecting), "Connectting...", false, false, false, false,
            DoubleClickAction::Stop },
        { RowIn(JobState::Preparing), "Preparing...", false, false, false, false,
            DoubleClickAction::Stop },
        { RowIn(JobState::Downloading, 45), "Downloading (45%)", true, false, false, false,
            DoubleClickAction::Stop },
        { RowIn(JobState::Downloading), "Downloading (unknown)", false, false, false, false,
            DoubleClickAction::Stop },
        { Recording(65.4, 0, 0), "Downloading (1:05)", false, false, false, false,
            DoubleClickAction::Stop },
        { Recording(3725, 2, 11.2), "Downloading (1:02:05, 12 s missed)", false, false, false,
            false, DoubleClickAction::Stop },
        // Between the download and its conversion the row shows what it showed last.
        { Waiting(JobState::Downloading, 100), "Downloading (100%)", true, false, false, false,
            DoubleClickAction::Stop },
        { Waiting(JobState::Connecting), "Connectting...", false, false, false, false,
            DoubleClickAction::Stop },
        { RowIn(JobState::Converting, 3), "Converting (3%)", true, false, false, false,
            DoubleClickAction::Stop },
        { RowIn(JobState::Finished), "Finished! ", false, false, true, false,
            DoubleClickAction::Play },
        { RowIn(JobState::Failed, {}, RunResult::Failed(RunFailure::HttpStatus, {}, 404)),
            "Error: HTTP 404", false, false, false, false, DoubleClickAction::Start },
        { RowIn(JobState::Failed, {}, RunResult::Failed(RunFailure::ConnectionLost, "reset")),
            "Error: connection lost", false, false, false, false, DoubleClickAction::Start },
        { RowIn(JobState::Failed, {}, RunResult::Failed(RunFailure::Other, "exit 1"),
              FailedWork::Conversion),
            "Error: conversion failed", false, false, false, false, DoubleClickAction::Start },
        // A reason in the failure's own words, whatever they hold, leaves the row stopped.
        { RowIn(JobState::Failed, {},
              RunResult::Failed(RunFailure::StreamIncomplete, "Pending: 50% missing")),
            "Error: Pending: 50% missing", false, false, false, false, DoubleClickAction::Start },
    };
    for (const auto &c : cases) {
        // The expected status names each failing case; the New case's trace is an empty string.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(StatusText(c.row), c.status);
        EXPECT_EQ(ColumnText(c.row, Column::Status), c.status);
        EXPECT_EQ(IsRunning(c.row), c.running);
        EXPECT_EQ(IsPending(c.row), c.pending);
        EXPECT_EQ(IsEnded(c.row), c.ended);
        EXPECT_EQ(IsStopped(c.row), c.stopped);
        EXPECT_EQ(DoubleClickFor(c.row), c.doubleClick);
    }
}

// The exit question counts the waiting rows and those that show a percentage.
TEST(JobRulesTest, RunningJobsAreThePendingOnesAndThoseShowingAPercentage)
{
    // Five rows count: the two Pending rows, Downloading at 45, Converting at 0 (a zero percentage
    // still counts) and the waiting row holding Downloading at 100. Downloading with no
    // percentage, Connecting, Finished, Cancelled and the recording row do not count.
    const std::vector<JobRecord> rows
        = { RowIn(JobState::Pending), RowIn(JobState::Pending), RowIn(JobState::Downloading, 45),
              RowIn(JobState::Downloading), RowIn(JobState::Converting, 0),
              Waiting(JobState::Downloading, 100), RowIn(JobState::Connecting),
              RowIn(JobState::Finished), RowIn(JobState::Cancelled), Recording(10, 0, 0) };
    EXPECT_EQ(RunningJobCount(rows), 5);
    EXPECT_EQ(RunningJobCount({}), 0);
}

TEST(JobRulesTest, HoldsWorkOnlyWhileATransferOrConversionRuns)
{
    // HoldsWork is true exactly from Connecting through Converting. New, Pending, Finished, Failed
    // and Cancelled hold none.
    const struct
    {
        JobState state;
        bool holds;
    } cases[] = {
        { JobState::New, false },
        { JobState::Pending, false },
        { JobState::Cancelled, false },
        { JobState::Connecting, true },
        { JobState::Preparing, true },
        { JobState::Downloading, true },
        { JobState::WaitingToConvert, true },
        { JobState::Converting, true },
        { JobState::Finished, false },
        { JobState::Failed, false },
    };
    // A failing case is reported by its state's integer value.
    for (const auto &c : cases)
        EXPECT_EQ(HoldsWork(c.state), c.holds) << static_cast<int>(c.state);
}

TEST(JobRulesTest, ColumnsOfADownloadAndAConvertRow)
{
    JobRecord download;
    download.key = "Key101010";
    download.kind = JobKind::Download;
    download.state = JobState::Downloading;
    download.percent = 12;
    download.name = "clip.flv";
    download.size = "1.46MB";
    download.doneBytes = 188744; // 0.18 MB
    download.speed = 120;
    download.path = "/home/u/Downloads/";
    download.url = "http://example.test/clip.flv";
    download.originalName = "clip.flv";
    download.convertType = "FLV - Flash Video (*.flv)";
    download.sizeSave = "1.46MB";
    // Expected texts in column order: name, size, done, status, speed, path, url, original name,
    // convert type, kind, saved size. 188744 bytes is 0.18 of 1048576, hence "0.18MB"; speed 120
    // shows as "120KB/S".
    const std::vector<std::string> downloadColumns = { "clip.flv", "1.46MB", "0.18MB",
        "Downloading (12%)", "120KB/S", "/home/u/Downloads/", "http://example.test/clip.flv",
        "clip.flv", "FLV - Flash Video (*.flv)", "Download", "1.46MB" };

    JobRecord convert;
    convert.key = "Key101011";
    convert.kind = JobKind::Convert;
    convert.state = JobState::Pending;
    convert.name = "clip.mp3";
    convert.url = kNoValue;
    // A pending convert row with only a name shows empty texts except " - " for speed and url,
    // with url set to kNoValue.
    const std::vector<std::string> convertColumns
        = { "clip.mp3", "", "", "Pending...", " - ", "", " - ", "", "", "Convert", "" };

    // Both expected vectors must hold ColumnCount entries, here 11.
    for (int c = 0; c < ColumnCount; ++c) {
        EXPECT_EQ(ColumnText(download, static_cast<Column>(c)), downloadColumns[c]) << c;
        EXPECT_EQ(ColumnText(convert, static_cast<Column>(c)), convertColumns[c]) << c;
    }
}

TEST(JobRulesTest, NextJobIsTheTopmostPendingRowWhileASlotIsFree)
{
    // Indexes 2 and 4 are the only Pending rows. The Downloading row at 1 and the Failed row at 3
    // are passed over.
    std::vector<JobRecord> rows
        = { RowIn(JobState::Finished), RowIn(JobState::Downloading, 50), RowIn(JobState::Pending),
              RowIn(JobState::Failed, {}, RunResult::Failed(RunFailure::HttpStatus, {}, 404)),
              RowIn(JobState::Pending) };
    const struct
    {
        int processCount, allowedProcess;
        std::optional<std::size_t> next;
    } cases[] = {
        { 0, 0, 2 }, // MaxJobs 1, nothing running
        { 1, 0, std::nullopt }, // MaxJobs 1, one running
        { 1, 1, 2 },
        { 2, 1, std::nullopt },
        { 19, 19, 2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.processCount << "/" << c.allowedProcess);
        // The cases show SlotFree is processCount <= allowedProcess, so 0/0 and 19/19 both leave a
        // slot free, while 1/0 and 2/1 do not.
        EXPECT_EQ(SlotFree(c.processCount, c.allowedProcess), c.processCount <= c.allowedProcess);
        EXPECT_EQ(NextJobRow(rows, c.processCount, c.allowedProcess), c.next);
    }
    // Once the topmost pending row leaves Pending, the next one down is chosen. With none left, or
    // with an empty list, there is no row.
    rows[2].state = JobState::Connecting;
    EXPECT_EQ(NextJobRow(rows, 0, 0), 4u);
    rows[4].state = JobState::Cancelled;
    EXPECT_EQ(NextJobRow(rows, 0, 0), std::nullopt);
    EXPECT_EQ(NextJobRow({}, 0, 0), std::nullopt);
}

TEST(JobRulesTest, RowKeysAreTheTimeWithoutColonsMadeUnique)
{
    const struct
    {
        const char *time;
        std::vector<std::string> taken;
        const char *key;
    } cases[] = {
        { "10:35:12", {}, "Key103512" },
        { "10:35:12", { "Key103511" }, "Key103512" },
        { "10:35:12", { "Key103512" }, "Key103512_2" },
        { "10:35:12", { "Key103512", "Key103512_2" }, "Key103512_3" },
        { "10:35:12", { "Key103512_2" }, "Key103512" },
        { "10:35:12", { "Key103512", "Key103512_3" }, "Key103512_2" },
        { "", {}, "Key" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(MakeRowKey(c.time, c.taken), c.key) << c.time;

    // Many rows in the same second never share a key.
    std::vector<std::string> taken;
    // Fifty calls in the same second, each fed every earlier key, must each give a key not yet
    // taken.
    for (int i = 0; i < 50; ++i) {
        const std::string key = MakeRowKey("23:59:59", taken);
        EXPECT_EQ(std::count(taken.begin(), taken.end(), key), 0) << key;
        taken.push_back(key);
    }
}

} // namespace
} // namespace rc::jobs
