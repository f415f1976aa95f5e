/*
 * Checks the bookkeeping for resuming a partial download. ResumeState keeps finished byte ranges
 * sorted and joined, and reports what is still missing. It writes its control-file text and reads
 * it back strictly. It also picks an If-Range validator and judges whether a server's range answer
 * belongs to the same file. Most tests start from one shared sample state; the last one drives
 * RangeSplitter with simulated connections and uses a second ResumeState as a ledger, so any byte
 * handed out twice shows up as a range that adds nothing.
 */
#include "download/ResumeState.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using rc::ByteRange;
using rc::RangeAnswer;
using rc::RangeSplitter;
using rc::ResumeState;
using rc::ResumeVerdict;

ResumeState Sample()
{
    ResumeState s;
    s.url = "http://h/a b.mp4?x=1";
    s.totalLength = 1000;
    s.etag = "\"5f-3e8\"";
    s.lastModified = "Sun, 13 Dec 2026 07:00:00 GMT";
    s.MarkDone(0, 100);
    s.MarkDone(500, 600);
    s.MarkDone(100, 150); // touches the first: merged
    return s;
}

TEST(ResumeState, RangesMergeAndTheRestIsMissing)
{
    const ResumeState s = Sample();
    // The 100-150 range joins 0-100 into 0-150, so 150 + 100 = 250 bytes are done and the holes up
    // to length 1000 are 150-500 and 600-1000.
    EXPECT_EQ(s.done, (std::vector<ByteRange> { { 0, 150 }, { 500, 600 } }));
    EXPECT_EQ(s.DoneBytes(), 250);
    EXPECT_EQ(s.Missing(), (std::vector<ByteRange> { { 150, 500 }, { 600, 1000 } }));
    EXPECT_FALSE(s.Complete());
    ResumeState all = s;
    // 120-1000 overlaps the first range and swallows the second, leaving one range 0-1000 that
    // equals the length.
    all.MarkDone(120, 1000);
    EXPECT_TRUE(all.Complete());
    EXPECT_TRUE(all.Missing().empty());
}

TEST(ResumeState, ControlFileTextRoundTripsAndDamagedOnesAreRefused)
{
    const ResumeState s = Sample();
    const auto back = ResumeState::Parse(s.Serialize());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->url, s.url);
    EXPECT_EQ(back->totalLength, s.totalLength);
    EXPECT_EQ(back->etag, s.etag);
    EXPECT_EQ(back->lastModified, s.lastModified);
    EXPECT_EQ(back->done, s.done);

    const std::string text = s.Serialize();
    // Each text must be refused as a whole: a missing or wrong header, a cut end mark, an
    // unparsable length, ranges past the length or reversed, no url, repeated fields, ranges
    // before the length, and unknown keys.
    const std::string damaged[] = {
        "",
        text.substr(0, text.size() - 4), // cut before its end mark
        "something else\n" + text,
        "reelcatch-part 1\nurl u\nlength x\nend\n",
        "reelcatch-part 1\nurl u\nlength 10\ndone 5-20\nend\n", // beyond the length
        "reelcatch-part 1\nurl u\nlength 10\ndone 8-3\nend\n",
        "reelcatch-part 1\nlength 10\nend\n", // no address
        // The program writes each line once and the length before the ranges.
        "reelcatch-part 1\nurl u\nlength 10\nlength 20\nend\n",
        "reelcatch-part 1\nurl u\nurl v\nlength 10\nend\n",
        "reelcatch-part 1\nurl u\ndone 0-5\nlength 10\nend\n",
        "reelcatch-part 1\nurl u\nlength 10\nsomething 1\nend\n",
    };
    for (const std::string &t : damaged)
        EXPECT_FALSE(ResumeState::Parse(t).has_value()) << t;
}

// Ranges in any order, overlapping or touching, come back joined.
TEST(ResumeState, ReadRangesAreSortedAndJoined)
{
    const auto s = ResumeState::Parse("reelcatch-part 1\nurl u\nlength 100\ndone 50-60\n"
                                      "done 0-10\ndone 5-20\ndone 20-30\ndone 55-70\n"
                                      "done 3-3\nend\n");
    ASSERT_TRUE(s.has_value());
    // Sorted by start, 0-10, 5-20 and 20-30 chain into 0-30, and 50-60 and 55-70 join into 50-70;
    // the empty 3-3 vanishes inside 0-30.
    EXPECT_EQ(s->done, (std::vector<ByteRange> { { 0, 30 }, { 50, 70 } }));
}

TEST(ResumeState, IfRangeUsesAStrongEtagElseTheDate)
{
    ResumeState s = Sample();
    EXPECT_EQ(rc::IfRangeValidator(s), s.etag);
    // A W/ prefix marks a weak tag, which is not used; the date is taken instead, and with no date
    // the validator is empty.
    s.etag = "W/\"weak\"";
    EXPECT_EQ(rc::IfRangeValidator(s), s.lastModified);
    s.lastModified.clear();
    EXPECT_EQ(rc::IfRangeValidator(s), "");
}

