/*
 * Tests ConverterProgressParser, which takes ffmpeg's output in pieces of any size through Feed,
 * returns whole seconds of progress as samples, and releases what is left with Finish. It also
 * tests ConverterDiagnostics, which keeps the last line that is not progress. The duration comes
 * from the first "Duration:" field once per parser. Times are rounded half to even, and times that
 * are zero, negative or unreadable give no sample.
 */
#include "convert/ConverterProgress.h"

#include <gtest/gtest.h>

namespace rc {
namespace {

// Collects the samples of all pieces in order, then those Finish releases at the end.
std::vector<std::int32_t> FeedAll(
    ConverterProgressParser &p, std::initializer_list<std::string_view> pieces)
{
    std::vector<std::int32_t> out;
    for (std::string_view piece : pieces)
        for (auto v : p.Feed(piece))
            out.push_back(v);
    for (auto v : p.Finish())
        out.push_back(v);
    return out;
}

TEST(ConverterProgress, DurationIsReadOncePerRun)
{
    struct Case
    {
        std::string_view text;
        std::int32_t seconds;
    };
    // Worked: 00:03:25.45 is 3*60 + 25.45 = 205.45 s, which rounds to 205. N/A, or a clock cut
    // short, still counts as seen, with 0 seconds.
    const Case cases[] = {
        { "  Duration: 00:03:25.45, start: 0.000000, bitrate: 1411 kb/s\n", 205 },
        { "Duration: 01:00:00.99, x", 3600 },
        { "Duration: N/A, start: 0", 0 },
        { "Duration: 00:0", 0 }, // output ended: fewer than three parts
        { "Duration: 00:00:02", 2 },
    };
    for (const Case &c : cases) {
        ConverterProgressParser p;
        p.Feed(c.text);
        p.Finish();
        EXPECT_TRUE(p.DurationSeen()) << c.text;
        EXPECT_EQ(p.DurationSeconds(), c.seconds) << c.text;
    }

    // Once seen (even unreadable) no later duration is taken.
    for (std::string_view first : { "Duration: N/A, ", "Duration: 00:00:07.00, " }) {
        ConverterProgressParser p;
        p.Feed(first);
        const std::int32_t before = p.DurationSeconds();
        p.Feed("Duration: 00:00:09.00, ");
        p.Finish();
        EXPECT_EQ(p.DurationSeconds(), before) << first;
    }
}

TEST(ConverterProgress, TimeAsSecondsOrClock)
{
    struct Case
    {
        std::string_view text;
        std::vector<std::int32_t> samples;
    };
    // Under half-to-even, 62.5 rounds to 62 and 63.5 to 64. A time with nothing after it still
    // gives its sample, because FeedAll calls Finish.
    const Case cases[] = {
        { "frame=  5 time=4.92 bitrate=1.2kbits/s", { 5 } },
        { "time=4.92 ", { 5 } },
        { "time=00:00:04.92", { 5 } },
        { "size=  1kB time=00:01:02.50 bitrate=", { 62 } }, // half to even
        { "time=00:01:03.50 ", { 64 } },
        { "time=12.5 ", { 12 } },
        { "time=13.5 ", { 14 } },
        { "time=0.00 ", {} },
        { "time=00:00:00.00 bitrate=", {} },
        { "time=-00:00:00.02 bitrate=", {} }, // before the start: nothing converted
        { "time=N/A bitrate=N/A", {} },
        { "time= abc", {} },
        { "time=  7.2 ", { 7 } },
        { "no progress here", {} },
        { "time=1.0 time=2.0 \rtime=3.0 ", { 1, 2, 3 } },
    };
    for (const Case &c : cases) {
        ConverterProgressParser p;
        EXPECT_EQ(FeedAll(p, { c.text }), c.samples) << c.text;
    }
}

TEST(ConverterProgress, PiecesSplitAnywhereGiveTheSameSamples)
{
    const std::string output
        = "Input #0, flv, from 'clip.flv':\n  Duration: 00:00:10.04, start: 0.000000\n"
          "frame=   50 fps=0.0 q=2.0 size=  10kB time=00:00:02.00 bitrate= 40.9kbits/s\r"
          "frame=  120 fps=0.0 q=2.0 size=  20kB time=00:00:04.96 bitrate= 40.9kbits/s\r"
          "frame=  250 fps=0.0 q=2.0 Lsize=  40kB time=00:00:10.00 bitrate= 40.9kbits/s\n";
    const std::vector<std::int32_t> expected = { 2, 5, 10 };
    // Every split of the output into two pieces must give the same samples 2, 5, 10 (4.96 rounds
    // to 5) and the 10-second duration, so a field cut across two pieces must not be lost.
    for (std::size_t cut = 1; cut < output.size(); ++cut) {
        ConverterProgressParser p;
        std::vector<std::int32_t> got = p.Feed(std::string_view(output).substr(0, cut));
        for (auto v : p.Feed(std::string_view(output).substr(cut)))
            got.push_back(v);
        for (auto v : p.Finish())
            got.push_back(v);
        ASSERT_EQ(got, expected) << "cut at " << cut;
        ASSERT_EQ(p.DurationSeconds(), 10) << "cut at " << cut;
    }
    // Byte by byte, with NULs sprinkled in.
    ConverterProgressParser p;
    std::vector<std::int32_t> got;
    for (char c : output) {
        const char two[2] = { c, '\0' };
        for (auto v : p.Feed(std::string_view(two, 2)))
            got.push_back(v);
    }
    for (auto v : p.Finish())
        got.push_back(v);
    EXPECT_EQ(got, expected);
}

TEST(ConverterProgress, CarryStaysSmallOnEndlessOutput)
{
    // 100000 bytes without any field, then a time= followed by 100000 digits, must not hold back
    // the next time= field, which yields 3 at once.
    ConverterProgressParser p;
    const std::string noise(100000, 'x');
    p.Feed(noise);
    p.Feed("time=");
    p.Feed(std::string(100000, '1')); // an absurd figure is not waited on forever
    EXPECT_EQ(p.Feed("time=3.0 "), (std::vector<std::int32_t> { 3 }));
}

TEST(ConverterProgress, RoundHalfEven)
{
    // Exact halves go to the even neighbour, also below zero: -1.5 gives -2.
    const std::pair<double, std::int64_t> cases[] = { { 0.5, 0 }, { 1.5, 2 }, { 2.5, 2 },
        { 4.92, 5 }, { 4.49, 4 }, { 205.0, 205 }, { -1.5, -2 } };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(RoundHalfEven(in), out) << in;
}

TEST(ConverterProgress, LastDiagnosticLineSkipsProgress)
{
    // LastLine starts empty and includes an unfinished last line. Pieces join across calls, "\r\n"
    // ends a line without leaving a carriage return, and a progress line ending in "\r" leaves the
    // earlier line in place.
    ConverterDiagnostics d;
    EXPECT_EQ(d.LastLine(), "");
    d.Feed("Input #0\nclip.flv: Invalid da");
    EXPECT_EQ(d.LastLine(), "clip.flv: Invalid da");
    d.Feed("ta found when processing input\r\n");
    EXPECT_EQ(d.LastLine(), "clip.flv: Invalid data found when processing input");
    d.Feed("frame= 1 time=00:00:01.00 bitrate=\r");
    EXPECT_EQ(d.LastLine(), "clip.flv: Invalid data found when processing input");
}

} // namespace
} // namespace rc
