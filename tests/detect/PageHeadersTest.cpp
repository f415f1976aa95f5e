// The page's request headers and streams through the offer step: the browser inlet's
// optional lines, the wire's request headers per socket, manifests offered once without a
// probe, and segments never offered on their own.
#include "DetectionTestSupport.h"

#include "detect/PacketAnalysis.h"

#include <gtest/gtest.h>

#include <map>

namespace rc::detect::test {
namespace {

TEST(InletText, OptionalLinesAreReadAndMalformedOnesIgnored)
{
    struct Row
    {
        const char *text;
        const char *url, *contentType, *referer, *userAgent, *cookie, *title, *frame;
        std::int64_t size; // -1: none
    } rows[] = {
        { "http://h/v.mp4\r\nvideo/mp4", "http://h/v.mp4", "video/mp4", "", "", "", "", "", -1 },
        { "http://h/v.mp4", "http://h/v.mp4", "", "", "", "", "", "", -1 },
        { "http://h/v.mp4\r\nvideo/mp4\r\nReferer: https://p/w\r\nUser-Agent: UA 1\r\nCookie: a=1; "
          "b=2"
          "\r\nTitle:  My: Clip \r\nSize: 12345\r\nFrame: https://p/f",
            "http://h/v.mp4", "video/mp4", "https://p/w", "UA 1", "a=1; b=2", "My: Clip",
            "https://p/f", 12345 },
        // Keys in any case; the first of a key counts.
        { "u\r\nt\r\nREFERER: r1\r\nreferer: r2\r\ncookie:c", "u", "t", "r1", "", "c", "", "", -1 },
        // No colon, empty key, unknown key, blank line: ignored; the rest is still read.
        { "u\r\nt\r\nnonsense\r\n: x\r\nX-Other: y\r\n\r\nUser-Agent: ua", "u", "t", "", "ua", "",
            "", "", -1 },
        // A value that would add a header of its own is dropped.
        { "u\r\nt\r\nReferer: r\nX-Evil: 1\r\nCookie: c\x01", "u", "t", "", "", "", "", "", -1 },
        // Sizes that are no decimal number of bytes.
        { "u\r\nt\r\nSize: -5", "u", "t", "", "", "", "", "", -1 },
        { "u\r\nt\r\nSize: 12a", "u", "t", "", "", "", "", "", -1 },
        { "u\r\nt\r\nSize: 99999999999999999999", "u", "t", "", "", "", "", "", -1 },
        { "u\r\nt\r\nSize: 0", "u", "t", "", "", "", "", "", 0 },
    };
    for (const Row &row : rows) {
        const InletMessage m = ParseInletText(row.text);
        EXPECT_EQ(m.url, row.url) << row.text;
        EXPECT_EQ(m.contentType, row.contentType) << row.text;
        EXPECT_EQ(m.context.headers.referer, row.referer) << row.text;
        EXPECT_EQ(m.context.headers.userAgent, row.userAgent) << row.text;
        EXPECT_EQ(m.context.headers.cookie, row.cookie) << row.text;
        EXPECT_EQ(m.context.page.title, row.title) << row.text;
        EXPECT_EQ(m.context.page.frameUrl, row.frame) << row.text;
        EXPECT_EQ(m.context.knownSize.value_or(-1), row.size) << row.text;
    }
}

TEST(InletText, WhatIsOfferedAndHow)
{
    enum Outcome { Nothing, Probed, StreamOffer, SizedOffer };
    struct Row
    {
        const char *text;
        Outcome outcome;
    } rows[] = {
        { "http://h/v.mp4\r\nvideo/mp4", Probed },
        { "https://h/a\r\naudio/mpeg", Probed },
        { "https://h/v.mp4\r\nvideo/mp4\r\nSize: 9000000", SizedOffer },
        { "https://h/live/index.m3u8\r\napplication/vnd.apple.mpegurl", StreamOffer },
        { "https://h/play?id=1\r\nApplication/X-MpegURL; charset=utf-8", StreamOffer },
        { "https://h/live/INDEX.M3U8?token=1\r\ntext/plain", StreamOffer },
        { "https://h/dash/manifest\r\napplication/dash+xml", StreamOffer },
        { "https://h/dash/m.mpd\r\napplication/octet-stream", StreamOffer },
        // Segments are parts of a stream, never files of their own.
        { "https://h/live/seg-001.ts\r\nvideo/mp2t", Nothing },
        { "https://h/dash/chunk-1.m4s\r\nvideo/iso.segment", Nothing },
        { "https://h/x?seg=1\r\nvideo/MP2T", Nothing },
        // Only web addresses.
        { "file:///etc/passwd\r\nvideo/mp4", Nothing },
        { "ftp://h/v.mp4\r\nvideo/mp4", Nothing },
        { "-i /tmp/x.m3u8\r\napplication/vnd.apple.mpegurl", Nothing },
        { "https://h/page\r\ntext/html", Nothing },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.core.ContentTypeReceived(row.text);
        const bool probed = !rig.ProbedUrls().empty();
        const bool offered = !rig.factory.offers.empty();
        switch (row.outcome) {
        case Nothing:
            EXPECT_FALSE(probed || offered) << row.text;
            break;
        case Probed:
            EXPECT_TRUE(probed && !offered) << row.text;
            break;
        case StreamOffer:
            ASSERT_TRUE(!probed && offered) << row.text;
            EXPECT_TRUE(rig.factory.offers[0].stream) << row.text;
            EXPECT_EQ(rig.factory.offers[0].fileSizeText, "File Size:unknown") << row.text;
            break;
        case SizedOffer:
            ASSERT_TRUE(!probed && offered) << row.text;
            EXPECT_EQ(rig.factory.offers[0].fileSizeText, "File Size:8.58MB") << row.text;
            EXPECT_FALSE(rig.factory.offers[0].stream) << row.text;
            break;
        }
    }
}

TEST(InletText, HeadersAndPageGoToTheProbeAndTheOffer)
{
    Rig rig;
    rig.core.ContentTypeReceived(
        "https://h/p/v.mp4\r\nvideo/mp4\r\nReferer: https://page/\r\n"
        "User-Agent: Browser/1\r\nCookie: s=1\r\nTitle: A clip\r\nFrame: https://f/");
    const RequestHeaders expected { "https://page/", "Browser/1", "s=1" };
    ASSERT_EQ(rig.Probed().size(), 1u);
    EXPECT_EQ(rig.Probed()[0].headers, expected);
    // A later address without headers does not inherit them.
    rig.core.ContentTypeReceived("https://h/other.mp4\r\nvideo/mp4");
    ASSERT_EQ(rig.Probed().size(), 2u);
    EXPECT_TRUE(rig.Probed()[1].headers.Empty());

    rig.Answer(5000000, "https://h/p/v.mp4");
    rig.Answer(6000000, "https://h/other.mp4");
    ASSERT_EQ(rig.factory.offers.size(), 2u);
    EXPECT_EQ(rig.factory.offers[0].headers, expected);
    EXPECT_EQ(rig.factory.offers[0].page.title, "A clip");
    EXPECT_EQ(rig.factory.offers[0].page.frameUrl, "https://f/");
    EXPECT_EQ(rig.factory.offers[0].page.contentType, "video/mp4");
    EXPECT_TRUE(rig.factory.offers[1].headers.Empty());
    // Both came through the browser, which names them after their page or address.
    EXPECT_TRUE(rig.factory.offers[0].page.fromBrowser);
    EXPECT_TRUE(rig.factory.offers[1].page.fromBrowser);
}

TEST(StreamOffer, OfferedOncePerManifest)
{
    Rig rig;
    const std::string playlist = "https://h/live/index.m3u8\r\napplication/vnd.apple.mpegurl";
    rig.core.ContentTypeReceived(playlist);
    ASSERT_EQ(rig.factory.offers.size(), 1u);
    rig.core.offer.ReleaseOffer(100); // the job window was answered
    rig.clock.AdvanceMs(60000);
    rig.core.ContentTypeReceived(playlist); // a live playlist is fetched again and again
    rig.core.ContentTypeReceived("https://h/other/index.m3u8\r\napplication/vnd.apple.mpegurl");
    ASSERT_EQ(rig.factory.offers.size(), 2u);
    EXPECT_EQ(rig.factory.offers[1].url, "https://h/other/index.m3u8");
    EXPECT_TRUE(rig.ProbedUrls().empty());
}

// Streams have no size: the recent-sizes rule never drops one, so two different masters
// close together are both offered, and each still only once.
TEST(StreamOffer, DifferentStreamsCloseTogetherAreAllOffered)
{
    Rig rig;
    const std::string first = "https://h/a/master.m3u8\r\napplication/vnd.apple.mpegurl";
    const std::string second = "https://h/b/master.m3u8\r\napplication/vnd.apple.mpegurl";
    rig.core.ContentTypeReceived(first);
    rig.clock.AdvanceMs(1000);
    rig.core.ContentTypeReceived(second);
    rig.core.ContentTypeReceived("https://h/c/manifest.mpd\r\napplication/dash+xml");
    ASSERT_EQ(rig.factory.offers.size(), 3u);
    EXPECT_EQ(rig.factory.offers[1].url, "https://h/b/master.m3u8");
    EXPECT_EQ(rig.factory.offers[2].url, "https://h/c/manifest.mpd");
    rig.core.offer.ReleaseOffer(101);
    rig.clock.AdvanceMs(60000);
    rig.core.ContentTypeReceived(second);
    EXPECT_EQ(rig.factory.offers.size(), 3u);
    // A file of a size the streams had (none) is judged as before.
    rig.core.ContentTypeReceived("https://h/v.mp4\r\nvideo/mp4\r\nSize: 5000000");
    EXPECT_EQ(rig.factory.offers.size(), 4u);
}

// A master playlist and the playlists it names are one offer, whichever read ends first; a
// playlist no master names is offered on its own.
TEST(StreamOffer, AMasterAndItsPlaylistsAreOneOffer)
{
    struct Shapes final : StreamShapeReader
    {
        void ReadShape(const std::string &url, const RequestHeaders &,
            std::function<void(StreamShape)> done) override
        {
            reads[url] = std::move(done);
        }
        std::map<std::string, std::function<void(StreamShape)>> reads;
    } shapes;
    Rig rig;
    rig.core.offer.SetStreamShapeReader(&shapes);
    const auto playlist = [&](const std::string &url) {
        rig.core.ContentTypeReceived(url + "\r\napplication/vnd.apple.mpegurl");
    };
    playlist("https://h/master.m3u8");
    playlist("https://h/720/index.m3u8");
    playlist("https://h/audio/index.m3u8");
    ASSERT_EQ(shapes.reads.size(), 3u);
    EXPECT_TRUE(rig.factory.offers.empty()) << "nothing before the manifests are read";
    // The variant's read ends first: it waits for the master.
    shapes.reads["https://h/720/index.m3u8"]({});
    EXPECT_TRUE(rig.factory.offers.empty());
    shapes.reads["https://h/master.m3u8"]({ true,
        { "https://h/720/index.m3u8", "https://h/360/index.m3u8", "https://h/audio/index.m3u8" },
        true, "1280x720, 2.4 Mbit/s", "" });
    shapes.reads["https://h/audio/index.m3u8"]({});
    ASSERT_EQ(rig.factory.offers.size(), 1u);
    EXPECT_EQ(rig.factory.offers[0].url, "https://h/master.m3u8");
    EXPECT_TRUE(rig.factory.offers[0].stream);
    // What the read found goes with the offer: its window does not read the manifest again.
    EXPECT_TRUE(rig.factory.offers[0].streamRead);
    EXPECT_EQ(rig.factory.offers[0].streamQuality, "1280x720, 2.4 Mbit/s");
    // A quality the player switches to later is not read, nor offered.
    shapes.reads.clear();
    playlist("https://h/360/index.m3u8");
    EXPECT_TRUE(shapes.reads.empty());
    // A playlist of its own (no master names it), and one whose manifest cannot be read.
    playlist("https://o/live.m3u8");
    shapes.reads["https://o/live.m3u8"]({ false, {}, true, "", "stream manifest too large" });
    ASSERT_EQ(rig.factory.offers.size(), 2u);
    EXPECT_EQ(rig.factory.offers[1].url, "https://o/live.m3u8");
    EXPECT_TRUE(rig.factory.offers[1].streamRead);
    EXPECT_EQ(rig.factory.offers[1].streamProblem, "stream manifest too large");
}

// The wire: a request's Referer, User-Agent and Cookie go with its offer; a response's
// content type is traced to the socket's latest request and its headers.
TEST(WireHeaders, RequestHeadersFollowTheirSocketsLatestRequest)
{
    Rig rig;
    const auto request = [](const std::string &path, const std::string &more) {
        return "GET " + path + " HTTP/1.1\r\nHost: media.test\r\n" + more + "Accept: */*\r\n\r\n";
    };
    // A media address offered from the request itself.
    rig.core.OnPacket(Http(7,
        request("/v/clip.mp4",
            "referer: http://page.test/a\r\nUser-Agent: UA/2\r\n"
            "Cookie: id=7; x=y\r\n")));
    ASSERT_EQ(rig.Probed().size(), 1u);
    EXPECT_EQ(
        rig.Probed()[0].headers, (RequestHeaders { "http://page.test/a", "UA/2", "id=7; x=y" }));

    // Keep-alive: two requests on socket 9; the response belongs to the second.
    rig.core.OnPacket(Http(9, request("/watch?v=1", "Referer: http://page.test/one\r\n")));
    rig.core.OnPacket(
        Http(9, request("/watch?v=2", "Referer: http://page.test/two\r\nCookie: k=2\r\n")));
    rig.core.OnPacket(Http(9, Response("video/x-flv")));
    ASSERT_EQ(rig.Probed().size(), 2u);
    EXPECT_EQ(rig.Probed()[1].url, "http://media.test/watch?v=2");
    EXPECT_EQ(rig.Probed()[1].headers, (RequestHeaders { "http://page.test/two", "", "k=2" }));

    // A request without those headers sends none, though its socket had some before.
    rig.core.OnPacket(Http(9, request("/watch?v=3", "")));
    rig.core.OnPacket(Http(9, Response("video/mp4")));
    ASSERT_EQ(rig.Probed().size(), 3u);
    EXPECT_TRUE(rig.Probed()[2].headers.Empty());

    rig.Answer(9000000, "http://media.test/v/clip.mp4");
    ASSERT_EQ(rig.factory.offers.size(), 1u);
    EXPECT_EQ(rig.factory.offers[0].headers.cookie, "id=7; x=y");
}

TEST(WireHeaders, ReadFromTheRequestHeadersOnly)
{
    struct Row
    {
        const char *payload;
        RequestHeaders headers;
    } rows[] = {
        { "GET /a HTTP/1.1\r\nHost: h\r\nREFERER: r\r\nuser-agent:  u \r\nCOOKIE: c\r\n\r\n",
            { "r", "u", "c" } },
        // The body after the blank line is no header.
        { "GET /a HTTP/1.1\r\nHost: h\r\n\r\nReferer: body\r\n", {} },
        // A line cut off by the end of the segment is not trusted.
        { "GET /a HTTP/1.1\r\nHost: h\r\nCookie: sess=abc", {} },
        { "HTTP/1.1 200 OK\r\nReferer: r\r\n\r\n", {} },
        { "no request at all", {} },
    };
    for (const Row &row : rows)
        EXPECT_EQ(RequestHeadersOf(row.payload), row.headers) << row.payload;
}

// A redirect's target is asked with the first request's headers, but its Cookie only goes
// back to the host (and port) it was sent to, as curl does on a redirect.
TEST(WireHeaders, CookieGoesOnlyToTheHostItWasSentTo)
{
    struct Row
    {
        const char *location;
        const char *cookie; // that the probe of the target sends
    } rows[] = {
        { "http://page.test/media/a.flv", "s=1" },
        { "http://PAGE.test:80/media/b.flv", "s=1" },
        { "http://cdn.test/media/c.flv", "" },
        { "http://page.test:8081/media/d.flv", "" },
        { "https://page.test/media/e.flv", "" },
        { "http://user@evil.test/page.test/f.flv", "" },
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.core.OnPacket(Http(4,
            "GET /watch?v=1 HTTP/1.1\r\nHost: page.test\r\nReferer: http://page.test/\r\n"
            "Cookie: s=1\r\n\r\n"));
        rig.core.OnPacket(
            Http(4, std::string("HTTP/1.1 302 Found\r\nLocation: ") + row.location + "\r\n\r\n"));
        ASSERT_EQ(rig.Probed().size(), 1u) << row.location;
        EXPECT_EQ(rig.Probed()[0].url, row.location);
        EXPECT_EQ(rig.Probed()[0].headers.cookie, row.cookie) << row.location;
        EXPECT_EQ(rig.Probed()[0].headers.referer, "http://page.test/") << row.location;
        rig.Answer(9000000, row.location);
        ASSERT_EQ(rig.factory.offers.size(), 1u);
        EXPECT_EQ(rig.factory.offers[0].headers.cookie, row.cookie) << "the download's headers";
    }
}

TEST(WireHeaders, UrlAuthorityNamesHostAndPort)
{
    const std::pair<const char *, const char *> rows[] = {
        { "http://Media.Test/a", "media.test:80" },
        { "https://media.test?x", "media.test:443" },
        { "http://127.0.0.1:8081/a", "127.0.0.1:8081" },
        { "http://u:p@h.test:81#f", "h.test:81" },
        { "http://[::1]:8080/a", "[::1]:8080" },
        { "http://[::1]/a", "[::1]:80" },
        { "http:///a", "" },
        { "rtmp://h/app", "" },
    };
    for (const auto &[url, authority] : rows)
        EXPECT_EQ(UrlAuthority(url), authority) << url;
}

TEST(WireStreams, ManifestsOfferedSegmentsNot)
{
    Rig rig;
    // Segments, by address or by content type, even with a monitored file type.
    rig.core.OnPacket(Http(3, Request("/live/seg-001.ts", "cdn.test")));
    rig.core.OnPacket(Http(3, Response("video/mp2t")));
    rig.core.OnPacket(Http(4, Request("/dash/chunk-5.m4s", "cdn.test")));
    rig.core.OnPacket(Http(4, Response("video/iso.segment")));
    rig.core.OnPacket(Http(5, Request("/frag?n=3", "cdn.test")));
    rig.core.OnPacket(Http(5, Response("video/iso.segment")));
    EXPECT_TRUE(rig.ProbedUrls().empty());
    EXPECT_TRUE(rig.factory.offers.empty());

    // A playlist by its address, and one by its (long) content type: offered without a probe.
    rig.core.OnPacket(Http(6, Request("/live/index.m3u8", "cdn.test")));
    // Sizes all "unknown": within the recent-sizes window a second one would be taken for
    // the first, as RTMP streams are.
    rig.clock.AdvanceMs(10000);
    rig.core.OnPacket(Http(7, Request("/api/playlist?id=4", "cdn.test")));
    rig.core.OnPacket(Http(7, Response("application/vnd.apple.mpegurl")));
    rig.core.OnPacket(Http(8, Request("/live/index.m3u8", "cdn.test"))); // fetched again
    EXPECT_TRUE(rig.ProbedUrls().empty());
    ASSERT_EQ(rig.factory.offers.size(), 2u);
    EXPECT_EQ(rig.factory.offers[0].url, "http://cdn.test/live/index.m3u8");
    EXPECT_EQ(rig.factory.offers[1].url, "http://cdn.test/api/playlist?id=4");
    for (const JobOffer &offer : rig.factory.offers) {
        EXPECT_TRUE(offer.stream);
        EXPECT_EQ(offer.fileSizeText, "File Size:unknown");
    }
}

} // namespace
} // namespace rc::detect::test

namespace rc::detect::test {
namespace {

// A probe that failed never answers; asking the address again with the page's headers
// must not open the offer with the failed ask's (empty) context.
TEST(InletText, AnswerAfterAFailedProbeCarriesTheLatestAsk)
{
    Rig rig;
    rig.core.ContentTypeReceived("http://h/p/v.mp4\r\nvideo/mp4");
    rig.probes[0].asking.clear(); // it failed: no answer comes
    rig.core.ContentTypeReceived("http://h/p/v.mp4\r\nvideo/mp4\r\nReferer: http://page/");
    ASSERT_EQ(rig.Probed().size(), 2u);
    rig.Answer(5000000, "http://h/p/v.mp4");
    ASSERT_EQ(rig.factory.offers.size(), 1u);
    EXPECT_EQ(rig.factory.offers[0].headers.referer, "http://page/");
}

} // namespace
} // namespace rc::detect::test
