/*
 * Checks the parsing of rtmpdump's console output. ParseRtmpChunk reads one chunk's last kilobyte
 * figure and any completion line. RtmpOutputParser does the same across reads and also keeps the
 * latest ERROR: line. The decimal helpers turn kilobyte text into ten-thousandths of a kilobyte,
 * then into whole bytes, so 1234.567 kB is held as 12345670.
 */
#include "download/RtmpProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A figure counts only after a carriage return and before the last " kB", matched in any case; the
// completion text is also matched in any case, and unparsable text yields 0.
TEST(RtmpProgress, ChunksGiveTheirAmountAndCompletion)
{
    const struct
    {
        std::string chunk;
        std::int64_t tenThousandths;
        bool completed;
    } rows[] = {
        { "\r1234.567 kB / 12.34 sec (5.6%)", 12345670, false },
        { "\r10.000 kB / 1.00 sec\r20.500 KB / 2.00 sec", 205000, false }, // the later line
        { "\r99.000 kB / 9.99 sec (100.0%)\nDownload complete\n", 990000,
            true }, // line then completion
        { "\nDownload complete\n", 0, true },
        { "DOWNLOAD COMPLETE", 0, true },
        { "1234.567 kB / 12.34 sec", 0, false }, // no carriage return before the figure
        { "\rabc kB / 1 sec", 0, false }, // not a number
        { "\r kB", 0, false },
        { "", 0, false },
        { "RTMPDump v2.4\n(c) 2010 Andrej Stepanchuk, Howard Chu, The Flvstreamer Team; license: "
          "GPL\n",
            0, false },
        { "\r  7.25 kb", 72500, false }, // blanks around the figure
        { "\r1.00001 kB", 10000, false }, // fifth decimal rounds half to even
        { "\r1.00015 kB", 10002, false },
        { "\r1.00025 kB", 10002, false },
        { "\r5 kB\r6 sec only", 50000, false }, // the last " kb" decides, not the last \r
        { "\r3.5 kB / 0.1 sec\r", 35000, false },
    };
    for (const auto &row : rows) {
        // Rounding example: 1.00015 is 10001.5 ten-thousandths and goes to the even 10002, while
        // 1.00025, at 10002.5, also goes to 10002.
        const rc::RtmpChunk parsed = rc::ParseRtmpChunk(row.chunk);
        EXPECT_EQ(parsed.kiloTenThousandths, row.tenThousandths) << row.chunk;
        EXPECT_EQ(parsed.completed, row.completed) << row.chunk;
    }
}

TEST(RtmpProgress, CompletionCutByTheReadIsStillSeen)
{
    const struct
    {
        std::vector<std::string> chunks;
        std::vector<bool> completed;
    } rows[] = {
        { { "\r164.856 kB / 3.00 sec\nDownload comp", "lete\n", "" }, { false, true, false } },
        { { "x\nD", "ownload", " complete", "" }, { false, false, true, false } },
        { { "Download complete", "\r1 kB", "" }, { true, false, false } }, // counted once
        { { "Download complete", "Download complete" }, { true, true } },
        { { "download", " incomplete" }, { false, false } },
    };
    // The parser carries the end of the previous read, so a completion split across reads is
    // reported once, on the read that finishes it. A second full completion is reported again, and
    // "download incomplete" never matches.
    for (const auto &row : rows) {
        rc::RtmpOutputParser parser;
        for (std::size_t i = 0; i < row.chunks.size(); ++i)
            EXPECT_EQ(parser.Feed(row.chunks[i]).completed, row.completed[i])
                << row.chunks[0] << " #" << i;
    }
    // Amounts stay per chunk: a figure cut by the read counts as 0.
    rc::RtmpOutputParser parser;
    // Neither half of a figure split by the read is reported; only a figure that is whole within
    // one read counts.
    EXPECT_EQ(parser.Feed("\r164.8").kiloTenThousandths, 0);
    EXPECT_EQ(parser.Feed("56 kB / 3.00 sec").kiloTenThousandths, 0);
    EXPECT_EQ(parser.Feed("\r2 kB").kiloTenThousandths, 20000);
}

