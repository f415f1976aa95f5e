/*
 * Tests ReadDashManifest, which parses MPD XML against the manifest URL into a DashManifest. The
 * result holds a representation list, each with a Track of absolute init and fragment URLs, plus
 * live and duration fields and an error with a PlanRefusal kind. Read wraps a body in an MPD
 * element with the given attributes and the fixed URL, and Urls pulls out each fragment URL in
 * order. Cases cover templates, timelines, segment lists, BaseURL chains, period joining, live
 * manifests and refusals, where no representations may be listed.
 */
#include "streams/DashReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rc::streams {
namespace {

// Relative addresses resolve against this URL's directory. Its query is not carried into the
// fragment URLs.
const char *const kManifestUrl = "https://media.example/show/dash/manifest.mpd?token=abc";

std::vector<std::string> Urls(const Track &track)
{
    std::vector<std::string> urls;
    for (const Fragment &fragment : track.fragments)
        urls.push_back(fragment.url);
    return urls;
}

// Defaults to a static manifest; tests pass other MPD attributes as a string.
DashManifest Read(const std::string &body, const std::string &mpdAttributes = "type=\"static\"")
{
    return ReadDashManifest("<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
            + mpdAttributes + ">" + body + "</MPD>",
        kManifestUrl);
}

// $Number%05d$ pads to five digits, $$ is a literal dollar and &amp; becomes &. A duration of 4000
// at timescale 1000 is 4 s, so the 9 s period gives three segments numbered from startNumber 7.
// codecs comes from the adaptation set.
TEST(DashReader, SegmentTemplateWithNumberWidthsAndIdentifiers)
{
    const DashManifest manifest = Read(
        "<Period duration=\"PT9S\"><AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.4d401f\">"
        "<SegmentTemplate timescale=\"1000\" duration=\"4000\" startNumber=\"7\""
        " initialization=\"$RepresentationID$/init.mp4\""
        " media=\"$RepresentationID$/$Bandwidth$/s$Number%05d$-$Number$$$.m4s?a=1&amp;b=2\"/>"
        "<Representation id=\"hd\" bandwidth=\"2400000\" width=\"1280\" height=\"720\"/>"
        "</AdaptationSet></Period>",
        "type=\"static\" mediaPresentationDuration=\"PT9S\"");
    ASSERT_FALSE(manifest.error) << manifest.error.detail;
    EXPECT_FALSE(manifest.live);
    EXPECT_DOUBLE_EQ(manifest.durationSeconds, 9);
    ASSERT_EQ(manifest.representations.size(), 1u);
    const DashRepresentation &hd = manifest.representations[0];
    EXPECT_EQ(hd.kind, DashMediaKind::Video);
    EXPECT_EQ(hd.id, "hd");
    EXPECT_EQ(hd.variant.width, 1280);
    EXPECT_EQ(hd.variant.height, 720);
    EXPECT_EQ(hd.variant.bandwidth, 2400000);
    EXPECT_EQ(hd.variant.codecs, "avc1.4d401f"); // from its adaptation set
    ASSERT_TRUE(hd.track.init);
    EXPECT_EQ(hd.track.init->url, "https://media.example/show/dash/hd/init.mp4");
    // 9 s of 4 s segments: three, the last one short in fact but listed whole.
    EXPECT_EQ(Urls(hd.track),
        (std::vector<std::string> {
            "https://media.example/show/dash/hd/2400000/s00007-7$.m4s?a=1&b=2",
            "https://media.example/show/dash/hd/2400000/s00008-8$.m4s?a=1&b=2",
            "https://media.example/show/dash/hd/2400000/s00009-9$.m4s?a=1&b=2",
        }));
    EXPECT_EQ(hd.track.fragments[0].sequence, 7);
    EXPECT_DOUBLE_EQ(hd.track.fragments[0].durationSeconds, 4);
}

// $Time$ is the raw media time at timescale 100. With t=100 d=90 r=2 there are three starts, 100
// to 280, and an S without t starts at 370. With r=-1, starts repeat while below the next S at
// 300. In the last row the 3 s period ends at media time 1000+300, so 1270 is the last start.
TEST(DashReader, SegmentTimelineWithTimesRepeatsAndRepeatToTheEnd)
{
    const struct
    {
        const char *name;
        std::string timeline;
        std::string periodAttributes;
        std::vector<std::string> files;
    } rows[] = {
        { "explicit repeats and implied starts",
            "<S t=\"100\" d=\"90\" r=\"2\"/><S d=\"45\"/><S t=\"1000\" d=\"90\"/>", "",
            { "100", "190", "280", "370", "1000" } },
        { "r=-1 up to the next S", "<S t=\"0\" d=\"90\" r=\"-1\"/><S t=\"300\" d=\"10\"/>", "",
            { "0", "90", "180", "270", "300" } },
        { "r=-1 up to the period's end (with the presentation offset)",
            "<S t=\"1000\" d=\"90\" r=\"-1\"/>", " duration=\"PT3S\"",
            { "1000", "1090", "1180", "1270" } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const DashManifest manifest = Read("<Period" + row.periodAttributes
            + "><AdaptationSet contentType=\"audio\">"
              "<SegmentTemplate timescale=\"100\" presentationTimeOffset=\"1000\" "
              "media=\"t$Time$.m4s\" initialization=\"i.mp4\"><SegmentTimeline>"
            + row.timeline
            + "</SegmentTimeline></SegmentTemplate>"
              "<Representation id=\"a\" bandwidth=\"128000\"/></AdaptationSet></Period>");
        ASSERT_FALSE(manifest.error) << manifest.error.detail;
        ASSERT_EQ(manifest.representations.size(), 1u);
        EXPECT_EQ(manifest.representations[0].kind, DashMediaKind::Audio);
        std::vector<std::string> expected;
        for (const std::string &file : row.files)
            expected.push_back("https://media.example/show/dash/t" + file + ".m4s");
        EXPECT_EQ(Urls(manifest.representations[0].track), expected);
    }
}

// Byte ranges "first-last" become offset and length, so 0-699 is {0,700} and 700-1699 is
// {700,1000}. A segment without mediaRange is whole. A duration of 100 at timescale 10 is 10 s.
TEST(DashReader, SegmentListAndSegmentBase)
{
    const DashManifest manifest
        = Read("<Period duration=\"PT20S\"><AdaptationSet contentType=\"video\">"
               "<Representation id=\"list\" bandwidth=\"1\" width=\"640\" height=\"360\">"
               "<SegmentList timescale=\"10\" duration=\"100\">"
               "<Initialization sourceURL=\"v.mp4\" range=\"0-699\"/>"
               "<SegmentURL media=\"v.mp4\" mediaRange=\"700-1699\"/>"
               "<SegmentURL media=\"v2.mp4\"/>"
               "</SegmentList></Representation>"
               "<Representation id=\"base\" bandwidth=\"2\" width=\"640\" height=\"360\">"
               "<BaseURL>whole.mp4</BaseURL>"
               "<SegmentBase indexRange=\"700-999\"><Initialization range=\"0-699\"/></SegmentBase>"
               "</Representation></AdaptationSet></Period>");
    ASSERT_FALSE(manifest.error) << manifest.error.detail;
    ASSERT_EQ(manifest.representations.size(), 2u);

    const Track &list = manifest.representations[0].track;
    ASSERT_TRUE(list.init);
    EXPECT_EQ(list.init->url, "https://media.example/show/dash/v.mp4");
    EXPECT_EQ(list.init->range, (ByteRange { 0, 700 }));
    ASSERT_EQ(list.fragments.size(), 2u);
    EXPECT_EQ(list.fragments[0].range, (ByteRange { 700, 1000 }));
    EXPECT_TRUE(list.fragments[1].range.Whole());
    EXPECT_EQ(list.fragments[1].url, "https://media.example/show/dash/v2.mp4");
    EXPECT_DOUBLE_EQ(list.fragments[0].durationSeconds, 10);

    // The index is read later: the whole resource is the one fragment for now.
    const Track &base = manifest.representations[1].track;
    EXPECT_FALSE(base.init);
    ASSERT_TRUE(base.segmentIndex);
    EXPECT_EQ(*base.segmentIndex, (ByteRange { 700, 300 }));
    ASSERT_EQ(base.fragments.size(), 1u);
    EXPECT_EQ(base.fragments[0].url, "https://media.example/show/dash/whole.mp4");
    EXPECT_TRUE(base.fragments[0].range.Whole());
    EXPECT_DOUBLE_EQ(base.fragments[0].durationSeconds, 20);
}

// BaseURL at each level resolves against the one above, then the segment name against the result.
// An absolute address resets the chain, spaces around it are trimmed and "../" climbs. "//host"
// takes the manifest's scheme, and "/r/" starts at the host root. The file name "ignored.mp4" is
// dropped when "s1.m4s" is resolved against it.
TEST(DashReader, BaseUrlAtEveryLevel)
{
    const struct
    {
        const char *name;
        std::string mpd, period, set, representation, expected;
    } rows[] = {
        { "none", "", "", "", "", "https://media.example/show/dash/s1.m4s" },
        { "all relative", "<BaseURL>root/</BaseURL>", "<BaseURL>p/</BaseURL>",
            "<BaseURL>as/</BaseURL>", "<BaseURL>r/</BaseURL>",
            "https://media.example/show/dash/root/p/as/r/s1.m4s" },
        { "absolute at the period", "<BaseURL>root/</BaseURL>",
            "<BaseURL> http://cdn.example/p/ </BaseURL>", "<BaseURL>../as/</BaseURL>", "",
            "http://cdn.example/as/s1.m4s" },
        { "protocol-relative and absolute path", "", "<BaseURL>//cdn.example/x/</BaseURL>", "",
            "<BaseURL>/r/</BaseURL>", "https://cdn.example/r/s1.m4s" },
        { "a file name at the representation", "<BaseURL>root/</BaseURL>", "", "",
            "<BaseURL>r/ignored.mp4</BaseURL>", "https://media.example/show/dash/root/r/s1.m4s" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const DashManifest manifest = Read(row.mpd + "<Period duration=\"PT2S\">" + row.period
            + "<AdaptationSet contentType=\"video\">" + row.set
            + "<Representation id=\"v\" bandwidth=\"1\">" + row.representation
            + "<SegmentTemplate duration=\"2\" media=\"s$Number$.m4s\"/>"
              "</Representation></AdaptationSet></Period>");
        ASSERT_FALSE(manifest.error) << manifest.error.detail;
        ASSERT_EQ(manifest.representations.size(), 1u);
        EXPECT_EQ(
            Urls(manifest.representations[0].track), std::vector<std::string> { row.expected });
    }
}

// Later periods append to the track with the same id, whatever order the ids take. Without a
// match, the one of the same rank is used (en then de). Numbers restart per period: the first
// period spans 0 to 4 s, giving two 2 s segments, and the second spans 4 to 6 s, giving one.
TEST(DashReader, PeriodsJoinedInOrderByIdElseByRank)
{
    const std::string set
        = "<AdaptationSet contentType=\"video\">"
          "<SegmentTemplate duration=\"2\" media=\"$RepresentationID$-$Number$.m4s\""
          " initialization=\"$RepresentationID$-init.mp4\"/>";
    const DashManifest manifest = Read("<Period id=\"1\" start=\"PT0S\">" + set
            + "<Representation id=\"lo\" bandwidth=\"100\"/>"
              "<Representation id=\"hi\" bandwidth=\"900\"/></AdaptationSet>"
              "<AdaptationSet contentType=\"audio\"><Representation id=\"en\" bandwidth=\"64\">"
              "<SegmentTemplate duration=\"2\" media=\"en-$Number$.m4s\" "
              "initialization=\"en.mp4\"/>"
              "</Representation></AdaptationSet>"
              "<AdaptationSet contentType=\"text\"><Representation id=\"subs\" bandwidth=\"1\"/>"
              "</AdaptationSet></Period>"
              "<Period id=\"2\" start=\"PT4S\">"
            + set
            + "<Representation id=\"hi\" bandwidth=\"900\"/>"
              "<Representation id=\"lo\" bandwidth=\"100\"/></AdaptationSet>"
              "<AdaptationSet contentType=\"audio\"><Representation id=\"de\" bandwidth=\"64\">"
              "<SegmentTemplate duration=\"2\" startNumber=\"3\" media=\"en-$Number$.m4s\""
              " initialization=\"en.mp4\"/></Representation></AdaptationSet></Period>",
        "type=\"static\" mediaPresentationDuration=\"PT6S\"");
    ASSERT_FALSE(manifest.error) << manifest.error.detail;
    EXPECT_DOUBLE_EQ(manifest.durationSeconds, 6);
    ASSERT_EQ(manifest.representations.size(), 3u); // text left out
    const std::string at = "https://media.example/show/dash/";
    EXPECT_EQ(Urls(manifest.representations[0].track),
        (std::vector<std::string> { at + "lo-1.m4s", at + "lo-2.m4s", at + "lo-1.m4s" }));
    EXPECT_EQ(Urls(manifest.representations[1].track),
        (std::vector<std::string> { at + "hi-1.m4s", at + "hi-2.m4s", at + "hi-1.m4s" }));
    // Another id in the second period: the one of the same rank.
    EXPECT_EQ(Urls(manifest.representations[2].track),
        (std::vector<std::string> { at + "en-1.m4s", at + "en-2.m4s", at + "en-3.m4s" }));
    const Track &hi = manifest.representations[1].track;
    EXPECT_FALSE(hi.fragments[1].discontinuity);
    // The first fragment taken from a later period is marked as a discontinuity.
    EXPECT_TRUE(hi.fragments[2].discontinuity);
    EXPECT_DOUBLE_EQ(hi.TotalSeconds(), 6);
}

// A dynamic type makes both manifest and track live. minimumUpdatePeriod PT1.5S becomes
// targetDurationSeconds, and r=1 gives two fragments.
TEST(DashReader, DynamicManifestIsLive)
{
    const DashManifest manifest
        = Read("<Period start=\"PT0S\"><AdaptationSet contentType=\"video\">"
               "<Representation id=\"v\" bandwidth=\"1\">"
               "<SegmentTemplate timescale=\"10\" media=\"$Time$.m4s\">"
               "<SegmentTimeline><S t=\"50\" d=\"20\" r=\"1\"/></SegmentTimeline>"
               "</SegmentTemplate></Representation></AdaptationSet></Period>",
            "type=\"dynamic\" minimumUpdatePeriod=\"PT1.5S\"");
    ASSERT_FALSE(manifest.error) << manifest.error.detail;
    EXPECT_TRUE(manifest.live);
    const Track &track = manifest.representations[0].track;
    EXPECT_TRUE(track.live);
    EXPECT_DOUBLE_EQ(track.targetDurationSeconds, 1.5);
    EXPECT_EQ(track.fragments.size(), 2u);
}

// Each body must be refused with a detail text and no representations. Any ContentProtection
// element refuses, even with the unknown scheme "x", and it is found before a refused scheme
// beside it. file:, data: and other schemes are refused in BaseURL, media and initialization.
TEST(DashReader, RefusesBeforeListingAnyFragment)
{
    const std::string video = "<Period duration=\"PT4S\"><AdaptationSet contentType=\"video\">";
    const std::string representation
        = "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate duration=\"2\" "
          "media=\"s$Number$.m4s\"/></Representation>";
    const std::string end = "</AdaptationSet></Period>";
    const auto protectedBy
        = [&](const std::string &protection) { return video + protection + representation + end; };
    const struct
    {
        std::string body;
        PlanRefusal refusal;
    } rows[] = {
        { protectedBy(
              "<ContentProtection schemeIdUri=\"urn:uuid:EDEF8BA9-79D6-4ACE-A3C8-27DCD51D21ED\"/>"),
            PlanRefusal::ProtectedByDrm },
        { protectedBy(
              "<ContentProtection schemeIdUri=\"urn:uuid:9a04f079-9840-4286-ab92-e65be0885f95\"/>"),
            PlanRefusal::ProtectedByDrm },
        { protectedBy(
              "<ContentProtection schemeIdUri=\"urn:uuid:1077efec-c0b2-4d02-ace3-3c1e52e2fb4b\">"
              "<cenc:pssh "
              "xmlns:cenc=\"urn:mpeg:cenc:2013\">AAAAAA==</cenc:pssh></ContentProtection>"),
            PlanRefusal::ProtectedByDrm },
        { protectedBy("<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\" "
                      "value=\"cenc\"/>"),
            PlanRefusal::ProtectedByDrm },
        // A DRM marker deep in a representation, with a file: address beside it: DRM first.
        { video
                + "<Representation id=\"v\" bandwidth=\"1\"><BaseURL>file:///x/</BaseURL>"
                  "<ContentProtection schemeIdUri=\"x\"/></Representation>"
                + end,
            PlanRefusal::ProtectedByDrm },
        { "<BaseURL>file:///etc/</BaseURL>" + video + representation + end,
            PlanRefusal::SchemeRefused },
        { video
                + "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate duration=\"2\" "
                  "media=\"data:video/mp4;base64,AA\"/></Representation>"
                + end,
            PlanRefusal::SchemeRefused },
        { video
                + "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate duration=\"2\" "
                  "media=\"s.m4s\" initialization=\"gopher://h/i.mp4\"/></Representation>"
                + end,
            PlanRefusal::SchemeRefused },
        // Counts checked before anything is made.
        { video
                + "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate media=\"$Time$\">"
                  "<SegmentTimeline><S d=\"1\" r=\"200000\"/></SegmentTimeline>"
                  "</SegmentTemplate></Representation>"
                + end,
            PlanRefusal::TooLarge },
        { video
                + "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate media=\"$Time$\">"
                  "<SegmentTimeline><S d=\"1\" r=\"9223372036854775806\"/></SegmentTimeline>"
                  "</SegmentTemplate></Representation>"
                + end,
            PlanRefusal::TooLarge },
        { "<Period duration=\"P10000D\"><AdaptationSet contentType=\"video\">" + representation
                + end,
            PlanRefusal::TooLarge },
        // 150000 fragments twice is over the limit for the manifest as a whole.
        { "<Period duration=\"PT300000S\"><AdaptationSet contentType=\"video\">" + representation
                + "<Representation id=\"w\" bandwidth=\"1\"><SegmentTemplate duration=\"2\" "
                  "media=\"s$Number$.m4s\"/></Representation>"
                + end,
            PlanRefusal::TooLarge },
        { video
                + "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate media=\"$Time$\">"
                  "<SegmentTimeline><S d=\"0\" r=\"-1\"/></SegmentTimeline>"
                  "</SegmentTemplate></Representation>"
                + end,
            PlanRefusal::Malformed },
        { video
                + "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate duration=\"2\" "
                  "media=\"$Number%0999999999d$\"/></Representation>"
                + end,
            PlanRefusal::Malformed },
        { video
                + "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate duration=\"2\" "
                  "media=\"$Unknown$\"/></Representation>"
                + end,
            PlanRefusal::Malformed },
        { video
                + "<Representation id=\"v\" bandwidth=\"1\"><SegmentList><SegmentURL media=\"a\" "
                  "mediaRange=\"9-1\"/></SegmentList></Representation>"
                + end,
            PlanRefusal::Malformed },
        // Media times that would overflow.
        { video
                + "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate media=\"$Time$\">"
                  "<SegmentTimeline><S d=\"1152921504606846976\" r=\"100\"/></SegmentTimeline>"
                  "</SegmentTemplate></Representation>"
                + end,
            PlanRefusal::Malformed },
        { video
                + "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate "
                  "timescale=\"1152921504606846976\" duration=\"1152921504606846976\" "
                  "media=\"$Time$\"/></Representation>"
                + end,
            PlanRefusal::Malformed },
        { video + representation, PlanRefusal::Malformed }, // not closed
        // A live stream without a timeline depends on the wall clock.
        { "<Period><AdaptationSet contentType=\"video\">" + representation + end,
            PlanRefusal::Malformed },
    };
    for (const auto &row : rows) {
        const DashManifest manifest = Read(row.body);
        EXPECT_EQ(manifest.error.refusal, row.refusal) << row.body;
        EXPECT_FALSE(manifest.error.detail.empty());
        EXPECT_TRUE(manifest.representations.empty()) << row.body;
    }
    // A dynamic manifest without a timeline is refused as Unsupported, not as Malformed.
    EXPECT_EQ(Read("<Period><AdaptationSet contentType=\"video\">" + representation + end,
                  "type=\"dynamic\"")
                  .error.refusal,
        PlanRefusal::Unsupported);
    // Text that is not MPD XML, such as a playlist or an HTML page, is NotAManifest.
    EXPECT_EQ(ReadDashManifest("#EXTM3U\n", kManifestUrl).error.refusal, PlanRefusal::NotAManifest);
    EXPECT_EQ(ReadDashManifest("<html><body/></html>", kManifestUrl).error.refusal,
        PlanRefusal::NotAManifest);
    // The manifest's own URL is checked for its scheme too.
    EXPECT_EQ(
        ReadDashManifest("<MPD/>", "file:///m.mpd").error.refusal, PlanRefusal::SchemeRefused);
    std::string huge = "<MPD>";
    // One byte over kMaxManifestBytes is refused as TooLarge from its size alone.
    huge.resize(kMaxManifestBytes + 1, ' ');
    EXPECT_EQ(ReadDashManifest(huge, kManifestUrl).error.refusal, PlanRefusal::TooLarge);
}

} // namespace
} // namespace rc::streams
