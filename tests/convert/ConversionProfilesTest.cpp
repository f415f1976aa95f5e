/*
 * Checks the conversion profile table: FormatList with its 26 entries and three separators, the
 * audio list taken from its tail, the names that resolve only by exact match, the values each
 * profile writes into ConverterSettings, and the Custom Format profile built from panel values.
 * The lookups go through FindConversionProfile. ApplyTo writes a profile's values into a settings
 * object and keeps what the profile does not name, which the apply tests rely on. The Custom*
 * functions supply the lists the panel's boxes offer, and their sizes are checked here.
 */
#include "convert/ConversionProfiles.h"

#include <gtest/gtest.h>

#include <set>

namespace rc {
namespace {

TEST(ConversionProfiles, FormatListHasItsEntriesAndSeparatorsInOrder)
{
    const auto &list = FormatList();
    // Separators sit at indexes 0, 10 and 21. Each is exactly 49 characters long and resolves to
    // no profile.
    ASSERT_EQ(list.size(), 26u);
    EXPECT_EQ(list[0], "-----------------General Video-------------------");
    EXPECT_EQ(list[10], "-----------------Portable Devices----------------");
    EXPECT_EQ(list[21], "-----------------General Audio-------------------");
    for (std::size_t i : { 0u, 10u, 21u }) {
        EXPECT_EQ(list[i].size(), 49u) << i;
        EXPECT_TRUE(IsFormatListSeparator(list[i])) << i;
        EXPECT_EQ(FindConversionProfile(list[i]), nullptr) << "separator names no profile: " << i;
    }
    EXPECT_EQ(list[1], "WMV - Windows Media Video (*.wmv)");
    EXPECT_EQ(list[15], "Mobile Phone 3GP Video (*.3gp)");
    EXPECT_EQ(list[20], "Zune WMV Windows Media Video (*.wmv)");
    EXPECT_EQ(list[25], "AC3 - Dolby Digital AC-3 (*.ac3)");
    // Every other entry is a profile.
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Every entry other than the three separators must resolve to a profile.
        if (i != 0 && i != 10 && i != 21) {
            EXPECT_NE(FindConversionProfile(list[i]), nullptr) << list[i];
        }
    }
}

TEST(ConversionProfiles, AudioListIsTheLastFourFormatEntries)
{
    // Entries 22 to 25, the four after the General Audio separator, form the audio list.
    const std::vector<std::string> expected(FormatList().begin() + 22, FormatList().end());
    EXPECT_EQ(AudioFormatList(), expected);
}

TEST(ConversionProfiles, NamesOutsideTheFormatList)
{
    // Some profiles can be found by name but are not in FormatList. Their names must stay exactly
    // as written, including a double blank in one and no blank before the bracket in another.
    const std::set<std::string> inList(FormatList().begin(), FormatList().end());
    std::set<std::string> extra;
    for (const auto &p : NamedConversionProfiles())
        if (!inList.count(p.name))
            extra.insert(p.name);
    const std::set<std::string> expected = {
        "H.264 AVC Video (*.mp4)",
        "HD H.264/MPEG-4 AVC Video 1920x1080 (*.mp4)",
        "iPad H.264/AVC Video 640x480 (*.mp4)",
        "iPod H.264/AVC Video  320x240 (*.mp4)",
        "iPod Touch H.264/AVC Video 480x320 (*.mp4)",
        "iPhone H.264/AVC Video 480x320 (*.mp4)",
        "PSP H.264/AVC Video (*.mp4)",
        "Zune H.264/AVC Video(*.mp4)",
        "Mobile Phone 3GP Video Standard (*.3gp)",
    };
    EXPECT_EQ(extra, expected);
    // 32 profiles in all: the 23 non-separator list entries plus these 9 extra names.
    EXPECT_EQ(NamedConversionProfiles().size(), 31u + 1u);
}

TEST(ConversionProfiles, NamesMatchOnlyExactly)
{
    struct Case
    {
        const char *name;
        bool matches;
    };
    // Matching is exact and case-sensitive. One blank more or less, a trailing blank, or a
    // lower-case spelling all miss, and Custom Format is not in the table.
    const Case cases[] = {
        { "iPod H.264/AVC Video  320x240 (*.mp4)", true },
        { "iPod H.264/AVC Video 320x240 (*.mp4)", false }, // one blank only
        { "Zune H.264/AVC Video(*.mp4)", true },
        { "Zune H.264/AVC Video (*.mp4)", false },
        { "wmv - windows media video (*.wmv)", false },
        { "WMV - Windows Media Video (*.wmv) ", false },
        { "", false },
        { "Custom Format", false }, // built from the panel, not the table
        { "-----------------General Audio-------------------", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(FindConversionProfile(c.name) != nullptr, c.matches) << '"' << c.name << '"';
}

TEST(ConversionProfiles, ValuesOfTheTable)
{
    using S = ConverterSetting;
    struct Case
    {
        const char *name;
        const char *ext;
        std::vector<std::pair<S, const char *>> values;
    };
    // Values are stored as command-line text: suffixes such as k are kept, and an extra option
    // such as -vtag sits inside the codec value.
    const Case cases[] = {
        { "MOV - QuickTime Video (*.mov)", ".mov",
            { { S::VideoCodec, "mpeg4" }, { S::VideoFrameRate, "29.92" },
                { S::AudioCodec, "libfaac" } } },
        { "AVI - DivX Video (*.avi)", ".avi", { { S::VideoCodec, "mpeg4 -vtag divx" } } },
        { "PSP H.264/AVC Video (*.mp4)", ".mp4",
            { { S::VideoSize, "368x208" }, { S::VideoBitrate, "1000k" },
                { S::MaxVideoBitrate, "1500k" }, { S::GroupOfPictureSize, "250" },
                { S::VideoQuantiserScale, "25" } } },
        { "AAC - Advanced Audio Coding (*.aac)", ".aac",
            { { S::ForceFormat, "aac" }, { S::AudioSamples, "48000" }, { S::VideoCodec, "" } } },
        { "FLV - Flash Video (*.flv)", ".flv",
            { { S::VideoBitrate, "512k" }, { S::AudioBitrate, "64k" },
                { S::AudioSamples, "22050" } } },
    };
    for (const Case &c : cases) {
        const ConversionProfile *p = FindConversionProfile(c.name);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->extension, c.ext) << c.name;
        ConverterSettings s;
        p->ApplyTo(s);
        for (const auto &[key, value] : c.values)
            EXPECT_EQ(s[key], value) << c.name << " setting " << static_cast<int>(key);
    }
    // No named profile sets these, nor switches anything on.
    for (const auto &p : NamedConversionProfiles()) {
        ConverterSettings s;
        p.ApplyTo(s);
        for (S key : { S::TargetFormat, S::VideoFourCCTag, S::VideoBitrateTolerance,
                 S::RateControlBuffer, S::AudioFourCCTag })
            EXPECT_TRUE(s[key].empty()) << p.name;
        EXPECT_FALSE(s.SameQuality) << p.name;
        EXPECT_FALSE(s.DeInterlace) << p.name;
    }
}

TEST(ConversionProfiles, ApplyingKeepsWhatTheProfileDoesNotName)
{
    ConverterSettings s;
    s[ConverterSetting::VideoCodec] = "kept";
    s[ConverterSetting::AudioCodec] = "replaced";
    s.DeInterlace = true;
    // The MP3 profile replaces AudioCodec with libmp3lame but names no video codec, so the earlier
    // VideoCodec value and DeInterlace both remain.
    FindConversionProfile("MP3 - MPEG Layer-3 Audio (*.mp3)")->ApplyTo(s);
    EXPECT_EQ(s[ConverterSetting::VideoCodec], "kept");
    EXPECT_EQ(s[ConverterSetting::AudioCodec], "libmp3lame");
    EXPECT_TRUE(s.DeInterlace);
}

TEST(ConversionProfiles, CustomFormatTakesThePanelButNotItsAudioCodec)
{
    ConverterSettings s;
    s[ConverterSetting::AudioCodec] = "earlier";
    CustomFormatValues panel;
    panel.extension = ".avi";
    panel.size = "320x240";
    panel.frameRate = "25";
    panel.bitrate = "768";
    panel.codec = "mpeg4";
    panel.bitrateA = "128";
    panel.samplesA = "44100";
    // With mono unset, the profile writes 2 channels. It never writes the audio codec, so the
    // earlier value stays.
    const ConversionProfile stereo = CustomFormatProfile(panel);
    EXPECT_EQ(stereo.name, "Custom Format");
    EXPECT_EQ(stereo.extension, ".avi");
    stereo.ApplyTo(s);
    EXPECT_EQ(s[ConverterSetting::VideoSize], "320x240");
    EXPECT_EQ(s[ConverterSetting::VideoFrameRate], "25");
    EXPECT_EQ(s[ConverterSetting::VideoBitrate], "768");
    EXPECT_EQ(s[ConverterSetting::VideoCodec], "mpeg4");
    EXPECT_EQ(s[ConverterSetting::AudioChannels], "2");
    EXPECT_EQ(s[ConverterSetting::AudioBitrate], "128");
    EXPECT_EQ(s[ConverterSetting::AudioSamples], "44100");
    EXPECT_EQ(s[ConverterSetting::AudioCodec], "earlier");
    EXPECT_FALSE(s.SameQuality);

    // Unticked boxes leave the switches as they are; ticked ones switch them on.
    s.DeInterlace = true;
    panel.mono = true;
    panel.sameQuality = true;
    CustomFormatProfile(panel).ApplyTo(s);
    EXPECT_EQ(s[ConverterSetting::AudioChannels], "1");
    EXPECT_TRUE(s.SameQuality);
    EXPECT_TRUE(s.DeInterlace);
}

TEST(ConversionProfiles, CustomPanelLists)
{
    EXPECT_EQ(CustomVideoBitrates(),
        (std::vector<std::string> { "216", "360", "512", "768", "1000", "1200", "1500" }));
    EXPECT_EQ(CustomFrameRates(), (std::vector<std::string> { "30", "29.97", "25", "24", "11" }));
    // For the longer lists only the size and the end entries are checked.
    EXPECT_EQ(CustomSizes().size(), 10u);
    EXPECT_EQ(CustomSizes().back(), "1408x1152");
    EXPECT_EQ(CustomAudioBitrates().size(), 8u);
    EXPECT_EQ(
        CustomSampleRates(), (std::vector<std::string> { "8000", "22050", "44100", "48000" }));
    EXPECT_EQ(CustomVideoCodecs().size(), 72u);
    EXPECT_EQ(CustomVideoCodecs().front(), "4xm");
    EXPECT_EQ(CustomVideoCodecs().back(), "pbm");
    EXPECT_EQ(CustomAudioCodecs().size(), 46u);
    EXPECT_EQ(CustomAudioCodecs()[3], "amr_nb");
    EXPECT_EQ(CustomAudioCodecs().back(), "flac");
    EXPECT_EQ(CustomExtensions().size(), 40u);
    EXPECT_EQ(CustomExtensions()[10], ".dvr-ms");
    EXPECT_EQ(CustomExtensions().back(), ".wms");
    // No list holds a duplicate (a slip when copying a long list shows up as one).
    for (const auto *list : { &CustomVideoCodecs(), &CustomAudioCodecs(), &CustomExtensions() })
        EXPECT_EQ(std::set<std::string>(list->begin(), list->end()).size(), list->size());
}

} // namespace
} // namespace rc
