/*
 * Checks how ConverterRun turns chunks of converter output into events, and how CauseOfToolLine
 * and ToolCauses classify the tools' error lines. A run gets raw text through Feed, optionally a
 * Cancel, and one End with the exit code and a flag. Each call returns the events it produced. The
 * tests compare whole event vectors, so both the kinds and their order are checked.
 */
#include "convert/ConverterRun.h"

#include <gtest/gtest.h>

namespace rc {
namespace {

using K = ConverterEvent::Kind;

// Builds the progress event a run is expected to give: d is the duration in whole seconds, p the
// time converted so far.
ConverterEvent Converting(std::int32_t d, std::int32_t p)
{
    return ConverterEvent::Of(K::Converting, d, p);
}

TEST(ConverterRun, ProgressCarriesTheDurationReadSoFar)
{
    ConverterRun run;
    // A duration line alone gives no event; 00:03:25.45 is kept and later reported as 205.
    EXPECT_EQ(run.Feed("  Duration: 00:03:25.45, start: 0.0\n"), std::vector<ConverterEvent> {});
    // The time 4.92 is reported as 5, together with the remembered duration 205.
    EXPECT_EQ(run.Feed("frame=1 time=4.92 bitrate=1k\r"),
        std::vector<ConverterEvent> { Converting(205, 5) });
    // A later time of 0.00 produces no event at all.
    EXPECT_EQ(run.Feed("frame=2 time=0.00 bitrate=1k\r"), std::vector<ConverterEvent> {});
    EXPECT_EQ(run.End(0, false), std::vector<ConverterEvent> { ConverterEvent::Of(K::Complete) });
}

TEST(ConverterRun, WithoutADurationProgressSaysZero)
{
    ConverterRun run;
    // With no Duration line before it, the duration field of progress stays 0, while 00:00:03.00
    // still gives 3.
    const auto events = run.Feed("size= 1kB time=00:00:03.00 bitrate=\r");
    EXPECT_EQ(events, std::vector<ConverterEvent> { Converting(0, 3) });
}

TEST(ConverterRun, CancelledRunReportsCancelledThenComplete)
{
    ConverterRun run;
    // The ", " after the figure ends it, so 00:01:00.00 is read as 60 seconds before any time
    // arrives.
    run.Feed("Duration: 00:01:00.00, ");
    EXPECT_EQ(run.Feed("time=10.00 "), std::vector<ConverterEvent> { Converting(60, 10) });
    // After Cancel, further output yields Cancelled instead of progress, as the next Feed shows.
    run.Cancel();
    EXPECT_TRUE(run.CancelRequested());
    EXPECT_EQ(
        run.Feed("time=12.40 "), std::vector<ConverterEvent> { ConverterEvent::Of(K::Cancelled) });
    // A stopped converter exits through a signal or with its own code: still Complete.
    for (int exitCode : { -1, 255, 0 }) {
        // Each exit code works on its own copy, so End on one copy cannot change the state the
        // next code starts from.
        ConverterRun copy = run;
        EXPECT_EQ(copy.End(exitCode, true),
            std::vector<ConverterEvent> { ConverterEvent::Of(K::Complete) })
            << exitCode;
    }
}

TEST(ConverterRun, FailedConverterIsAnErrorNotComplete)
{
    struct Case
    {
        const char *output;
        int exitCode;
        const char *message;
        RunFailure failure = RunFailure::Other;
    };
    // The expected message is the last diagnostic line with CR and LF removed, or no text after
    // the code when the output is empty; exit code -1 is worded as an abnormal end, and the
    // optional fourth field gives the failure kind.
    const Case cases[] = {
        { "Input #0\n/x/bad.flv: Invalid data found when processing input\n", 1,
            "Conversion failed (exit code 1): /x/bad.flv: Invalid data found when processing "
            "input" },
        { "Unknown encoder 'libfoo'\r\n", 8,
            "Conversion failed (exit code 8): Unknown encoder 'libfoo'" },
        { "", 1, "Conversion failed (exit code 1)" },
        { "half a line", -1, "Conversion failed (the converter ended abnormally): half a line" },
        // Progress lines are no diagnosis; the line before them is.
        { "Error while filtering\nframe= 3 time=00:00:01.00 bitrate=\r", 1,
            "Conversion failed (exit code 1): Error while filtering" },
        { "/o/x.mp4: Permission denied\n", 1,
            "Conversion failed (exit code 1): /o/x.mp4: "
            "Permission denied",
            RunFailure::AccessDenied },
        // A full disk as ffmpeg reports it: the cause stands before its closing line.
        { "av_interleaved_write_frame(): No space left on device\n"
          "Error closing file /o/a(1).mp4: No space left on device\nConversion failed!\n",
            1,
            "Conversion failed (exit code 1): Error closing file /o/a(1).mp4: No space left on "
            "device",
            RunFailure::DiskFull },
    };
    for (const Case &c : cases) {
        ConverterRun run;
        run.Feed(c.output);
        const auto events = run.End(c.exitCode, false);
        ASSERT_FALSE(events.empty());
        // Error events carry zeros for duration and progress, plus the message and the failure
        // kind.
        EXPECT_EQ(events.back(), ConverterEvent::Of(K::Error, 0, 0, c.message, c.failure))
            << c.output;
        for (const auto &e : events)
            EXPECT_NE(e.kind, K::Complete);
    }
}

// Lines as ffmpeg and rtmpdump write them for real faults.
TEST(ToolFailure, TheToolsWordsNameTheCause)
{
    struct Case
    {
        const char *line;
        RunFailure kind;
        int httpStatus = 0;
    };
    const Case cases[] = {
        { "http://127.0.0.1:1/a.m3u8: Connection refused", RunFailure::ConnectionRefused },
        { "ERROR: RTMP_Connect0, failed to connect socket. 111 (Connection refused)",
            RunFailure::ConnectionRefused },
        { "[tcp @ 0x5565] Failed to resolve hostname nowhere.invalid: Name or service not known",
            RunFailure::HostNotFound },
        { "ERROR: Problem accessing the DNS. (addr: nowhere.invalid)", RunFailure::HostNotFound },
        { "[http @ 0x55] HTTP error 404 Not Found", RunFailure::None },
        { "https://h/a.m3u8: Server returned 404 Not Found", RunFailure::HttpStatus, 404 },
        { "https://h/a.m3u8: Server returned 4XX Client Error, but not one of 40{0,1,3,4}",
            RunFailure::HttpStatus, 0 },
        { "ERROR: Closing connection: NetStream.Play.StreamNotFound", RunFailure::StreamNotFound },
        { "av_interleaved_write_frame(): No space left on device", RunFailure::DiskFull },
        { "/o/x.mp4: Permission denied", RunFailure::AccessDenied },
        { "[tls @ 0x5] The certificate is NOT trusted.", RunFailure::TlsUntrusted },
        { "[tcp @ 0x5] Connection to tcp://10.0.0.1:80 failed: Connection timed out",
            RunFailure::TimedOut },
        { "frame=  25 fps=0.0 q=-1.0 size=   256kB time=00:00:01.00", RunFailure::None },
    };
    for (const Case &c : cases) {
        // A status is read only from a "Server returned" line: 404 there gives HttpStatus with
        // 404, the 4XX wording gives HttpStatus with 0, and the "HTTP error 404" form gives no
        // cause.
        const ToolCause cause = CauseOfToolLine(c.line);
        EXPECT_EQ(cause.kind, c.kind) << c.line;
        EXPECT_EQ(cause.httpStatus, c.httpStatus) << c.line;
    }

    // Output in pieces: the first cause counts, a line still being written too.
    ToolCauses causes;
    // The refused connection is split across two Feed calls and still recognised; the later
    // disk-full line does not replace it as First.
    causes.Feed("Input #0\n[tcp @ 0x1] Connection to tcp://h:1 failed: Conn");
    causes.Feed("ection refused\r\nsomething: No space left on device\n");
    EXPECT_EQ(causes.First().kind, RunFailure::ConnectionRefused);
    ToolCauses pending;
    // No newline ends this line, yet First already reports its cause.
    pending.Feed("ERROR: Closing connection: NetStream.Play.StreamNotFound");
    EXPECT_EQ(pending.First().kind, RunFailure::StreamNotFound);
}

TEST(ConverterRun, ProgressWaitingForTheEndIsReportedBeforeTheEnd)
{
    ConverterRun run;
    run.Feed("Duration: 00:00:02.00, ");
    // No separator follows 00:00:02.00, so Feed holds it back; End reports it as Converting(2, 2)
    // before Complete.
    EXPECT_TRUE(run.Feed("time=00:00:02.00").empty()); // the figure may still go on
    EXPECT_EQ(run.End(0, false),
        (std::vector<ConverterEvent> { Converting(2, 2), ConverterEvent::Of(K::Complete) }));
}

} // namespace
} // namespace rc
