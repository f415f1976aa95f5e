/*
 * Feeds packet texts into the detection core through a Rig and checks which URLs reach a probe,
 * along with the helpers those texts pass through. Each packet carries a socket handle. A request
 * stores its URL under that handle, and a later response on the same handle supplies the content
 * type that may bring an offer, so on one handle the request has to come first. Only the head of a
 * packet is read: a request line at the payload start, and Host, Location and Content-Type lines
 * before the blank line.
 */
#include "DetectionTestSupport.h"

#include <gtest/gtest.h>

namespace rc::detect::test {
namespace {

using Urls = std::vector<std::string>;

// One named run: its packets go into a fresh rig, and the probed list must match exactly, with
// order kept and no extra probes.
struct AnalysisCase
{
    const char *name;
    std::vector<std::string> packets; // fed in order
    Urls probed; // URLs that must reach a probe, in order
};

const std::string H = "media.example.test";

// Direct hits are probed from the request alone: a file type anywhere in the URL, videoplayback,
// GetFlv, and get_video on youtube. Other requests wait for a video or audio response on the same
// handle, and a direct hit's own response costs no second probe. A relative redirect or an empty
// host gives nothing. An absolute redirect is offered at once when it names a file type, and
// otherwise stored for its socket. Scanscout, Error in the request or a filter suffix skip the
// request steps, and a header line not closed by CRLF is not read.
std::vector<AnalysisCase> AnalysisCases()
{
    return {
        { "FileTypeInPathIsOfferedAtOnce", { Http(5, Request("/v/clip.flv", H)) },
            { "http://" + H + "/v/clip.flv" } },
        { "FileTypeMatchesAnywhereInUrl", { Http(5, Request("/get?name=a.mp4&x=1", H)) },
            { "http://" + H + "/get?name=a.mp4&x=1" } },
        { "UpperCaseUrlMatchesLowerCaseType", { Http(5, Request("/V/CLIP.FLV", H)) },
            { "http://" + H + "/V/CLIP.FLV" } },
        { "VideoPlaybackForm", { Http(5, Request("/videoplayback?id=1&itag=5", H)) },
            { "http://" + H + "/videoplayback?id=1&itag=5" } },
        { "GetVideoFormNeedsYoutube", { Http(5, Request("/get_video?id=1", "www.youtube.com")) },
            { "http://www.youtube.com/get_video?id=1" } },
        { "GetVideoFormWithoutYoutubeIsRemembered", { Http(5, Request("/get_video?id=1", H)) },
            {} },
        { "GetflvForm", { Http(5, Request("/x/GetFlv.php?id=3", H)) },
            { "http://" + H + "/x/GetFlv.php?id=3" } },
        { "SocketRouteRequestThenResponse",
            { Http(1234, Request("/watch/clip?id=7", H)), Http(1234, Response("video/x-flv")) },
            { "http://" + H + "/watch/clip?id=7" } },
        { "AudioContentTypeOffersToo",
            { Http(8, Request("/stream?id=1", H)), Http(8, Response("audio/mpeg")) },
            { "http://" + H + "/stream?id=1" } },
        { "NonMediaResponseOffersNothing",
            { Http(8, Request("/page?id=1", H)), Http(8, Response("text/plain; x=y")) }, {} },
        { "ResponseOnOtherSocketFindsNothing",
            { Http(1, Request("/watch?id=1", H)), Http(2, Response("video/mp4")) }, {} },
        { "ResponsesToDirectOffersCostNoProbe",
            { Http(1, Request("/a.flv", H)), Http(1, Response("video/x-flv")),
                Http(2, Request("/b.mp4", H)), Http(2, Response("video/mp4")),
                Http(3, Request("/c.flv", H)), Http(3, Response("video/x-flv")) },
            { "http://" + H + "/a.flv", "http://" + H + "/b.mp4", "http://" + H + "/c.flv" } },
        { "LooseCharactersAreKeptAsCaptured", { Http(5, Request("/a|b{c}^d`e\"f%zz.flv", H)) },
            { "http://" + H + "/a|b{c}^d`e\"f%zz.flv" } },
        { "HighBytesAreKeptAsEscapes", { Http(5, Request("/caf\xE9/\xC3\xA9.flv", H)) },
            { "http://" + H + "/caf%E9/%C3%A9.flv" } },
        { "RelativeRedirectReachesNoProbe",
            { Http(3, "HTTP/1.1 302 Found\r\nLocation: /a/b.flv\r\n\r\n") }, {} },
        { "EmptyHostReachesNoProbe", { Http(5, Request("/a.flv", "")) }, {} },
        { "RedirectToMediaFileIsOffered",
            { Http(3,
                "HTTP/1.1 302 Found\r\nLocation: http://cdn.test/a/b.flv\r\nContent-Length: "
                "0\r\n\r\n") },
            { "http://cdn.test/a/b.flv" } },
        { "RedirectIsRememberedForItsSocket",
            { Http(3, "HTTP/1.1 302 Found\r\nLocation: http://cdn.test/a?id=9\r\n\r\n"),
                Http(3, Response("video/mp4")) },
            { "http://cdn.test/a?id=9" } },
        { "LocationWithoutCrDropsTheText",
            { Http(3,
                "HTTP/1.1 302 Found\r\nContent-Type: video/mp4\nLocation: http://cdn.test/x.flv") },
            {} },
        { "ScanscoutSkipsRequestSteps", { Http(5, Request("/scanscout/clip.flv", H)) }, {} },
        { "ErrorSkipsRequestSteps", { Http(5, Request("/clip.flv?Error=1", H)) }, {} },
        { "ErrorTextCanStillOfferByContentType",
            { Http(6, Request("/watch?id=2", H)),
                Http(6, "HTTP/1.1 200 OK\r\nX-Error: none\r\nContent-Type: video/mp4\r\n\r\n") },
            { "http://" + H + "/watch?id=2" } },
        { "FilterSuffixSkipsRequest", { Http(5, Request("/player/clip.flv.swf", H)) }, {} },
        { "LowerCaseHostIsRecognised",
            { Http(5, "GET /clip.flv HTTP/1.1\r\nhost: " + H + "\r\n\r\n") },
            { "http://" + H + "/clip.flv" } },
        { "LowerCaseContentTypeIsRecognised",
            { Http(9, Request("/watch?id=3", H)),
                Http(9, "HTTP/1.1 200 OK\r\ncontent-type: video/mp4\r\n\r\n") },
            { "http://" + H + "/watch?id=3" } },
        { "CutHostLineIsNoHost",
            { Http(5, "GET /clip?id=1 HTTP/1.1\r\nLocation: http://r.test/y.flv\r\nHost: " + H) },
            {} },
        // What a page can put into a body, or into a header line of its own, names no URL.
        { "RequestLineInAResponseBodyIsNoRequest",
            { Http(3,
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nGET /x.flv HTTP/1.1\r\nHost: "
                "other.test:8081\r\n\r\n") },
            {} },
        { "RequestNotAtThePayloadStartIsNoRequest",
            { Http(3, "<p>GET /x.flv HTTP/1.1\r\nHost: other.test\r\n\r\n") }, {} },
        { "LocationInABodyIsNoRedirect",
            { Http(3,
                "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n<a>\r\nLocation: "
                "http://other.test:8081/x.flv\r\n") },
            {} },
        { "ContentTypeInABodyIsNoType",
            { Http(9, Request("/watch?id=4", H)),
                Http(
                    9, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nContent-Type: video/mp4\r\n") },
            {} },
        { "HostIsTheWholeHostLineNotAnEarlierMention",
            { Http(5,
                "GET /x.flv HTTP/1.1\r\nX-Forwarded-Host: other.test:8081\r\nX-Note: Host: "
                "other.test\r\nHost: "
                    + H + "\r\n\r\n") },
            { "http://" + H + "/x.flv" } },
        { "RequestWithoutHostGoesToContentType",
            { Http(5,
                "GET /clip.flv HTTP/1.1\r\nLocation: http://r.test/z.flv\r\nContent-Type: "
                "video/mp4\r\n\r\n") },
            {} },
        { "SameRequestTwiceIsExaminedOnce",
            { Http(5, Request("/a.flv", H)), Http(5, Request("/a.flv", H)) },
            { "http://" + H + "/a.flv" } },
        { "NoMarkerSharesHandleZero",
            { std::string(20, ' ') + Request("/watch?id=5", H),
                std::string(20, ' ') + Response("video/x-flv") },
            { "http://" + H + "/watch?id=5" } },
    };
}

class AnalysisPaths : public ::testing::TestWithParam<AnalysisCase>
{
};

TEST_P(AnalysisPaths, OffersExactlyTheExpectedUrls)
{
    Rig rig;
    for (const std::string &packet : GetParam().packets)
        rig.core.OnPacket(packet);
    EXPECT_EQ(rig.ProbedUrls(), GetParam().probed);
}

// The case name becomes the test name, so each name must be unique and valid as an identifier.
INSTANTIATE_TEST_SUITE_P(PacketAnalysis, AnalysisPaths, ::testing::ValuesIn(AnalysisCases()),
    [](const auto &info) { return std::string(info.param.name); });

// A second request on a keep-alive handle replaces the first, so each response pairs with the
// request just before it and stores its type under that request's URL.
TEST(PacketAnalysis, KeepAliveConnectionOffersEachRequestOfItsResponse)
{
    Rig rig;
    rig.core.OnPacket(Http(40, Request("/watch?id=1", H)));
    rig.core.OnPacket(Http(40, Response("video/mp4")));
    rig.core.OnPacket(Http(40, Request("/watch?id=2", H)));
    rig.core.OnPacket(Http(40, Response("video/x-flv")));
    EXPECT_EQ(
        rig.ProbedUrls(), (Urls { "http://" + H + "/watch?id=1", "http://" + H + "/watch?id=2" }));
    // Each URL keeps the type of its own response for naming.
    EXPECT_EQ(rig.core.sockets.ContentTypeOfUrl("http://" + H + "/watch?id=1"), "video/mp4");
    EXPECT_EQ(rig.core.sockets.ContentTypeOfUrl("http://" + H + "/watch?id=2"), "video/x-flv");
}

TEST(PacketAnalysis, EscapedUrlFindsItsSocketContentType)
{
    // The job window names the file from the offered URL; the analysis must have stored
    // the type under that same form.
    Rig rig;
    // The \xE9 bytes become %E9 both in the probed URL and in the key the type is stored under.
    rig.core.OnPacket(Http(41, Request("/watch?t=\xE9t\xE9", H)));
    rig.core.OnPacket(Http(41, Response("video/mp4")));
    const std::string offered = "http://" + H + "/watch?t=%E9t%E9";
    EXPECT_EQ(rig.ProbedUrls(), Urls { offered });
    EXPECT_EQ(rig.core.sockets.ContentTypeOfUrl(offered), "video/mp4");
}

// Bytes from 0x80 up and control bytes, 0x7F included, become %XX in upper-case hex, and all else
// is kept, even blanks and %zz. Since '%' itself is never escaped, a second pass changes nothing.
TEST(PacketText, CapturedUrlEscapesOnlyHighAndControlBytes)
{
    struct Row
    {
        std::string raw, held;
    } rows[] = {
        { "http://h/a.flv?x=1&y=%41", "http://h/a.flv?x=1&y=%41" },
        { "http://h/a|b{c}^d`e\"f %zz", "http://h/a|b{c}^d`e\"f %zz" },
        { "http://h/\xE9\xFF\x80\x7F", "http://h/%E9%FF%80%7F" },
        { std::string("http://h/\t\x01", 11), "http://h/%09%01" },
        { "", "" },
    };
    for (const Row &row : rows) {
        EXPECT_EQ(CapturedUrl(row.raw), row.held) << row.raw;
        EXPECT_EQ(CapturedUrl(CapturedUrl(row.raw)), row.held) << "twice changes nothing";
    }
}

// With the monitor off, packets are dropped before any bookkeeping: nothing is probed, no URL is
// stored for the socket and no last URL is kept.
TEST(PacketAnalysis, MonitorOffDropsEverythingIncludingRtmp)
{
    Rig rig;
    rig.core.OwnSettings().Set(setting::EnableVideoMonitor, false);
    rig.core.OnPacket(Http(1, Request("/watch?id=1", H)));
    rig.core.OnPacket(Http(1, Response("video/mp4")));
    rig.core.OnPacket(Http(2, Request("/a.flv", H)));
    EXPECT_TRUE(rig.ProbedUrls().empty());
    EXPECT_EQ(rig.core.sockets.UrlOfSocket(1), "");
    EXPECT_EQ(rig.core.analyzer.LastUrl(), "");
}

// Every piece of the list except the last is consulted, so the list needs its trailing ';'.
// Entries are compared as stored, with no trimming or case folding, empty pieces are skipped, and
// an entry as short as ".f" never matches.
TEST(PacketAnalysis, FileTypeListRules)
{
    struct Row
    {
        const char *fileTypes;
        const char *path;
        bool offered;
    } rows[] = {
        { ".flv;.mp4;", "/a.mp4", true },
        { ".flv;.mp4", "/a.mp4", false }, // the last piece is never consulted
        { ".FLV;", "/a.flv", false }, // entries are compared as stored
        { ".f;", "/a.f", false }, // too short to count
        { " .flv ;", "/a.flv", false }, // stored with its blanks
        { ".flv;;.mp4;", "/a.mp4", true }, // empty pieces are skipped
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.core.SetStartupFileTypes(row.fileTypes);
        rig.core.OnPacket(Http(7, Request(row.path, H)));
        EXPECT_EQ(rig.ProbedUrls().size(), row.offered ? 1u : 0u)
            << row.fileTypes << " " << row.path;
    }
}

// The decimal after the marker is read, with blanks skipped and reading stopped at the first
// non-digit. A value above 2147483647, a missing marker or no digits give 0.
TEST(SocketHandle, ReadFromTheMarker)
{
    struct Row
    {
        std::string text;
        std::int32_t handle;
    } rows[] = {
        { Http(1234, "x"), 1234 },
        { "   80 1.2.3.4        socketHandle: 2147483647|", 2147483647 },
        { "   80 1.2.3.4        socketHandle: 2147483648|", 0 },
        { "   80 1.2.3.4        socketHandle:    77 x", 77 },
        { "   80 1.2.3.4        no marker", 0 },
        { "socketHandle:", 0 },
    };
    for (const Row &row : rows)
        EXPECT_EQ(SocketHandleOf(row.text), row.handle) << row.text;
}

// A socket keeps only its latest URL, but a type is stored under the URL current when it arrives,
// trimmed and cut at the line end. ForgetUrl drops that URL's type and clears a socket only if the
// socket still points at that URL; an unknown URL changes nothing.
TEST(MhSocketManager, LatestRequestAndTypeWinAndForgetClearsOnlyItsOwn)
{
    MhSocketManager sockets;
    sockets.AddSocketUrl(1, "http://a/1");
    sockets.AddSocketContentType(1, "  video/mp4\r\nCo");
    sockets.AddSocketUrl(1, "http://a/2");
    EXPECT_EQ(sockets.UrlOfSocket(1), "http://a/2");
    EXPECT_EQ(sockets.ContentTypeOfUrl("http://a/1"), "video/mp4");
    EXPECT_EQ(sockets.ContentTypeOfUrl("http://a/2"), ""); // its response has not come yet
    sockets.AddSocketContentType(1, "video/x-flv");
    sockets.ForgetUrl("http://a/1");
    EXPECT_EQ(sockets.ContentTypeOfUrl("http://a/1"), "");
    EXPECT_EQ(sockets.UrlOfSocket(1), "http://a/2");
    EXPECT_EQ(sockets.ContentTypeOfUrl("http://a/2"), "video/x-flv");
    sockets.ForgetUrl("http://a/2");
    EXPECT_EQ(sockets.UrlOfSocket(1), "");
    sockets.ForgetUrl("http://never/seen");
}

// The port is right-aligned in five columns and the address padded to fifteen, and the handle
// reads back as 3. NUL and 0x04 bytes after the '|' become '.', while 0x05 is kept, so the text
// holds no NUL.
TEST(PacketText, FieldsAndNulMapping)
{
    const std::string text = MakePacketText(1935, "10.0.0.1", 3,
        std::string("a\0b\x04"
                    "c\x05",
            6));
    EXPECT_EQ(text.substr(0, 20), " 193510.0.0.1       ");
    EXPECT_EQ(PeerPortOf(text), 1935);
    EXPECT_EQ(PeerAddressOf(text), "10.0.0.1");
    EXPECT_EQ(SocketHandleOf(text), 3);
    EXPECT_EQ(text.substr(text.find('|') + 1), std::string("a.b.c\x05"));
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

} // namespace
} // namespace rc::detect::test

namespace rc::detect::test {
namespace {

// Key lower-cases scheme and host, drops user info and fragment, writes out the default port (80
// for http, 1935 for rtmp) and turns an empty path into "/". The path keeps its case, another port
// gives another key, and ftp gives an empty key.
TEST(OwnRequests, TheSameRequestWhicheverWayItsAddressIsWritten)
{
    const std::pair<std::string, std::string> same[] = {
        { "HTTP://Media.Example.TEST/a.flv#t=3", "http://media.example.test:80/a.flv" },
        { "http://user@h:8080/a?b=1", "http://h:8080/a?b=1" },
        { "http://[::1]/x", "http://[::1]:80/x" },
        { "rtmp://h/app", "rtmp://h:1935/app" },
        { "http://h", "http://h/" },
    };
    for (const auto &[written, other] : same) {
        EXPECT_EQ(OwnRequests::Key(written), OwnRequests::Key(other)) << written;
        EXPECT_FALSE(OwnRequests::Key(written).empty()) << written;
    }
    EXPECT_NE(OwnRequests::Key("http://h/a.flv"), OwnRequests::Key("http://h:81/a.flv"));
    EXPECT_NE(OwnRequests::Key("http://h/a.flv"), OwnRequests::Key("http://h/A.flv"));
    EXPECT_EQ(OwnRequests::Key("ftp://h/a.flv"), "");
}

// A registered URL is ignored along with everything later on its connection, while a request on
// another connection is still probed.
TEST(PacketAnalysis, TheProgramsOwnRequestsAndTheirConnectionsAreNeverActedOn)
{
    ManualClock clock;
    OwnRequests own(clock);
    Rig rig;
    rig.core.analyzer.SetOwnRequests(own);
    // It is registered with the port written out and matched to the captured Host without one
    // through Key.
    own.Register("http://" + H + ":80/own.flv");
    // The program's request, its answer, and a redirect on that connection.
    rig.core.OnPacket(Http(60, Request("/own.flv", H)));
    rig.core.OnPacket(Http(60, Response("video/x-flv", "Location: http://other.test/b.flv\r\n")));
    // A request for another address on another connection is this user's.
    rig.core.OnPacket(Http(61, Request("/user.flv", H)));
    EXPECT_EQ(rig.ProbedUrls(), Urls { "http://" + H + "/user.flv" });
    // Long after the program's fetch, the same address is a user's again.
    clock.AdvanceMs(OwnRequests::KeepMs);
    rig.core.OnPacket(Http(62, Request("/own.flv", H)));
    EXPECT_EQ(rig.ProbedUrls(), (Urls { "http://" + H + "/user.flv", "http://" + H + "/own.flv" }));
}

} // namespace
} // namespace rc::detect::test
