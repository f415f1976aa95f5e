/*
 * Checks four rules of the convert dialog: how a pipe-separated list of titles and patterns
 * becomes the file dialog's filter text, how an input is judged to be audio, how a byte count
 * becomes a megabyte text, and how a time report becomes a percent text. Each test runs a table of
 * inputs against the expected output and streams the input into the failure message.
 */
#include "jobs/ConvertDialogRules.h"
#include "jobs/JobRules.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace rc::jobs {
namespace {

TEST(ConvertDialogRules, FileDialogFilterKeepsEveryPatternInOrder)
{
    // The duplicate *.mp3 stays and the patterns keep their given order.
    EXPECT_EQ(FileDialogFilter(kConvertInputFilter),
        "ALL Files (*.flv *.f4v *.iflv *.wmv *.asf *.3gp *.3g2 *.mp4 *.m4v *.rm *.rmvb *.mov "
        "*.avi *.mpg *.mpeg *.mp3 *.wma *.mp3 *.wav)");
    struct Case
    {
        const char *pipe;
        const char *dialog;
    };
    // Empty patterns between semicolons are dropped, a title with no patterns yields no section,
    // and sections are joined by ";;".
    const Case cases[] = {
        { "Video|*.flv;*.mp4|Audio|*.mp3", "Video (*.flv *.mp4);;Audio (*.mp3)" },
        { "Video|*.flv;;*.mp4;", "Video (*.flv *.mp4)" },
        { "Nothing||Video|*.flv", "Video (*.flv)" },
        { "Lonely title", "" },
        { "", "" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(FileDialogFilter(c.pipe), c.dialog) << c.pipe;
}

TEST(ConvertDialogRules, AudioInputByItsLastFourCharacters)
{
    struct Case
    {
        const char *path;
        bool audio;
    };
    // The last four characters are compared without regard to case, so "mp3" (three characters)
    // fails while ".mp3" passes.
    const Case cases[] = {
        { "/music/song.mp3", true },
        { "/music/SONG.MP3", true },
        { "/music/talk.WmA", true },
        { "/video/clip.flv", false },
        { "/music/song.mp3.flv", false },
        { "/music/song.mp4", false },
        { "mp3", false },
        { ".mp3", true },
        { "", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsAudioInput(c.path), c.audio) << c.path;
}

TEST(ConvertDialogRules, InputSizeIsWholeMegabytesHalfToEven)
{
    constexpr std::int64_t MiB = 1024 * 1024;
    struct Case
    {
        std::int64_t bytes;
        const char *text;
    };
    // 5 * MiB / 2 is 2621440 bytes, exactly 2.5 MB, which rounds to 2. 7 * MiB / 2 is exactly 3.5,
    // which rounds to 4.
    const Case cases[] = {
        { 1536000, "1.00MB" }, // 1.46
        { 2700000, "3.00MB" }, // 2.57
        { 13212058, "13.00MB" }, // 12.6
        { 5 * MiB / 2, "2.00MB" }, // 2.5: the even neighbour
        { 7 * MiB / 2, "4.00MB" }, // 3.5: the even neighbour
        { 0, "0.00MB" }, { 3 * MiB * 1024 * 1024, "3145728.00MB" }, // 3 TiB: 64-bit amounts
    };
    for (const Case &c : cases)
        EXPECT_EQ(InputSizeText(c.bytes), c.text) << c.bytes;
}

TEST(ConvertDialogRules, PercentOfTheDurationOrOfTwoMinutes)
{
    struct Case
    {
        std::int32_t gross;
        std::int32_t current;
        const char *text;
    };
    // A gross of zero or less stands for 120 seconds, so 60 / 120 gives 50%. The result is clamped
    // to 0..100.
    const Case cases[] = {
        { 0, 1, "1%" }, // the first report of every conversion
        { 0, 60, "50%" }, // no duration reported: two minutes
        { 0, 500, "100%" },
        { 100, 45, "45%" },
        { 200, 1, "1%" }, // 0.5 %: a half goes up
        { 300, 1, "0%" },
        { 10, 25, "100%" }, // never beyond the whole
        { 10, -3, "0%" },
        { -5, 60, "50%" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(ConvertPercentText(c.gross, c.current), c.text) << c.gross << " " << c.current;
}

} // namespace
} // namespace rc::jobs
