// The manifest forms players take, read piece by piece: addresses without their EXTINF,
// initialization sections that change (runs), a SegmentTimeline inside a SegmentList; and
// the check of a saved stream against its plan.
#include "streams/DashReader.h"
#include "streams/FragmentRules.h"
#include "streams/HlsReader.h"
#include "support/OutputCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rc::streams {
namespace {

const char *const kPlaylistUrl = "https://media.example/hls/index.m3u8";

std::vector<std::string> Names(const std::vector<Fragment> &fragments)
{
    std::vector<std::string> names;
    for (const Fragment &f : fragments)
        names.push_back(f.url.substr(f.url.rfind('/') + 1));
    return names;
}

std::vector<double> Durations(const std::vector<Fragment> &fragments)
{
    std::vector<double> seconds;
    for (const Fragment &f : fragments)
        seconds.push_back(f.durationSeconds);
    return seconds;
}

TEST(PlayerFormsReader, EveryAddressOfAMediaPlaylistIsAPiece)
{
    const struct
    {
        const char *name;
        std::string body;
        std::vector<std::string> pieces;
        std::vector<double> seconds;
        std::vector<bool> guessed;
    } rows[] = {
        { "one EXTINF, then addresses without (the target duration)",
            "#EXTINF:6.640,\na.ts\nb.ts\nc.ts\nd.ts\ne.ts\n",
            { "a.ts", "b.ts", "c.ts", "d.ts", "e.ts" }, { 6.64, 7, 7, 7, 7 },
            { false, true, true, true, true } },
        { "the first without", "a.ts\n#EXTINF:5,\nb.ts\n", { "a.ts", "b.ts" }, { 7, 5 },
            { true, false } },
        { "none has one", "a.ts\nb.ts\n", { "a.ts", "b.ts" }, { 7, 7 }, { true, true } },
        { "each EXTINF after its address: it goes to the next, the last to none",
            "a.ts\n#EXTINF:4,\nb.ts\n#EXTINF:3,\n", { "a.ts", "b.ts" }, { 7, 4 }, { true, false } },
        { "the target duration given after the addresses",
            "a.ts\n#EXTINF:2,\nb.ts\n#EXT-X-TARGETDURATION:9\n", { "a.ts", "b.ts" }, { 9, 2 },
            { true, false } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = "#EXTM3U\n";
        if (row.body.find("TARGETDURATION") == std::string::npos)
            text += "#EXT-X-TARGETDURATION:7\n";
        const HlsPlaylist playlist
            = ReadHlsPlaylist(text + row.body + "#EXT-X-ENDLIST\n", kPlaylistUrl);
        ASSERT_FALSE(playlist.error) << playlist.error.detail;
        EXPECT_EQ(Names(playlist.track.fragments), row.pieces);
        EXPECT_EQ(Durations(playlist.track.fragments), row.seconds);
        std::vector<bool> guessed;
        for (const Fragment &f : playlist.track.fragments)
            guessed.push_back(f.durationGuessed);
        EXPECT_EQ(guessed, row.guessed);
    }
}

TEST(PlayerFormsReader, AnExtXMapThatChangesBeginsARun)
{
    const HlsPlaylist playlist
        = ReadHlsPlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
                          "#EXT-X-MAP:URI=\"one/init.mp4\"\n"
                          "#EXTINF:2,\none/1.m4s\n#EXTINF:2,\none/2.m4s\n"
                          "#EXT-X-DISCONTINUITY\n"
                          "#EXT-X-MAP:URI=\"two/init.mp4\"\n"
                          "#EXTINF:1,\ntwo/1.m4s\n"
                          "#EXT-X-MAP:URI=\"two/init.mp4\"\n" // the same
                          "#EXTINF:1,\ntwo/2.m4s\n"
                          "#EXT-X-MAP:URI=\"one/init.mp4\",BYTERANGE=\"9@0\"\n"
                          "#EXTINF:2,\none/3.m4s\n#EXT-X-ENDLIST\n",
            kPlaylistUrl);
    ASSERT_FALSE(playlist.error) << playlist.error.detail;
    const Track &track = playlist.track;
    ASSERT_TRUE(track.init);
    EXPECT_EQ(track.init->url, "https://media.example/hls/one/init.mp4");
    ASSERT_EQ(track.laterRuns.size(), 2u);
    EXPECT_EQ(track.laterRuns[0].firstFragment, 2u);
    EXPECT_EQ(track.laterRuns[0].init->url, "https://media.example/hls/two/init.mp4");
    EXPECT_EQ(track.laterRuns[1].firstFragment, 4u);
    EXPECT_EQ(track.laterRuns[1].init->range, (ByteRange { 0, 9 }));

    // Fetched in one row, each later run's section before its first piece.
    const FlatTrack flat = FlattenRuns(track);
    EXPECT_EQ(Names(flat.track.fragments),
        (std::vector<std::string> {
            "1.m4s", "2.m4s", "init.mp4", "1.m4s", "2.m4s", "init.mp4", "3.m4s" }));
    EXPECT_EQ(flat.runStarts, (std::vector<std::size_t> { 0, 2, 5 }));
    EXPECT_EQ(flat.runSeconds, (std::vector<double> { 4, 2, 2 }));
    EXPECT_EQ(flat.track.TotalSeconds(), track.TotalSeconds());
    EXPECT_TRUE(flat.track.laterRuns.empty());
}

const std::string kMpdHead = "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                             "mediaPresentationDuration=\"PT6S\">";

TEST(PlayerFormsReader, EachPeriodIsARunBehindItsOwnInitialization)
{
    const auto period = [](const std::string &base) {
        return "<Period duration=\"PT3S\"><BaseURL>" + base
            + "</BaseURL><AdaptationSet contentType=\"video\"><Representation id=\"v\" "
              "bandwidth=\"1\"><SegmentTemplate duration=\"1\" initialization=\"init.mp4\" "
              "media=\"$Number$.m4s\"/></Representation></AdaptationSet></Period>";
    };
    const DashManifest manifest
        = ReadDashManifest(kMpdHead + period("one/") + period("two/") + period("two/") + "</MPD>",
            "https://media.example/dash/manifest.mpd");
    ASSERT_FALSE(manifest.error) << manifest.error.detail;
    ASSERT_EQ(manifest.representations.size(), 1u);
    const Track &track = manifest.representations[0].track;
    ASSERT_EQ(track.fragments.size(), 9u);
    EXPECT_EQ(track.init->url, "https://media.example/dash/one/init.mp4");
    // A period whose section is the same as the one before starts its media time anew all
    // the same: a run of its own.
    ASSERT_EQ(track.laterRuns.size(), 2u);
    EXPECT_EQ(track.laterRuns[0].firstFragment, 3u);
    EXPECT_EQ(track.laterRuns[0].init->url, "https://media.example/dash/two/init.mp4");
    EXPECT_EQ(track.laterRuns[1].firstFragment, 6u);
    EXPECT_EQ(track.fragments[3].url, "https://media.example/dash/two/1.m4s");
}

TEST(PlayerFormsReader, ASegmentTimelineInASegmentListGivesLengthsAndCount)
{
    std::string urls;
    for (int n = 1; n <= 10; ++n)
        urls += "<SegmentURL media=\"" + std::to_string(n) + ".m4s\"/>";
    const DashManifest manifest = ReadDashManifest(kMpdHead
            + "<Period><AdaptationSet contentType=\"video\"><Representation id=\"v\" "
              "bandwidth=\"1\"><SegmentList timescale=\"1000\"><Initialization "
              "sourceURL=\"init.mp4\"/><SegmentTimeline><S t=\"0\" d=\"2000\" r=\"1\"/>"
              "<S d=\"500\" r=\"3\"/></SegmentTimeline>"
            + urls + "</SegmentList></Representation></AdaptationSet></Period></MPD>",
        "https://media.example/dash/manifest.mpd");
    ASSERT_FALSE(manifest.error) << manifest.error.detail;
    const Track &track = manifest.representations.at(0).track;
    EXPECT_EQ(Durations(track.fragments), (std::vector<double> { 2, 2, 0.5, 0.5, 0.5, 0.5 }));
    EXPECT_EQ(Names(track.fragments).back(), "6.m4s");
}

TEST(PlayerFormsReader, RunsAreJoinedThroughListsOfTheirPipes)
{
    EXPECT_EQ(
        ConcatListText({ "/tmp/x/v.feed", "/tmp/it's/v1.feed", "/tmp/x/v2.feed" }, { 3.5, 2, 9 }),
        "ffconcat version 1.0\n"
        "file '/tmp/x/v.feed'\nduration 3.500000\n"
        "file '/tmp/it'\\''s/v1.feed'\nduration 2.000000\n"
        "file '/tmp/x/v2.feed'\n");
    EXPECT_EQ(FeedFileName('a', 0), "a.feed");
    EXPECT_EQ(FeedFileName('a', 2), "a2.feed");
    const std::vector<std::string> args = MuxArguments("v.list", "a.list", "out.part", true);
    const std::vector<std::string> expected
        = { "-hide_banner", "-nostdin", "-y", "-thread_queue_size", "1024", "-f", "concat", "-safe",
              "0", "-protocol_whitelist", "file", "-i", "v.list", "-thread_queue_size", "1024",
              "-f", "concat", "-safe", "0", "-protocol_whitelist", "file", "-i", "a.list", "-map",
              "0:v", "-map", "1:a", "-c", "copy", "-f", "mp4", "out.part" };
    EXPECT_EQ(args, expected);
}

} // namespace
} // namespace rc::streams

