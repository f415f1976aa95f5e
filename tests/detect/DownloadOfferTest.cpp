/*
 * Drives the download-offer stage through a Rig and checks what reaches its recording probes and
 * window factory. JudgeFileSize takes an answered size and decides whether a job window opens.
 * PopDownloadWindow filters and escapes an address and hands it to the next probe in rotation.
 * ReleaseOffer frees an open window's address so it can be probed again. The free helpers for
 * thresholds, size text, usable addresses and resource suffixes are checked alone by table and
 * then through a fresh rig, so both paths must agree.
 */
#include "DetectionTestSupport.h"

#include <gtest/gtest.h>

namespace rc::detect::test {
namespace {

// One threshold row holds the two settings written before judging, the address whose extension
// picks the bound, the answered size (-1 means no size) and whether exactly one window must open.
struct ThresholdCase
{
    bool adFilter;
    const char *minimumLength;
    const char *url;
    std::int64_t size;
    bool offered;
};

class Thresholds : public ::testing::TestWithParam<ThresholdCase>
{
};

TEST_P(Thresholds, SizeDecidesTheOffer)
{
    const ThresholdCase &c = GetParam();
    Rig rig;
    rig.core.OwnSettings().Set(setting::AdFilter, c.adFilter);
    rig.core.OwnSettings().Set(setting::MinimumLength, c.minimumLength);
    rig.core.offer.JudgeFileSize(c.size, c.url, "");
    EXPECT_EQ(rig.factory.offers.size(), c.offered ? 1u : 0u);
}

// With the filter on and "8", an .flv must exceed 477864 bytes, and "2.5" scales that same bound
// to 149332.5, so 149332 fails and 149333 passes. Audio has a lower bound (57344 at "8") that is
// matched in any case, while a query turns the extension into "mp3?x=1" and 57345 bytes then fall
// short. Zero never opens a window, but an RTMP answer of -1 does. With the filter off, "200"
// gives the .flv a bound of 204800 (200 × 1024).
INSTANTIATE_TEST_SUITE_P(DownloadOffer, Thresholds,
    ::testing::Values(ThresholdCase { true, "8", "http://h/v.flv", 477864, false },
        ThresholdCase { true, "8", "http://h/v.flv", 477865, true },
        ThresholdCase { true, "8", "http://h/a.mp3", 57344, false },
        ThresholdCase { true, "8", "http://h/a.mp3", 57345, true },
        ThresholdCase { true, "8", "http://h/a.WMA", 57345, true },
        ThresholdCase { true, "8", "http://h/a.mp3?x=1", 57345, false }, // extension "mp3?x=1"
        ThresholdCase { true, "2.5", "http://h/v.flv", 149332, false }, // 149332.5
        ThresholdCase { true, "2.5", "http://h/v.flv", 149333, true },
        ThresholdCase { true, " 8 ", "http://h/v.flv", 477865, true },
        // The record never holds a text without a number: it keeps "8" instead.
        ThresholdCase { true, "abc", "http://h/v.flv", 477864, false },
        ThresholdCase { true, "8", "http://h/v.flv", 0, false },
        ThresholdCase { true, "8", "rtmp://h/vod/clip", -1, true },
        ThresholdCase { false, "200", "http://h/v.flv", 204800, false },
        ThresholdCase { false, "200", "http://h/v.flv", 204801, true },
        ThresholdCase { false, "1", "http://h/a.mp3", 204801, true }));

// The leading number of the text is rounded to ten-thousandths: "1.23456" gives 12346, "0.00015"
// gives 2 and "0.00005" gives 0. Anything after the number is ignored, so "1e3" is 1 and "8s" is
// 8. Empty text or text that starts with a letter gives 0, and a sign is kept.
TEST(DownloadOffer, MinimumLengthIsFixedPointWithFourDecimals)
{
    struct Row
    {
        const char *text;
        std::int64_t tenThousandths;
    } rows[] = { { "8", 80000 }, { "2.5", 25000 }, { "0.00005", 0 }, { "0.00015", 2 },
        { "0.000151", 2 }, { "1.23456", 12346 }, { "-1", -10000 }, { "", 0 }, { "1e3", 10000 },
        { ".5", 5000 }, { "7.", 70000 }, { "12abc", 120000 }, { "8s", 80000 }, { "s8", 0 } };
    for (const Row &row : rows)
        EXPECT_EQ(MinimumLengthTenThousandths(row.text), row.tenThousandths) << row.text;
}

// Sizes are shown in mebibytes rounded to two places. 5243 bytes is just over 0.005 MiB and shows
// 0.01, while 5242 shows 0.00, and one byte short of 3 MiB rounds up to 3.00. Only -1 gives the
// unknown text.
TEST(DownloadOffer, SizeTextAsMegabytesWithTwoDecimals)
{
    struct Row
    {
        std::int64_t size;
        const char *text;
    } rows[]
        = { { -1, "File Size:unknown" }, { 0, "File Size:0.00MB" }, { 477865, "File Size:0.46MB" },
              { 12939428, "File Size:12.34MB" }, { 1048576 * 3 - 1, "File Size:3.00MB" },
              { 5242, "File Size:0.00MB" }, { 5243, "File Size:0.01MB" } };
    for (const Row &row : rows)
        EXPECT_EQ(FileSizeText(row.size), row.text) << row.size;
}

// The duplicate check compares sizes, not addresses. The second RTMP answer has a different
// address but the same -1 size 7999 ms later, so it is dropped, and only 8000 ms after that does
// the same answer open a window.
TEST(DownloadOffer, SameSizeWithinEightSecondsIsOfferedOnce)
{
    Rig rig;
    rig.core.offer.JudgeFileSize(-1, "rtmp://h/a/one", "one");
    rig.clock.AdvanceMs(7999);
    rig.core.offer.JudgeFileSize(-1, "rtmp://h/a/two", "two"); // both have "no size"
    ASSERT_EQ(rig.factory.offers.size(), 1u);
    rig.clock.AdvanceMs(8000);
    rig.core.offer.JudgeFileSize(-1, "rtmp://h/a/two", "two");
    ASSERT_EQ(rig.factory.offers.size(), 2u);
    EXPECT_EQ(rig.factory.offers[1].url, "rtmp://h/a/two");

    // Two different addresses with the same size, and a different size in between.
    rig.clock.AdvanceMs(20000);
    rig.core.offer.JudgeFileSize(600000, "http://h/a.flv", "");
    rig.clock.AdvanceMs(100);
    rig.core.offer.JudgeFileSize(700000, "http://h/b.flv", "");
    rig.clock.AdvanceMs(100);
    // c repeats a's size within 200 ms, so it is dropped even though b's different size came in
    // between; offers[2] is a and offers[3] is b.
    rig.core.offer.JudgeFileSize(600000, "http://h/c.flv", "");
    ASSERT_EQ(rig.factory.offers.size(), 4u);
    EXPECT_EQ(rig.factory.offers[3].url, "http://h/b.flv");
}

TEST(DownloadOffer, EveryReadRestampsTheWindow)
{
    // Each judged answer touches all three slots, so a repeated size stays blocked as long
    // as answers keep coming less than eight seconds apart.
    Rig rig;
    rig.core.offer.JudgeFileSize(600000, "http://h/a.flv", "");
    for (int i = 0; i < 3; ++i) {
        rig.clock.AdvanceMs(7000);
        rig.core.offer.JudgeFileSize(600000, "http://h/a.flv", "");
    }
    EXPECT_EQ(rig.factory.offers.size(), 1u);
    // The gap that counts is from the last judged answer, not from the first offer.
    rig.clock.AdvanceMs(8000);
    rig.core.offer.JudgeFileSize(600000, "http://h/a.flv", "");
    EXPECT_EQ(rig.factory.offers.size(), 2u);
}

// Seven addresses go round five probes in order, and unanswered probes are not skipped. Probes 0
// and 1 take v5 and v6 as second requests, and the index ends at 7 mod 5 = 2.
TEST(DownloadOffer, ProbesRotateAndBusyProbesAreReused)
{
    Rig rig;
    for (int i = 0; i < 7; ++i)
        rig.core.offer.PopDownloadWindow("http://h/v" + std::to_string(i) + ".flv", "");
    for (int p = 0; p < DownloadOffer::ProbeCount; ++p) {
        const std::size_t expected = p < 2 ? 2u : 1u;
        ASSERT_EQ(rig.probes[p].requests.size(), expected) << p;
        EXPECT_EQ(rig.probes[p].requests[0].url, "http://h/v" + std::to_string(p) + ".flv");
    }
    EXPECT_EQ(rig.probes[0].requests[1].url, "http://h/v5.flv");
    EXPECT_EQ(rig.core.offer.ProbeIndex(), 2);
}

TEST(DownloadOffer, OpenOfferBlocksItsUrlUntilReleased)
{
    Rig rig;
    const std::string url = "http://h/v.flv";
    rig.core.offer.PopDownloadWindow(url, "");
    rig.Answer(900000, url);
    ASSERT_EQ(rig.factory.offers.size(), 1u);
    // 900000 bytes is about 0.858 MiB, shown as 0.86.
    EXPECT_EQ(rig.factory.offers[0].fileSizeText, "File Size:0.86MB");
    rig.core.offer.PopDownloadWindow(url, "");
    EXPECT_EQ(rig.ProbedUrls().size(), 1u); // not probed again while its window is open
    rig.core.offer.ReleaseOffer(rig.factory.nextHandle - 1);
    rig.core.offer.PopDownloadWindow(url, "");
    EXPECT_EQ(rig.ProbedUrls().size(), 2u);
}

// Only http or https in any case, with a non-empty host free of blanks, is usable, plus rtmp with
// a play path; loose characters and bad escapes in the path do not matter. Each row also goes
// through a fresh rig to show that a rejected address reaches no probe and leaves the rotation
// index unchanged.
TEST(DownloadOffer, OnlyUsableAddressesTakeAProbe)
{
    struct Row
    {
        const char *url;
        const char *playPath;
        bool usable;
    } rows[] = {
        { "http://h/v.flv", "", true },
        { "HTTPS://h:8443/v?id=1", "", true },
        { "http://user:pw@h/v.flv", "", true },
        { "http://h", "", true },
        { "http://h/a|b{c}^d%zz.flv", "", true },
        { "", "", false },
        { "", "clip", false },
        { "/relative/v.flv", "", false },
        { "http:///v.flv", "", false },
        { "http://:80/v.flv", "", false },
        { "http://user@/v.flv", "", false },
        { "http://h h/v.flv", "", false },
        { "ftp://h/v.flv", "", false },
        { "file:///home/u/v.flv", "", false },
        { "rtmp://h/vod/clip", "", false }, // RTMP needs its play path
        { "rtmp://h/vod", "clip", true },
    };
    for (const Row &row : rows) {
        EXPECT_EQ(ProbeableUrl(row.url, row.playPath), row.usable) << row.url;
        Rig rig;
        rig.core.offer.PopDownloadWindow(row.url, row.playPath);
        EXPECT_EQ(rig.ProbedUrls().size(), row.usable ? 1u : 0u) << row.url;
        EXPECT_EQ(rig.core.offer.ProbeIndex(), row.usable ? 1 : 0) << row.url;
    }
}

// An address with a probe in flight is not sent again, so four range requests per video cost one
// probe each. An answer too small to offer opens nothing, so the address is free again afterwards.
TEST(DownloadOffer, AddressBeingProbedIsNotAskedAgain)
{
    Rig rig;
    const std::string a = "http://h/a.mp4", b = "http://h/b.mp4";
    for (int request = 0; request < 4; ++request) { // range requests of one playing video
        rig.core.offer.PopDownloadWindow(a, "");
        rig.core.offer.PopDownloadWindow(b, "");
    }
    EXPECT_EQ(rig.ProbedUrls(), (std::vector<std::string> { a, b }));
    EXPECT_TRUE(rig.core.offer.IsBeingProbed(a));

    // Answered but too small: nothing is open, so the next request asks again.
    rig.Answer(1000, a);
    EXPECT_FALSE(rig.core.offer.IsBeingProbed(a));
    rig.core.offer.PopDownloadWindow(a, "");
    EXPECT_EQ(rig.ProbedUrls(), (std::vector<std::string> { a, b, a }));
}

// A byte above 0x7F is percent-escaped before probing. The escaped form is what the offer holds
// and what the open-window check uses, so both spellings stay blocked while the window is open.
// RTMP addresses and play paths are not escaped.
TEST(DownloadOffer, HighBytesAreProbedOfferedAndCheckedInOneForm)
{
    Rig rig;
    const std::string captured = "http://h/caf\xE9.flv";
    const std::string escaped = "http://h/caf%E9.flv";
    rig.core.offer.PopDownloadWindow(captured, "");
    ASSERT_EQ(rig.ProbedUrls(), std::vector<std::string> { escaped });
    rig.Answer(900000, escaped);
    ASSERT_EQ(rig.factory.offers.size(), 1u);
    EXPECT_EQ(rig.factory.offers[0].url, escaped);
    EXPECT_TRUE(rig.core.offer.IsOfferOpen(escaped));

    // While its window is open, neither form is asked about again.
    rig.core.offer.PopDownloadWindow(captured, "");
    rig.core.offer.PopDownloadWindow(escaped, "");
    EXPECT_EQ(rig.ProbedUrls().size(), 1u);

    // An RTMP address goes to its probe as captured.
    rig.core.offer.PopDownloadWindow("rtmp://h/vod\xE9", "clip\xE9");
    // Probe 1 takes this request because probe 0 went to the http address.
    EXPECT_EQ(rig.probes[1].requests.at(0).url, "rtmp://h/vod\xE9");
    EXPECT_EQ(rig.probes[1].requests.at(0).playPath, "clip\xE9");
}

// Resource suffixes match in any case, but a bare "js" or empty text does not match. Such texts
// still reach no probe because they are not usable addresses.
TEST(DownloadOffer, FilterDropsPageResources)
{
    struct Row
    {
        const char *address;
        bool resource;
    } rows[] = { { "http://h/a.js", true }, { "http://h/a.CSS", true }, { "http://h/a.vbs", true },
        { "http://h/a.jpg", true }, { "http://h/a.gif", true }, { "http://h/a.png", true },
        { "http://h/a.bmp", true }, { "http://h/p.swf", true }, { "http://h/i.html", true },
        { "http://h/i.shtml", true }, { "http://h/v.flv", false }, { "http://h/x.json", false },
        { "js", false }, { "", false } };
    for (const Row &row : rows) {
        EXPECT_EQ(Filter(row.address), row.resource) << row.address;
        Rig rig;
        rig.core.offer.PopDownloadWindow(row.address, "");
        const bool probed = !row.resource && ProbeableUrl(row.address, "");
        EXPECT_EQ(rig.ProbedUrls().size(), probed ? 1u : 0u) << row.address;
    }
}

// The inlet text is the address and a content type on CRLF-separated lines. Only a video or audio
// type leads to a probe, and a resource suffix still blocks it.
TEST(DownloadOffer, SecondInletOffersVideoAndAudioTypes)
{
    struct Row
    {
        const char *text;
        const char *probed;
    } rows[] = { { "http://h/watch?id=1\r\nvideo/mp4", "http://h/watch?id=1" },
        { "http://h/s\r\naudio/mpeg\r\nignored", "http://h/s" },
        { "http://h/page\r\ntext/html", nullptr }, { "http://h/novalue", nullptr },
        { "http://h/a.css\r\nvideo/mp4", nullptr } };
    for (const Row &row : rows) {
        Rig rig;
        rig.core.ContentTypeReceived(row.text);
        EXPECT_EQ(rig.ProbedUrls(),
            row.probed ? std::vector<std::string> { row.probed } : std::vector<std::string> {})
            << row.text;
    }
}

// SetFileTypes splits on ';' and keeps the empty piece that follows the trailing separator.
TEST(DetectionLists, BuiltInListsAndFileTypes)
{
    DetectionLists lists;
    EXPECT_EQ(lists.KSites(), (std::vector<std::string> { "", "" }));
    EXPECT_EQ(lists.ContentTypePrefixes(), (std::vector<std::string> { "video", "audio" }));
    EXPECT_EQ(lists.RegularSuffixes().size(), 17u);
    EXPECT_EQ(lists.ContentTypeExtensions().at("video/x-mp4"), "mp4");
    lists.SetFileTypes(".flv;.mp4;");
    EXPECT_EQ(lists.FileTypes(), (std::vector<std::string> { ".flv", ".mp4", "" }));
}

// Socket 11's request and response store video/mp4 for the address, and naming turns '?' into '_'
// and adds that type's extension. The first lookup uses up the stored entry.
TEST(DetectionLists, FileNameFromUrlUsesTheSocketContentType)
{
    Rig rig;
    rig.core.OnPacket(Http(11, Request("/get?id=1", "h.test")));
    rig.core.OnPacket(Http(11, Response("video/mp4")));
    EXPECT_EQ(FileNameFromUrl("http://h.test/get?id=1", rig.core.lists, rig.core.sockets),
        "get_id=1.mp4");
    EXPECT_EQ(FileNameFromUrl("http://h.test/get?id=1", rig.core.lists, rig.core.sockets),
        ""); // forgotten
}

} // namespace
} // namespace rc::detect::test
