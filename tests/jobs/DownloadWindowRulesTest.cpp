#include "jobs/DownloadWindowRules.h"
#include "jobs/FailureReason.h"
#include "jobs/JobRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace rc::jobs;

TEST(DownloadWindowRules, SaveNameFromTheAddress)
{
    struct Row
    {
        const char *fileName;
        const char *site;
        const char *time;
        const char *name;
        const char *extension;
        const char *formatEntry;
    };
    const Row rows[] = {
        // only the last 10 characters of the file name count
        { "videoplayback.flv", "site", "10:35:12", "site_ayback", "flv",
            "Original Format(No Conversion)(*.flv)" },
        { "clip.MP4", "example", "10:35:12", "example_clip", "mp4",
            "Original Format(No Conversion)(*.mp4)" },
        // no file name: the time of day without separators, and flv
        { "", "site", "10:35:12", "site_103512", "flv", "Original Format(No Conversion)(*.flv)" },
        { "", "site", "10:35:12 PM", "site_103512", "flv",
            "Original Format(No Conversion)(*.flv)" },
        // an empty site label leaves the leading "_"
        { "song.mp3", "", "01:02:03", "_song", "mp3", "Original Format(No Conversion)(*.mp3)" },
        // the cut counts characters, not bytes
        { "\xC3\xA9t\xC3\xA9_vid\xC3\xA9o.flv", "s", "00:00:00", "s__vid\xC3\xA9o", "flv",
            "Original Format(No Conversion)(*.flv)" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fileName);
        const SaveNameDefaults got = DeriveSaveName(row.fileName, row.site, row.time);
        EXPECT_EQ(got.name, row.name);
        EXPECT_EQ(got.extension, row.extension);
        EXPECT_EQ(got.formatEntry, row.formatEntry);
    }
}

TEST(DownloadWindowRules, AudioAddresses)
{
    EXPECT_TRUE(IsAudioUrl("http://a.b.c/x/song.mp3"));
    EXPECT_TRUE(IsAudioUrl("http://a.b.c/x/SONG.WMA"));
    EXPECT_FALSE(IsAudioUrl("http://a.b.c/x/song.mp3?x=1"));
    EXPECT_FALSE(IsAudioUrl("http://a.b.c/x/clip.flv"));
    EXPECT_FALSE(IsAudioUrl("mp3"));
}

TEST(DownloadWindowRules, DiskSpaceIsCutNotRounded)
{
    const std::pair<double, const char *> rows[] = {
        { 12.3456, "Disk Space:12.34GB" },
        { 12.999, "Disk Space:12.99GB" },
        { 12.5, "Disk Space:12.5GB" },
        { 0.001, "Disk Space:0.00GB" },
        { 0.0, "Disk Space:0GB" },
        // a whole number keeps all its digits
        { 123.0, "Disk Space:123GB" },
    };
    for (const auto &[gb, text] : rows)
        EXPECT_EQ(DiskSpaceText(gb), text) << gb;
}

TEST(DownloadWindowRules, DownloadProgressReachesTheRowInStepsOfTwo)
{
    EXPECT_EQ(WholePercent(0, 0), std::nullopt);
    EXPECT_EQ(WholePercent(5, -1), std::nullopt);
    EXPECT_EQ(WholePercent(1, 100), 1);
    EXPECT_EQ(WholePercent(15, 1000), 2); // 1.5 to even
    EXPECT_EQ(WholePercent(25, 1000), 2); // 2.5 to even
    EXPECT_EQ(WholePercent(5'000'000'000LL, 10'000'000'000LL), 50);

    EXPECT_FALSE(ProgressReachesRow(1, 0));
    EXPECT_TRUE(ProgressReachesRow(2, 0));
    EXPECT_FALSE(ProgressReachesRow(3, 2));
    EXPECT_TRUE(ProgressReachesRow(4, 2));
}

TEST(DownloadWindowRules, ConversionPercent)
{
    EXPECT_EQ(ConversionPercent(0, 1), 1); // the first report: 1 of 120 seconds
    EXPECT_EQ(ConversionPercent(0, 60), 50);
    EXPECT_EQ(ConversionPercent(0, 500), 100); // no duration: full from 120 s on
    EXPECT_EQ(ConversionPercent(250, 114), 46); // 0.456
    EXPECT_EQ(ConversionPercent(10, 30), 100);
    EXPECT_EQ(ConversionPercent(10, -5), 0);
}

