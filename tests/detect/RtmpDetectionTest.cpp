#include "DetectionTestSupport.h"

#include "detect/CaptureDecoder.h"

#include <pcap/pcap.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace rc::detect::test {
namespace {

std::string Amf0String(const std::string &s)
{
    return std::string { '\x02', static_cast<char>(s.size() >> 8),
        static_cast<char>(s.size() & 0xFF) }
    + s;
}

std::string Key(const std::string &k)
{
    return std::string { static_cast<char>(k.size() >> 8), static_cast<char>(k.size() & 0xFF) } + k;
}

// An RTMP connect command as a player sends it (chunk header, then AMF0).
std::string Connect(const std::string &app)
{
    return std::string("\x03\x00\x00\x00\x00\x00\x80\x14\x00\x00\x00\x00", 12)
        + Amf0String("connect") + std::string("\x00\x3f\xf0\x00\x00\x00\x00\x00\x00\x03", 10)
        + Key("app") + Amf0String(app) + Key("flashVer") + Amf0String("LNX 10,0,32,18")
        + Key("tcUrl") + Amf0String("rtmp://x/" + app);
}

// A play command: "play", transaction 0, null, the stream name, then what follows it.
std::string Play(const std::string &stream,
    const std::string &after = std::string("\x00\xc0\x8f\x40\x00\x00\x00\x00\x00", 9))
{
    return std::string("\x08\x00\x00\x00\x00\x00\x1d\x14\x01\x00\x00\x00", 12) + Amf0String("play")
        + std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05", 10) + Amf0String(stream) + after;
}

std::string Rtmp(
    const std::string &payload, int port = 1935, const std::string &address = "10.0.0.1")
{
    return MakePacketText(port, address, 9, payload);
}

struct RtmpCase
{
    const char *name;
    std::vector<std::string> packets;
    std::vector<std::string> urls;
    std::vector<std::string> playPaths;
};

std::vector<RtmpCase> RtmpCases()
{
    const std::string tail("\x00\xc0\x8f\x40\x00\x00\x00\x00\x00", 9);
    return {
        // "clip" has the length bytes 0x00 0x04, both read ".": candidates 0, 4, 46, ...
        { "ConnectThenPlay", { Rtmp(Connect("vod")), Rtmp(Play("clip")) },
            { "rtmp://10.0.0.1/vod/clip" }, { "clip" } },
        { "AppEndingInSlashKept", { Rtmp(Connect("live/")), Rtmp(Play("cam")) },
            { "rtmp://10.0.0.1/live/cam" }, { "cam" } },
        { "OtherPortIgnored", { Rtmp(Connect("vod"), 1936), Rtmp(Play("clip"), 1936) }, {}, {} },
        { "ConnectOnOtherPortNotRecorded", { Rtmp(Connect("vod"), 80), Rtmp(Play("clip")) }, {},
            {} },
        { "PlayWithoutConnect", { Rtmp(Play("clip")) }, {}, {} },
        { "PlayToOtherAddress", { Rtmp(Connect("vod")), Rtmp(Play("clip"), 1935, "10.0.0.2") }, {},
            {} },
        { "FirstAppOfAnAddressStays",
            { Rtmp(Connect("vod")), Rtmp(Connect("other")), Rtmp(Play("clip")) },
            { "rtmp://10.0.0.1/vod/clip" }, { "clip" } },
        { "FlashVerBeforeConnect",
            { Rtmp(Key("flashVer") + "xx" + Connect("vod").substr(12)), Rtmp(Play("clip")) }, {},
            {} },
        // A text whose connect markers stand in the wrong order ends the detection, even
        // when it also carries a play command.
        { "MisorderedConnectMarkersEndDetection",
            { Rtmp(Connect("vod")),
                Rtmp(Key("flashVer") + Connect("x").substr(12) + Play("clip")) },
            {}, {} },
        // The play path stops at its AMF0 length, whatever the player sends after it.
        { "NameFollowedByMoreCommandBytes",
            { Rtmp(Connect("vod")), Rtmp(Play("mp4:folder/clip.mp4", tail + "more")) },
            { "rtmp://10.0.0.1/vod/mp4:folder/clip.mp4" }, { "mp4:folder/clip.mp4" } },
        { "NameAtTheEndOfTheText", { Rtmp(Connect("vod")), Rtmp(Play("abcd", "")) },
            { "rtmp://10.0.0.1/vod/abcd" }, { "abcd" } },
        // Length 46 is "." itself: of the candidates 4 and 46 only 46 ends at a marker.
        { "DotLengthByte", { Rtmp(Connect("vod")), Rtmp(Play(std::string(46, 'x'))) },
            { "rtmp://10.0.0.1/vod/" + std::string(46, 'x') }, { std::string(46, 'x') } },
        // Nothing after the length fits any candidate: the rest of the text is taken.
        { "NoCandidateFitsFallsBack",
            { Rtmp(Connect("vod")),
                Rtmp(std::string("\x04play", 5) + std::string(11, 'z') + std::string("\x00\x04", 2)
                    + "ab") },
            { "rtmp://10.0.0.1/vod/ab" }, { "ab" } },
    };
}

class RtmpPaths : public ::testing::TestWithParam<RtmpCase>
{
};

TEST_P(RtmpPaths, YieldStreamUrlAndPlayPath)
{
    Rig rig;
    rig.core.OwnSettings().Set(setting::AdFilter, false);
    for (const std::string &p : GetParam().packets)
        rig.core.OnPacket(p);
    std::vector<std::string> urls, playPaths;
    for (const auto &r : rig.Probed()) {
        urls.push_back(r.url);
        playPaths.push_back(r.playPath);
    }
    EXPECT_EQ(urls, GetParam().urls);
    EXPECT_EQ(playPaths, GetParam().playPaths);
}

INSTANTIATE_TEST_SUITE_P(Rtmp, RtmpPaths, ::testing::ValuesIn(RtmpCases()),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Rtmp, ConnectTextAloneNeverYieldsAStream)
{
    MRtmp rtmp;
    MRtmp::Stream stream { "old", "keep" };
    EXPECT_FALSE(rtmp.DetectRtmpStream(Rtmp(Connect("vod") + Play("clip").substr(12)), stream));
    EXPECT_EQ(stream.url, "");
    EXPECT_EQ(stream.playPath, "keep");
}

// Texts of real players, captured from a local nginx RTMP server on 127.0.0.1:1935
// (fixtures/make_rtmp_captures.sh regenerates them).
std::vector<std::string> TextsOfCapture(const std::string &file)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *capture = pcap_open_offline(file.c_str(), error);
    EXPECT_NE(capture, nullptr) << error;
    std::vector<std::string> texts;
    if (!capture)
        return texts;
    CaptureDecoder decoder;
    const int link = pcap_datalink(capture);
    pcap_pkthdr *header;
    const u_char *data;
    std::string text;
    while (pcap_next_ex(capture, &header, &data) == 1) {
        if (decoder.Decode(link, data, header->caplen, text))
            texts.push_back(text);
    }
    pcap_close(capture);
    return texts;
}

TEST(Rtmp, RealPlayersGiveStreamUrlAndBareName)
{
    const char *source = std::getenv("RC_SOURCE_DIR");
    const std::string folder
        = std::string(source ? source : RC_TEST_SOURCE_DIR) + "/tests/detect/fixtures/";
    for (const char *capture : { "rtmpdump_play.pcap", "ffmpeg_play.pcap" }) {
        Rig rig;
        for (const std::string &text : TextsOfCapture(folder + capture))
            rig.core.OnPacket(text);
        const auto probed = rig.Probed();
        ASSERT_EQ(probed.size(), 1u) << capture;
        EXPECT_EQ(probed[0].url, "rtmp://127.0.0.1/vod/clip") << capture;
        EXPECT_EQ(probed[0].playPath, "clip") << capture;
        // The probe's answer for a stream is "no size": offered whatever the filter says.
        rig.core.offer.JudgeFileSize(-1, probed[0].url, probed[0].playPath);
        ASSERT_EQ(rig.factory.offers.size(), 1u);
        EXPECT_EQ(rig.factory.offers[0].fileSizeText, "File Size:unknown");
        EXPECT_EQ(rig.factory.offers[0].playPath, "clip");
    }
}

} // namespace
} // namespace rc::detect::test
