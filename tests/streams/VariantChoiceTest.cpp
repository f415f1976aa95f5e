/*
 * Tests the choice rules for streams: which HLS variant and audio rendition to play, which DASH
 * video and audio representation to pick, and how a variant's quality is shown as text. Each test
 * is a table of rows checked in a loop, with the row's name or text as the failure message. The
 * rows pin the order of the rules: resolution ranks before bandwidth, I-frame-only entries are
 * never chosen, and the first of equal entries wins.
 */
#include "streams/VariantChoice.h"

#include <gtest/gtest.h>

namespace rc::streams {
namespace {

// Sets only the fields the choice reads; the rest of the Variant keeps its defaults.
Variant Make(int width, int height, std::int64_t bandwidth, bool iframeOnly = false)
{
    Variant variant;
    variant.width = width;
    variant.height = height;
    variant.bandwidth = bandwidth;
    variant.iframeOnly = iframeOnly;
    return variant;
}

// In the first row, index 1 has the biggest picture but is I-frame only, so it is skipped. Index 3
// has the highest bandwidth but the smallest picture. That leaves 1280x720 at index 2 ahead of
// 640x360.
TEST(VariantChoice, HighestResolutionThenBandwidthNeverIFrameOnly)
{
    const struct
    {
        const char *name;
        std::vector<Variant> variants;
        std::optional<std::size_t> chosen;
    } rows[] = {
        { "three variants and a bigger I-frame playlist",
            { Make(640, 360, 800'000), Make(1920, 1080, 90'000, true), Make(1280, 720, 2'400'000),
                Make(320, 180, 4'000'000) },
            2 },
        { "equal pictures: the higher bandwidth",
            { Make(1280, 720, 2'000'000), Make(1280, 720, 3'000'000), Make(1280, 720, 2'500'000) },
            1 },
        { "equals: the first listed", { Make(1280, 720, 1), Make(1280, 720, 1) }, 0 },
        { "no resolution at all: bandwidth", { Make(0, 0, 64'000), Make(0, 0, 128'000) }, 1 },
        { "a known picture beats an unknown one", { Make(0, 0, 9'000'000), Make(320, 180, 1) }, 1 },
        { "only I-frame playlists", { Make(1280, 720, 1, true) }, std::nullopt },
        { "none", {}, std::nullopt },
    };
    // An empty list and a list of only I-frame playlists both give no choice rather than an index.
    for (const auto &row : rows)
        EXPECT_EQ(ChooseVariant(row.variants), row.chosen) << row.name;
}

TEST(VariantChoice, AudioRenditionOfTheGroupDefaultElseFirst)
{
    const auto rendition = [](const char *group, const char *name, bool isDefault) {
        AudioRendition r;
        r.groupId = group;
        r.name = name;
        r.isDefault = isDefault;
        return r;
    };
    // "stereo" has a non-default entry at 0 and a default at 2, so 2 wins. "other" has no default,
    // so its first entry, 4, is taken. An unknown or empty group id gives no index.
    const std::vector<AudioRendition> renditions = {
        rendition("stereo", "en", false),
        rendition("surround", "en", true),
        rendition("stereo", "de", true),
        rendition("surround", "fr", false),
        rendition("other", "es", false),
    };
    EXPECT_EQ(ChooseAudioRendition(renditions, "stereo"), 2u);
    EXPECT_EQ(ChooseAudioRendition(renditions, "surround"), 1u);
    EXPECT_EQ(ChooseAudioRendition(renditions, "other"), 4u);
    EXPECT_EQ(ChooseAudioRendition(renditions, "missing"), std::nullopt);
    EXPECT_EQ(ChooseAudioRendition(renditions, ""), std::nullopt);
}

TEST(VariantChoice, DashBestVideoAndBestAudio)
{
    DashManifest manifest;
    const auto add = [&](DashMediaKind kind, Variant variant) {
        DashRepresentation representation;
        representation.kind = kind;
        representation.variant = variant;
        manifest.representations.push_back(representation);
    };
    add(DashMediaKind::Audio, Make(0, 0, 64'000));
    add(DashMediaKind::Video, Make(640, 360, 800'000));
    add(DashMediaKind::Video, Make(1280, 720, 2'400'000));
    add(DashMediaKind::Audio, Make(0, 0, 128'000));
    add(DashMediaKind::Video, Make(1280, 720, 1'200'000));
    // The indices count over all representations of both kinds. Video 2 beats video 4 on bandwidth
    // at the same picture, and audio has no picture, so 128 kbit/s at 3 beats 64 kbit/s at 0.
    const DashChoice choice = ChooseDashRepresentations(manifest);
    EXPECT_EQ(choice.video, 2u);
    EXPECT_EQ(choice.audio, 3u);
    EXPECT_EQ(ChooseDashRepresentations({}).video, std::nullopt);
}

// At or above 999,500 bit/s the rate is shown in Mbit/s with one decimal, rounded half to even.
// For example, 2,450,000 gives 2.45, which rounds to 2.4, while 2,450,001 rounds to 2.5. A zero
// bandwidth drops the rate and a zero picture drops the resolution.
TEST(VariantChoice, QualityText)
{
    const struct
    {
        Variant variant;
        const char *text;
    } rows[] = {
        { Make(1280, 720, 2'400'000), "1280x720, 2.4 Mbit/s" },
        { Make(640, 360, 800'000), "640x360, 800 kbit/s" },
        { Make(1920, 1080, 6'000'000), "1920x1080, 6.0 Mbit/s" },
        { Make(1280, 720, 2'450'000), "1280x720, 2.4 Mbit/s" }, // half to even
        { Make(1280, 720, 2'350'000), "1280x720, 2.4 Mbit/s" },
        { Make(1280, 720, 2'450'001), "1280x720, 2.5 Mbit/s" },
        { Make(0, 0, 999'499), "999 kbit/s" },
        { Make(0, 0, 999'500), "1.0 Mbit/s" }, // never "1000 kbit/s"
        { Make(0, 0, 128'000), "128 kbit/s" },
        { Make(1280, 720, 0), "1280x720" },
        { Make(0, 0, 0), "" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(QualityText(row.variant), row.text) << row.text;
}

} // namespace
} // namespace rc::streams