TEST(RtmpProgress, TheLatestErrorLineIsKeptAcrossReads)
{
    const struct
    {
        std::vector<std::string> chunks;
        std::string lastError;
    } rows[] = {
        { { "RTMPDump v2.4\n", "ERROR: Problem accessing the DNS. (addr: x)\n" },
            "Problem accessing the DNS. (addr: x)" },
        { { "ERROR: Closing conn", "ection: NetStream.Play.StreamNotFound\n", "" },
            "Closing connection: NetStream.Play.StreamNotFound" },
        { { "ERROR: first\nERROR: second\n", "\r10.000 kB / 1.00 sec" }, "second" },
        { { "\r1 kB\rERROR:  Download: Failed writing, exiting!  " },
            "Download: Failed writing, exiting!" }, // pending line, trimmed
        { { "WARNING: something\n", "Download may be incomplete\n" }, "" },
        { { "xERROR: not at the start\n", "ERROR:\n" }, "" },
    };
    // LastError holds the trimmed text after an ERROR: that starts a line, from the latest such
    // line, even one still waiting for its newline. An ERROR: with no text or not at a line start
    // is ignored, and Reset empties it.
    for (const auto &row : rows) {
        rc::RtmpOutputParser parser;
        for (const std::string &chunk : row.chunks)
            parser.Feed(chunk);
        EXPECT_EQ(parser.LastError(), row.lastError) << row.chunks[0];
        parser.Reset();
        EXPECT_EQ(parser.LastError(), "");
    }
}

TEST(RtmpProgress, DecimalTextIsStrict)
{
    std::int64_t value = -1;
    // Only an optional minus, digits and one point are accepted; a missing integer part is
    // allowed, so .5 gives 5000.
    for (const char *bad : { "", " ", ".", "1.2.3", "1e3", "0x10", "12a", "- 1", "1,5" })
        EXPECT_FALSE(rc::ParseDecimalTenThousandths(bad, value)) << bad;
    ASSERT_TRUE(rc::ParseDecimalTenThousandths(".5", value));
    EXPECT_EQ(value, 5000);
    ASSERT_TRUE(rc::ParseDecimalTenThousandths("-2.25", value));
    EXPECT_EQ(value, -22500);
    // A value too large for the scaled integer is refused rather than wrapped.
    EXPECT_FALSE(rc::ParseDecimalTenThousandths("99999999999999999999", value));
}

TEST(RtmpProgress, AmountsWhoseBytesWouldOverflowAreRefused)
{
    std::int64_t value = -1;
    // 100000000000 kB is accepted and becomes 102400000000000 bytes at 1024 each; each larger
    // amount in the rows below is refused.
    ASSERT_TRUE(rc::ParseDecimalTenThousandths("100000000000", value));
    EXPECT_EQ(rc::KiloTenThousandthsToBytes(value), INT64_C(102400000000000));
    for (const char *big : { "100000000001", "900000000000000", "1000000000000.5" })
        EXPECT_FALSE(rc::ParseDecimalTenThousandths(big, value)) << big;
}

TEST(RtmpProgress, KilobytesBecomeWholeBytes)
{
    const struct
    {
        std::int64_t tenThousandths;
        std::int64_t bytes;
    } rows[] = { { 15000, 1536 }, { 12345670, 1264196 }, { 0, 0 }, { 1, 0 }, { 625, 64 },
        { 10000, 1024 } };
    // Bytes are kilobytes times 1024, rounded down: 15000 is 1.5 kB = 1536, 12345670 gives
    // 1264196.6 and so 1264196, and 625 is 0.0625 kB = exactly 64.
    for (const auto &row : rows)
        EXPECT_EQ(rc::KiloTenThousandthsToBytes(row.tenThousandths), row.bytes)
            << row.tenThousandths;
}

} // namespace
