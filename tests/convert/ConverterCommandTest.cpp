/*
 * Checks how converter settings become ffmpeg option text, a full command line and an argument
 * vector. ProfileSettings applies a named profile to fresh settings, and the tests compare exact
 * strings. So the fixed order of the options and the blank after each one are part of what is
 * checked.
 */
#include "convert/ConverterCommand.h"

#include <gtest/gtest.h>

namespace rc {
namespace {

// A missing profile is recorded as a failure but still returns empty settings, so the calling test
// goes on.
ConverterSettings ProfileSettings(const char *name)
{
    ConverterSettings s;
    const ConversionProfile *p = FindConversionProfile(name);
    EXPECT_NE(p, nullptr) << name;
    if (p)
        p->ApplyTo(s);
    return s;
}

TEST(ConverterCommand, OptionTextOfProfilesOnAFreshObject)
{
    struct Case
    {
        const char *profile;
        const char *text;
    };
    // Every expected text begins with "-y" because OverWrite is passed as true, and ends in a
    // blank. Options a profile leaves unset do not appear at all.
    const Case cases[] = {
        { "WMV - Windows Media Video (*.wmv)",
            "-y -b 768k -r 29.97 -vcodec wmv2 -acodec wmav2 -ab 128k -ar 44100 -ac 2 " },
        { "Mobile Phone 3GP Video (*.3gp)",
            "-y -b 384k -r 15 -s 176x144 -vcodec h263 -acodec libamr_nb -ab 12200 -ar 8000 -ac "
            "1 " },
        { "WAV - Waveform Audio (*.wav)", "-y -f wav -acodec pcm_s16le -ab 1411 -ar 44100 -ac 2 " },
        { "AVI - DivX Video (*.avi)",
            "-y -b 768k -r 29.97 -vcodec mpeg4 -vtag divx -acodec libmp3lame -ab 128k -ar 44100 "
            "-ac 2 " },
        { "PSP H.264/AVC Video (*.mp4)",
            "-y -b 1000k -r 29.97 -s 368x208 -vcodec libx264 -g 250 -qscale 25 -maxrate 1500k "
            "-acodec libfaac -ab 128k -ar 44100 -ac 2 " },
        { "AVI - XviD Video (*.avi)",
            "-y -b 768k -r 29.97 -vcodec libxvid -aspect 16:9 -acodec libmp3lame -ab 128k -ar "
            "44100 "
            "-ac 2 " },
    };
    for (const Case &c : cases)
        EXPECT_EQ(ConverterOptionText(ProfileSettings(c.profile), true), c.text) << c.profile;
}

TEST(ConverterCommand, EveryPieceInItsPlace)
{
    using S = ConverterSetting;
    // Each setting gets its own marker value, so the expected text shows the place of every
    // option; for example, -target T comes after -f F and just before -bufsize BS.
    ConverterSettings s;
    const std::pair<S, const char *> all[] = {
        { S::TargetFormat, "T" },
        { S::ForceFormat, "F" },
        { S::VideoCodec, "VC" },
        { S::VideoBitrate, "VB" },
        { S::VideoFrameRate, "VR" },
        { S::VideoSize, "VS" },
        { S::VideoAspectRatio, "VA" },
        { S::VideoFourCCTag, "VT" },
        { S::MaxVideoBitrate, "MX" },
        { S::VideoBitrateTolerance, "BT" },
        { S::RateControlBuffer, "BS" },
        { S::GroupOfPictureSize, "G" },
        { S::VideoQuantiserScale, "Q" },
        { S::AudioCodec, "AC" },
        { S::AudioBitrate, "AB" },
        { S::AudioSamples, "AR" },
        { S::AudioChannels, "CH" },
        { S::AudioFourCCTag, "AT" },
    };
    for (const auto &[key, value] : all)
        s[key] = value;
    s.SameQuality = true;
    s.DeInterlace = true;
    EXPECT_EQ(ConverterOptionText(s, true),
        "-y -b VB -r VR -s VS -vcodec VC -vtag VT -aspect VA -bt BT -f F -target T "
        "-bufsize BS -g G -qscale Q -maxrate MX -deinterlace -sameq -acodec AC -atag AT "
        "-ab AB -ar AR -ac CH ");
    // Without OverWrite there is no -y; with nothing set there is nothing at all.
    EXPECT_EQ(ConverterOptionText(ConverterSettings {}, false), "");
    EXPECT_EQ(ConverterOptionText(ConverterSettings {}, true), "-y ");
}

TEST(ConverterCommand, SwitchesSitBetweenMaxRateAndAudioCodec)
{
    // -deinterlace and -sameq each sit right after -maxrate and before -acodec, whichever one is
    // set.
    ConverterSettings s;
    s[ConverterSetting::MaxVideoBitrate] = "1500k";
    s[ConverterSetting::AudioCodec] = "mp2";
    s.DeInterlace = true;
    EXPECT_EQ(ConverterOptionText(s, true), "-y -maxrate 1500k -deinterlace -acodec mp2 ");
    s.DeInterlace = false;
    s.SameQuality = true;
    EXPECT_EQ(ConverterOptionText(s, true), "-y -maxrate 1500k -sameq -acodec mp2 ");
}

TEST(ConverterCommand, CommandLineText)
{
    // The command line text puts quotes around the input and output paths and inserts the option
    // text between them exactly as given.
    EXPECT_EQ(ConverterCommandLine("/opt/rc/avformat.dll", "/home/u/My Videos/clip.flv", "-y ",
                  "/home/u/out/clip(1).mp4"),
        "/opt/rc/avformat.dll -i \"/home/u/My Videos/clip.flv\" -y \"/home/u/out/clip(1).mp4\"");
    // An unavailable short form leaves its place empty.
    EXPECT_EQ(ConverterCommandLine("", "", "-y ", ""), " -i \"\" -y \"\"");
}

TEST(ConverterCommand, ArgumentVectorSplitsValuesButNeverPaths)
{
    ConverterSettings s = ProfileSettings("AVI - DivX Video (*.avi)");
    // Setting values are split on blanks into separate arguments, while the input and output paths
    // stay whole even with spaces in them. The input follows -i at the front and the output comes
    // last.
    const auto args = ConverterArguments(s, true, "/in dir/a b.flv", "/out dir/a b(1).avi");
    const std::vector<std::string> expected = { "-i", "/in dir/a b.flv", "-y", "-b", "768k", "-r",
        "29.97", "-vcodec", "mpeg4", "-vtag", "divx", "-acodec", "libmp3lame", "-ab", "128k", "-ar",
        "44100", "-ac", "2", "/out dir/a b(1).avi" };
    EXPECT_EQ(args, expected);

    // A value stays one argument whatever characters it holds besides blanks: no quoting,
    // globbing or variable expansion happens anywhere.
    ConverterSettings odd;
    odd[ConverterSetting::VideoSize] = "$(touch_x);*|`id`";
    // Paths are never read as options: an input named "-i" and an output holding quote characters
    // pass through unchanged.
    const auto oddArgs = ConverterArguments(odd, false, "-i", "\"q\"");
    EXPECT_EQ(
        oddArgs, (std::vector<std::string> { "-i", "-i", "-s", "$(touch_x);*|`id`", "\"q\"" }));
}

TEST(ConverterCommand, SplitValueWords)
{
    // Both spaces and tabs separate words, empty words are dropped, and an empty value gives no
    // argument.
    EXPECT_EQ(SplitValueWords("mpeg4 -vtag divx"),
        (std::vector<std::string> { "mpeg4", "-vtag", "divx" }));
    EXPECT_EQ(SplitValueWords("  a \t b  "), (std::vector<std::string> { "a", "b" }));
    EXPECT_TRUE(SplitValueWords("").empty());
}

} // namespace
} // namespace rc
