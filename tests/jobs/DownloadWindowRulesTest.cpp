#include "jobs/DownloadWindowRules.h"
#include "jobs/FailureReason.h"
#include "jobs/JobRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace rc::jobs;
using rc::RunFailure;
using rc::RunResult;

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

// An offer from the browser is named after its page, or after its address's whole file
// name; what a page puts in its title never hides in the name, reorders how it displays,
// leaves its folder or outgrows what the file system takes.
TEST(DownloadWindowRules, BrowserOfferNamesFromThePageOrTheWholeFileName)
{
    const std::string holiday = "https://media.example/v/my_summer_holiday_2024.mp4";
    const std::string euro = "\u20AC"; // three bytes
    std::string euros; // 300 bytes
    for (int i = 0; i < 100; ++i)
        euros += euro;
    // What is left of 100 euro signs once ".mp4" and ".part.state" fit into 255 bytes.
    const std::string cutEuros = euros.substr(0, (255 - 11 - 4) / 3 * 3);
    struct Row
    {
        std::string title;
        std::string url;
        std::string contentType;
        bool severalOnPage;
        std::string name;
        std::string extension;
    };
    const Row rows[] = {
        { "Our Summer Holiday 2024", holiday, "video/mp4", false, "Our Summer Holiday 2024",
            "mp4" },
        // no title, or one that names nothing: the whole file name, never the site's label
        { "", holiday, "video/mp4", false, "my_summer_holiday_2024", "mp4" },
        { " \t ", holiday, "video/mp4", false, "my_summer_holiday_2024", "mp4" },
        { "", "http://127.0.0.1:8080/clip.mp4", "video/mp4", false, "clip", "mp4" },
        { ".", holiday, "video/mp4", false, "my_summer_holiday_2024", "mp4" },
        { "..", holiday, "video/mp4", false, "my_summer_holiday_2024", "mp4" },
        { " ... ", holiday, "video/mp4", false, "my_summer_holiday_2024", "mp4" },
        // several media on the page: the title names none of them alone
        { "Our Summer Holiday 2024", holiday, "video/mp4", true, "my_summer_holiday_2024", "mp4" },
        // a title cannot name a folder
        { "../../etc/passwd", holiday, "video/mp4", false, ".._.._etc_passwd", "mp4" },
        { "AC/DC: Live", holiday, "video/mp4", false, "AC_DC_ Live", "mp4" },
        // control characters go, C1 ones too
        { "Tab\there\nnew\rline\x01\x7f\u0085end", holiday, "video/mp4", false, "Tabherenewlineend",
            "mp4" },
        // bidirectional overrides, isolates and marks go: "clip<U+202E>4pm.exe" would show
        // as "clipexe.mp4"
        { "clip\u202E4pm.exe", holiday, "video/mp4", false, "clip4pm.exe", "mp4" },
        { "a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i\u200Ej\u200Fk\u061Cl", holiday,
            "video/mp4", false, "abcdefghijkl", "mp4" },
        // other scripts stay as they are
        { "\u05E9\u05DC\u05D5\u05DD \u65E5\u672C", holiday, "video/mp4", false,
            "\u05E9\u05DC\u05D5\u05DD \u65E5\u672C", "mp4" },
        // 300 bytes of three-byte characters: cut on a character's boundary
        { euros, holiday, "video/mp4", false, cutEuros, "mp4" },
        // the media's own extension: the address's, else its content type's
        { "Song", "https://m.example/a/track.M4A?sig=1#t=3", "audio/mp4", false, "Song", "m4a" },
        { "", "https://m.example/a/v.b.webm", "video/webm", false, "v.b", "webm" },
        { "", "https://m.example/stream", "audio/mpeg", false, "stream", "mp3" },
        { "", "https://m.example/watch.php?id=7", "video/mp4; codecs=avc1", false, "watch.php",
            "mp4" },
        { "", "https://m.example/my%20clip%E2%82%AC.mp4", "video/mp4", false, "my clip" + euro,
            "mp4" },
        { "", "https://m.example/%2E%2E%2Fescape%0A%E2%80%AE.mp4", "video/mp4", false, ".._escape",
            "mp4" },
        // the address names nothing either: the name any offer gets
        { "", "https://m.example/", "video/mp4", false, "example_120000", "mp4" },
        { "", "https://m.example/..", "video/x-flv", false, "example_120000", "flv" },
    };
    const SaveNameDefaults wire { "example_120000", "flv", OriginalFormatEntry("flv") };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.title + " | " + row.url);
        const SaveNameDefaults got
            = DeriveBrowserSaveName(row.title, row.url, row.contentType, row.severalOnPage, wire);
        EXPECT_EQ(got.name, row.name);
        EXPECT_EQ(got.extension, row.extension);
        EXPECT_EQ(got.formatEntry, OriginalFormatEntry(row.extension));
        EXPECT_LE((got.name + "." + got.extension + ".part.state").size(), 255u);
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