namespace rc {
namespace {

TEST(OutputCheck, ProbeOutputIsReadAndHeldAgainstThePlan)
{
    const ProbedMedia whole
        = ReadProbeOutput("stream|codec_type=video|duration=6.000000|disposition:attached_pic=0\n"
                          "stream|codec_type=audio|duration=6.041814|disposition:attached_pic=0\n"
                          "stream|codec_type=video|duration=N/A|disposition:attached_pic=1\n"
                          "format|duration=6.042000\n",
            0);
    EXPECT_TRUE(whole.readable);
    EXPECT_EQ(whole.videoStreams, 1);
    EXPECT_EQ(whole.audioStreams, 1);
    EXPECT_DOUBLE_EQ(whole.durationSeconds, 6.042);
    EXPECT_FALSE(ReadProbeOutput("", 1).readable);
    const ProbedMedia empty = ReadProbeOutput("format|duration=N/A\n", 0);
    EXPECT_TRUE(empty.readable);
    EXPECT_LT(empty.durationSeconds, 0);

    StreamExpectation plan;
    plan.video = plan.audio = true;
    plan.tracks = 2;
    plan.seconds = 6;
    plan.slackAbove = plan.slackBelow = PieceSlack(1, 6);
    EXPECT_EQ(CheckStreamOutput(whole, plan), "");

    ProbedMedia shortFile = whole;
    shortFile.durationSeconds = 3.2;
    EXPECT_EQ(CheckStreamOutput(shortFile, plan), "the saved file holds 3.2 s of 6.0 s");
    ProbedMedia silent = whole;
    silent.audioStreams = 0;
    EXPECT_EQ(CheckStreamOutput(silent, plan), "the saved file holds no audio");
    EXPECT_EQ(CheckStreamOutput(empty, plan), "the saved file holds no video");
    EXPECT_EQ(CheckStreamOutput(ProbedMedia {}, plan), "the saved file cannot be read as media");

    // A stream of one piece: the slack is never the whole, so 0 s is never whole.
    StreamExpectation onePiece;
    onePiece.seconds = 30;
    onePiece.slackAbove = onePiece.slackBelow = PieceSlack(30, 30);
    ProbedMedia zero = whole;
    zero.durationSeconds = 0;
    EXPECT_NE(CheckStreamOutput(zero, onePiece), "");

    ProbedMedia converted = whole;
    converted.durationSeconds = 4.9;
    EXPECT_NE(CheckConvertedOutput(converted, whole, true), "");
    converted.durationSeconds = 5.5;
    EXPECT_EQ(CheckConvertedOutput(converted, whole, true), "");
    converted.videoStreams = 0;
    EXPECT_EQ(CheckConvertedOutput(converted, whole, true), "the converted file holds no video");
    EXPECT_EQ(CheckConvertedOutput(converted, whole, false), "");

    // A container without a length: the end of its last packet.
    EXPECT_DOUBLE_EQ(PacketEndSeconds("2.960000,0.040000"), 3.0);
    EXPECT_DOUBLE_EQ(PacketEndSeconds("1.5,N/A\r"), 1.5);
    EXPECT_LT(PacketEndSeconds("N/A,0.04"), 0);

    EXPECT_EQ(CheckDownloadLength(10, 10), "");
    EXPECT_EQ(CheckDownloadLength(10, 0), "");
    EXPECT_EQ(CheckDownloadLength(5, 10), "the file holds 5 of the 10 bytes the server announced");
}

} // namespace
} // namespace rc
