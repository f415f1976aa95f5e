#include "download/DownloadSpeed.h"
#include "support/CQueueCurrency.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(DownloadSpeed, RoundsHalfToEvenAndKeepsThePreviousWithoutTime)
{
    const struct
    {
        std::int64_t bytes, ms;
        std::int32_t previous, expected;
    } rows[] = {
        { 5, 2, 0, 2 }, // 2.5 -> 2
        { 7, 2, 0, 4 }, // 3.5 -> 4
        { 10, 4, 0, 2 }, // 2.5 -> 2
        { 11, 4, 0, 3 }, // 2.75 -> 3
        { 9, 4, 0, 2 }, // 2.25 -> 2
        { 1, 3, 0, 0 },
        { 0, 10, 9, 0 },
        { 1000, 0, 42, 42 }, // no millisecond has passed
        { 1000, -5, 42, 42 },
        { std::numeric_limits<std::int64_t>::max() / 2, 1, 0,
            std::numeric_limits<std::int32_t>::max() },
    };
    for (const auto &row : rows)
        EXPECT_EQ(rc::SpeedBytesPerMs(row.bytes, row.ms, row.previous), row.expected)
            << row.bytes << "/" << row.ms;
}

TEST(DownloadSpeed, RtmpAmountsCountTheFractionOfAByte)
{
    // 1.5 kB = 1536 bytes over 512 ms = 3; 2.5 kB = 2560 bytes over 1024 ms = 2.5 -> 2
    EXPECT_EQ(rc::SpeedFromKiloTenThousandths(15000, 512, 0), 3);
    EXPECT_EQ(rc::SpeedFromKiloTenThousandths(25000, 1024, 0), 2);
    // 0.0005 kB = 0.512 bytes over 1 ms rounds to 1 (a product of 0 without the fraction would give
    // 0)
    EXPECT_EQ(rc::SpeedFromKiloTenThousandths(5, 1, 0), 1);
    EXPECT_EQ(rc::SpeedFromKiloTenThousandths(15000, 0, 7), 7);
}

TEST(CQueueCurrency, KeepsTheLatestValuesAndReadsThemInTurn)
{
    rc::ManualClock clock;
    rc::CQueueCurrency queue(clock);
    EXPECT_EQ(queue.Peek(0), 0) << "before Create";
    EXPECT_EQ(queue.Count(), 0);
    queue.Create(3);
    EXPECT_EQ(queue.Count(), 3);
    for (std::int64_t v : { 10, 20, 30, 40 }) {
        clock.AdvanceMs(1000);
        queue.Push(v);
    }
    EXPECT_EQ(queue.Peek(1), 20);
    EXPECT_EQ(queue.Peek(2), 30);
    EXPECT_EQ(queue.Peek(3), 40);
    EXPECT_EQ(queue.Peek(4), 0);

    // Stamps: pushes stamp slot 3 only (at 1000, 2000, 3000, 4000), so slots 1 and 2 are 0.
    clock.SetNowMs(5000);
    EXPECT_EQ(queue.Peek(0), 20);
    EXPECT_EQ(queue.ElapsedTime(), 5000);
    EXPECT_EQ(queue.Peek(0), 30);
    EXPECT_EQ(queue.ElapsedTime(), 5000);
    EXPECT_EQ(queue.Peek(0), 40);
    EXPECT_EQ(queue.ElapsedTime(), 1000);
    // The cursor wraps to slot 1, whose stamp the first cyclic read set.
    clock.AdvanceMs(250);
    EXPECT_EQ(queue.Peek(0), 20);
    EXPECT_EQ(queue.ElapsedTime(), 250);

    queue.Create(2);
    EXPECT_EQ(queue.Peek(1), 0);
    EXPECT_EQ(queue.Peek(0), 0);
    EXPECT_EQ(queue.ElapsedTime(), 5250);
}

} // namespace