TEST(FailureReason, ShortReasonsFromTheFailureKind)
{
    struct Row
    {
        RunResult result;
        FailedWork work;
        const char *reason;
    };
    const auto failed = [](RunFailure kind, int status = 0) {
        return RunResult::Failed(kind, "the tool's own words", status);
    };
    const Row rows[] = {
        { failed(RunFailure::HttpStatus, 404), FailedWork::Download, "HTTP 404" },
        { failed(RunFailure::HttpStatus, 403), FailedWork::Download, "HTTP 403" },
        // A status the tool names only by its class.
        { failed(RunFailure::HttpStatus, 0), FailedWork::Download, "HTTP error" },
        { failed(RunFailure::HostNotFound), FailedWork::Download, "host not found" },
        { failed(RunFailure::ConnectionRefused), FailedWork::Download, "connection refused" },
        { failed(RunFailure::ConnectionLost), FailedWork::Download, "connection lost" },
        { failed(RunFailure::TimedOut), FailedWork::Download, "timed out" },
        { failed(RunFailure::TlsUntrusted), FailedWork::Download, "certificate not trusted" },
        { failed(RunFailure::DiskFull), FailedWork::Download, "disk full" },
        { failed(RunFailure::DiskFull), FailedWork::Conversion, "disk full" },
        { failed(RunFailure::NameRefused), FailedWork::Download, "file name refused" },
        { failed(RunFailure::AccessDenied), FailedWork::Download, "access denied" },
        { failed(RunFailure::ChangedOnServer), FailedWork::Download, "file changed on server" },
        { failed(RunFailure::ToolMissing), FailedWork::Download, "tool not found" },
        { failed(RunFailure::ToolMissing), FailedWork::Conversion, "converter not found" },
        { failed(RunFailure::ToolFailed), FailedWork::Download, "tool did not start" },
        { failed(RunFailure::ToolFailed), FailedWork::Conversion, "converter did not start" },
        { failed(RunFailure::InputMissing), FailedWork::Download, "bad address" },
        { failed(RunFailure::InputMissing), FailedWork::Conversion, "input not found" },
        { failed(RunFailure::StreamNotFound), FailedWork::Download, "stream not found" },
        { failed(RunFailure::Other), FailedWork::Download, "download failed" },
        { failed(RunFailure::Other), FailedWork::Conversion, "conversion failed" },
        { failed(RunFailure::None), FailedWork::Download, "download failed" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reason);
        EXPECT_EQ(ShortFailureReason(row.result, row.work), row.reason);
        // The failed row shows it after "Error: ".
        JobRecord failedRow;
        failedRow.state = JobState::Failed;
        failedRow.failure = row.result;
        failedRow.failedWork = row.work;
        EXPECT_EQ(StatusText(failedRow), std::string("Error: ") + row.reason);
    }
}

} // namespace