TEST(DownloadWindowRules, WhatTheEndOfADownloadLeadsTo)
{
    struct Row
    {
        const char *format;
        const char *file;
        DownloadEndAction action;
    };
    const Row rows[] = {
        { "Original Format(No Conversion)(*.flv)", "/d/a.flv",
            DownloadEndAction::FinishWithButtonRefresh },
        { "FLV - Flash Video (*.flv)", "/d/a.FLV", DownloadEndAction::FinishWithButtonRefresh },
        { "MP3 - MPEG Layer-3 Audio (*.mp3)", "/d/a.flv", DownloadEndAction::Convert },
        { "Original Format(No Conversion)(*.flv)", "/d/a.mp4", DownloadEndAction::Finish },
    };
    for (const Row &row : rows)
        EXPECT_EQ(ActionAfterDownload(row.format, row.file), row.action) << row.format;
}

TEST(FailureReason, ShortReasonsFromEngineTexts)
{
    struct Row
    {
        const char *text;
        FailedWork work;
        const char *reason;
    };
    const Row rows[] = {
        { "The server answered with status 404", FailedWork::Download, "HTTP 404" },
        { "Error transferring http://127.0.0.1:1/a.flv - server replied: Not Found",
            FailedWork::Download, "HTTP 404" },
        { "Error transferring http://127.0.0.1:1/a.flv - server replied: Forbidden",
            FailedWork::Download, "HTTP 403" },
        { "Error transferring http://h/a - server replied: Teapot", FailedWork::Download,
            "HTTP error" },
        { "No space left on device: /d/a.flv.part", FailedWork::Download, "disk full" },
        { "The connection closed after 100 of 5000 bytes", FailedWork::Download,
            "connection lost" },
        { "Remote host closed connection", FailedWork::Download, "connection lost" },
        { "Connection timed out: no data for 60 s", FailedWork::Download, "timed out" },
        { "The RTMP download ended before it was complete (exit code 1): Closing connection: "
          "NetStream.Play.StreamNotFound",
            FailedWork::Download, "stream not found" },
        { "The RTMP download ended before it was complete (exit code 1)", FailedWork::Download,
            "connection lost" },
        { "File name too long: /d/aaaa.flv", FailedWork::Download, "file name refused" },
        { "No such file or directory: /d/a/b.flv", FailedWork::Download, "file name refused" },
        { "Permission denied: /d/a.flv", FailedWork::Download, "access denied" },
        { "Connection refused", FailedWork::Download, "connection refused" },
        { "Host nowhere.invalid not found", FailedWork::Download, "host not found" },
        { "Cannot read the address: ftp://x/y", FailedWork::Download, "bad address" },
        { "The stream download failed (exit code 8): https://h/a.m3u8: Server returned 403 "
          "Forbidden (access denied)",
            FailedWork::Download, "HTTP 403" },
        { "The stream download failed (exit code 1): Peer certificate failed verification",
            FailedWork::Download, "certificate not trusted" },
        { "something else", FailedWork::Download, "download failed" },
        { "", FailedWork::Download, "download failed" },
        { "Conversion failed (exit code 1): Invalid data found", FailedWork::Conversion,
            "conversion failed" },
        { "Error closing file /o/a(1).mp4: No space left on device", FailedWork::Conversion,
            "disk full" },
        { "", FailedWork::Conversion, "conversion failed" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const std::string reason = ShortFailureReason(row.text, row.work);
        EXPECT_EQ(reason, row.reason);
        // A failed row reads as stopped to every status test: Start restarts it.
        JobRecord failed;
        failed.state = JobState::Failed;
        failed.failure = reason;
        const std::string status = StatusText(failed);
        EXPECT_FALSE(IsRunningStatus(status)) << status;
        EXPECT_FALSE(IsPendingStatus(status)) << status;
        EXPECT_FALSE(IsEndedStatus(status)) << status;
        EXPECT_EQ(DoubleClickFor(status), DoubleClickAction::Start) << status;
    }
}

} // namespace
