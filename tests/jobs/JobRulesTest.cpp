#include "jobs/JobRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace rc::jobs {
namespace {

JobRecord RowIn(JobState state, std::string progress = {}, std::string failure = {})
{
    JobRecord row;
    row.key = "Key1";
    row.state = state;
    row.progress = std::move(progress);
    row.failure = std::move(failure);
    return row;
}

// Each state's status text, and how the five tests read it. A failed row must read as a
// stopped one: not running (Start offered), not ended (Delete stops it like a live job would
// be, but it has no window), started again by a double click.
TEST(JobRulesTest, StatusTextsAndTheFiveTestsForEveryState)
{
    const struct
    {
        JobRecord row;
        const char *status;
        bool running, pending, ended, stoppedExactly;
        DoubleClickAction doubleClick;
    } cases[] = {
        { RowIn(JobState::New), "", true, false, false, false, DoubleClickAction::Stop },
        // "Pending" holds "ing": a double click runs Stop, which finds no window.
        { RowIn(JobState::Pending), "Pending...", false, true, false, false,
            DoubleClickAction::Stop },
        { RowIn(JobState::Cancelled), "Cancelled!", false, false, true, true,
            DoubleClickAction::Start },
        { RowIn(JobState::Connecting), "Connectting...", false, false, false, false,
            DoubleClickAction::Stop },
        { RowIn(JobState::Preparing), "Preparing...", false, false, false, false,
            DoubleClickAction::Stop },
        { RowIn(JobState::Downloading, "45%"), "Downloading (45%)", true, false, false, false,
            DoubleClickAction::Stop },
        { RowIn(JobState::Downloading, "unknown"), "Downloading (unknown)", false, false, false,
            false, DoubleClickAction::Stop },
        { RowIn(JobState::Converting, "3%"), "Converting (3%)", true, false, false, false,
            DoubleClickAction::Stop },
        { RowIn(JobState::Finished), "Finished! ", false, false, true, false,
            DoubleClickAction::Play },
        { RowIn(JobState::Failed, {}, "HTTP 404"), "Error: HTTP 404", false, false, false, false,
            DoubleClickAction::Start },
        { RowIn(JobState::Failed, {}, "connection lost"), "Error: connection lost", false, false,
            false, false, DoubleClickAction::Start },
        { RowIn(JobState::Failed, {}, "conversion failed"), "Error: conversion failed", false,
            false, false, false, DoubleClickAction::Start },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        const std::string status = StatusText(c.row);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(ColumnText(c.row, Column::Status), status);
        EXPECT_EQ(IsRunningStatus(status), c.running);
        EXPECT_EQ(IsPendingStatus(status), c.pending);
        EXPECT_EQ(IsEndedStatus(status), c.ended);
        EXPECT_EQ(IsStoppedExactly(status), c.stoppedExactly);
        EXPECT_EQ(DoubleClickFor(status), c.doubleClick);
    }
}

// The tests read texts, so texts from elsewhere (a row restored by hand, a blank row) follow
// the same case-sensitive substring rules.
TEST(JobRulesTest, TheTestsAreCaseSensitiveSubstringTests)
{
    const struct
    {
        const char *status;
        bool running, pending, ended, stoppedExactly;
        DoubleClickAction doubleClick;
    } cases[] = {
        { "   ", true, false, false, false, DoubleClickAction::Stop },
        { "Cancelled! ", false, false, true, false, DoubleClickAction::Start },
        { "cancelled!", false, false, false, false, DoubleClickAction::Start },
        { "pending...", false, false, false, false, DoubleClickAction::Stop }, // "ing"
        { "Finished (100%)", true, false, true, false, DoubleClickAction::Play },
        { "Finishing", false, false, false, false, DoubleClickAction::Stop },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(IsRunningStatus(c.status), c.running);
        EXPECT_EQ(IsPendingStatus(c.status), c.pending);
        EXPECT_EQ(IsEndedStatus(c.status), c.ended);
        EXPECT_EQ(IsStoppedExactly(c.status), c.stoppedExactly);
        EXPECT_EQ(DoubleClickFor(c.status), c.doubleClick);
    }
}

TEST(JobRulesTest, HoldsWorkOnlyWhileATransferOrConversionRuns)
{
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
    for (const auto &c : cases)
        EXPECT_EQ(HoldsWork(c.state), c.holds) << static_cast<int>(c.state);
}

TEST(JobRulesTest, ColumnsOfADownloadAndAConvertRow)
{
    JobRecord download;
    download.key = "Key101010";
    download.kind = JobKind::Download;
    download.state = JobState::Downloading;
    download.progress = "12%";
    download.name = "clip.flv";
    download.size = "1.46MB";
    download.completed = "0.18MB";
    download.speed = "120.5KB/S";
    download.path = "/home/u/Downloads/";
    download.url = "http://example.test/clip.flv";
    download.originalName = "clip.flv";
    download.convertType = "FLV - Flash Video (*.flv)";
    download.sizeSave = "1.46MB";
    const std::vector<std::string> downloadColumns = { "clip.flv", "1.46MB", "0.18MB",
        "Downloading (12%)", "120.5KB/S", "/home/u/Downloads/", "http://example.test/clip.flv",
        "clip.flv", "FLV - Flash Video (*.flv)", "Download", "1.46MB" };

    JobRecord convert;
    convert.key = "Key101011";
    convert.kind = JobKind::Convert;
    convert.state = JobState::Pending;
    convert.name = "clip.mp3";
    convert.url = kNoValue;
    const std::vector<std::string> convertColumns
        = { "clip.mp3", "", "", "Pending...", " - ", "", " - ", "", "", "Convert", "" };

    for (int c = 0; c < ColumnCount; ++c) {
        EXPECT_EQ(ColumnText(download, static_cast<Column>(c)), downloadColumns[c]) << c;
        EXPECT_EQ(ColumnText(convert, static_cast<Column>(c)), convertColumns[c]) << c;
    }
}

TEST(JobRulesTest, NextJobIsTheTopmostPendingRowWhileASlotIsFree)
{
    std::vector<JobRecord> rows = { RowIn(JobState::Finished), RowIn(JobState::Downloading, "50%"),
        RowIn(JobState::Pending), RowIn(JobState::Failed, {}, "HTTP 404"),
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
        EXPECT_EQ(SlotFree(c.processCount, c.allowedProcess), c.processCount <= c.allowedProcess);
        EXPECT_EQ(NextJobRow(rows, c.processCount, c.allowedProcess), c.next);
    }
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
    for (int i = 0; i < 50; ++i) {
        const std::string key = MakeRowKey("23:59:59", taken);
        EXPECT_EQ(std::count(taken.begin(), taken.end(), key), 0) << key;
        taken.push_back(key);
    }
}

} // namespace
} // namespace rc::jobs