TEST(ResumeState, OnlyTheSameFileIsContinued)
{
    const ResumeState s = Sample();
    ResumeState bare = s; // a server that gives neither validator
    bare.etag.clear();
    bare.lastModified.clear();
    // Each row holds a label, the stored state, the answer (status, total length, etag and date in
    // the order the rows fill them) and the expected verdict. Only a 206 with the stored length
    // 1000 and no differing validator continues, and an echo with no validators still counts as
    // the same file.
    const struct
    {
        const char *what;
        const ResumeState &state;
        RangeAnswer answer;
        ResumeVerdict verdict;
    } rows[] = {
        { "same file", s, { 206, 1000, s.etag, s.lastModified }, ResumeVerdict::Continue },
        { "no validators echoed", s, { 206, 1000, "", "" }, ResumeVerdict::Continue },
        { "whole body instead", s, { 200, 1000, s.etag, s.lastModified }, ResumeVerdict::Restart },
        { "other length", s, { 206, 999, s.etag, s.lastModified }, ResumeVerdict::Restart },
        { "unknown length", s, { 206, -1, s.etag, s.lastModified }, ResumeVerdict::Restart },
        { "new etag", s, { 206, 1000, "\"other\"", s.lastModified }, ResumeVerdict::Restart },
        { "new date", s, { 206, 1000, s.etag, "Mon, 14 Dec 2026 07:00:00 GMT" },
            ResumeVerdict::Restart },
        { "no validators, same length", bare, { 206, 1000, "", "" }, ResumeVerdict::Continue },
        { "no validators, other length", bare, { 206, 1001, "", "" }, ResumeVerdict::Restart },
    };
    for (const auto &row : rows)
        EXPECT_EQ(rc::JudgeRangeAnswer(row.state, row.answer), row.verdict) << row.what;
}

// Connections of different speeds fetch until nothing is left: every byte is fetched
// exactly once, and the fast ones take over from the slow ones.
TEST(RangeSplitter, EveryByteOnceWhateverTheSpeeds)
{
    constexpr std::int64_t kMiB = 1 << 20;
    const struct
    {
        std::vector<ByteRange> missing;
        int connections;
        std::vector<std::int64_t> speeds; // bytes per step, by connection
    } rows[] = {
        { { { 0, 64 * kMiB } }, 4, { 1 * kMiB, 1 * kMiB, 1 * kMiB, 1 * kMiB } },
        { { { 0, 64 * kMiB } }, 4, { 4 * kMiB, 64 * 1024, 64 * 1024, 64 * 1024 } },
        { { { 5, 3 * kMiB }, { 10 * kMiB, 40 * kMiB + 3 } }, 3, { 700000, 90000, 3 * kMiB } },
        { { { 0, 100 } }, 4, { 7, 7, 7, 7 } },
    };
    for (const auto &row : rows) {
        RangeSplitter splitter(row.missing, row.connections);
        ResumeState covered;
        // The ledger's length is the end of the last missing range, for example 40 MiB + 3 in the
        // third row.
        covered.totalLength = row.missing.back().end;
        std::int64_t fetchedBytes = 0;
        std::vector<std::int64_t> byConnection(row.speeds.size());
        std::vector<bool> active(row.speeds.size(), true);
        // Each connection first takes a piece; one that gets nothing starts idle and is skipped.
        for (std::size_t id = 0; id < row.speeds.size(); ++id)
            active[id] = splitter.Take(static_cast<int>(id)).has_value();
        // The step limit only bounds a splitter that never runs dry; the loop normally leaves once
        // no connection is active.
        for (int step = 0; step < 100000; ++step) {
            bool any = false;
            for (std::size_t id = 0; id < row.speeds.size(); ++id) {
                if (!active[id])
                    continue;
                const auto *p = splitter.Current(static_cast<int>(id));
                ASSERT_NE(p, nullptr);
                // A connection fetches up to its speed each step but never past its piece's end,
                // so a 10-byte remainder at 7 bytes a step takes two steps: 7, then 3.
                const std::int64_t to = std::min(p->end, p->next + row.speeds[id]);
                const std::int64_t before = covered.DoneBytes();
                covered.MarkDone(p->next, to);
                // A byte already in the ledger would make the growth smaller than the fetched
                // span.
                EXPECT_EQ(covered.DoneBytes() - before, to - p->next) << "fetched twice";
                fetchedBytes += to - p->next;
                byConnection[id] += to - p->next;
                splitter.Advance(static_cast<int>(id), to);
                // When the piece is used up the connection asks for more; Take may give it work
                // from a slower connection and returns nothing once all is handed out.
                if (to == splitter.Current(static_cast<int>(id))->end)
                    active[id] = splitter.Take(static_cast<int>(id)).has_value();
                any = any || active[id];
            }
            if (!any)
                break;
        }
        std::int64_t wanted = 0;
        for (const ByteRange &r : row.missing)
            wanted += r.Size();
        // Equal totals plus the per-step overlap check mean each byte came exactly once, and the
        // ledger must match the missing ranges joined the same way.
        EXPECT_EQ(fetchedBytes, wanted);
        EXPECT_TRUE(splitter.AllDone());
        ResumeState expected;
        expected.totalLength = covered.totalLength;
        for (const ByteRange &r : row.missing)
            expected.MarkDone(r.begin, r.end);
        EXPECT_EQ(covered.done, expected.done);
        // Only the second row starts with a 4 MiB-per-step connection against three at 64 KiB; 48
        // MiB is three quarters of its 64 MiB.
        if (row.speeds[0] == 4 * kMiB) {
            // The fast one took over most of the work of the slow ones.
            EXPECT_GT(byConnection[0], 48 * kMiB);
        }
    }
}

} // namespace
