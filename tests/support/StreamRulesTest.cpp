/*
 * Table tests for the stream rules and the filter for header values: each row gives an input with
 * its expected answers, and a failing row prints its input. They pin extension checks that ignore
 * case, query and fragment, content types with parameters and spaces, file names taken from page
 * titles with a fallback, and how long titles are cut.
 */
#include "support/StreamRules.h"
#include "support/RequestHeaders.h"

#include <gtest/gtest.h>

#include <string>

namespace rc {
namespace {

TEST(StreamRules, ManifestsAndSegmentsByAddressAndType)
{
    struct Row
    {
        const char *url;
        const char *contentType;
        // Manifest by address, manifest by content type, and segment by address and type together.
        bool manifestUrl, manifestType, segment;
    } rows[] = {
        { "https://h/live/index.m3u8", "application/vnd.apple.mpegurl", true, true, false },
        { "https://h/live/INDEX.M3U8?token=a.ts", "application/x-mpegURL;charset=UTF-8", true, true,
            false },
        { "https://h/a.mpd#t=1", " application/dash+xml ", true, true, false },
        { "https://h/a.mpd.mp4", "video/mp4", false, false, false },
        { "https://h/m3u8/clip.mp4", "audio/mpegurl", false, true, false },
        { "https://h/seg-1.ts", "video/mp2t", false, false, true },
        { "https://h/seg-1.TS?x=1", "", false, false, true },
        { "https://h/c/chunk-0-1.m4s", "", false, false, true },
        { "https://h/c/v.cmfv", "", false, false, true },
        { "https://h/frag?n=1", "video/iso.segment", false, false, true },
        { "https://h/frag?n=1", "audio/iso.segment; codecs=x", false, false, true },
        { "https://h/ts/clip.mp4", "video/mp4", false, false, false },
        { "https://h/v.mp4?format=.ts.html", "video/mp4", false, false, false },
    };
    // E.g. "INDEX.M3U8?token=a.ts" must be a manifest and no segment, since case is ignored and
    // the query does not count; "/ts/clip.mp4" shows a folder name does not count either.
    for (const Row &row : rows) {
        EXPECT_EQ(IsStreamManifestUrl(row.url), row.manifestUrl) << row.url;
        EXPECT_EQ(IsStreamManifestContentType(row.contentType), row.manifestType)
            << row.contentType;
        EXPECT_EQ(IsStreamSegment(row.url, row.contentType), row.segment) << row.url;
    }
}

TEST(StreamRules, FileNameFromThePageTitleElseTheUsualOne)
{
    struct Row
    {
        std::string title, fallback, expected;
    } rows[] = {
        { "Evening news", "site_1234", "Evening news" },
        { "  a/b: c*d?e<f>g|h\t ", "x", "a_b_ c_d_e_f_g_h" },
        { "Line\nbreak\x7f", "x", "Linebreak" },
        { "..", "x", "x" },
        { "", "site_104512", "site_104512" },
        { " \t ", "_104512", "_104512" },
    };
    // Separators become "_", control characters go, outer blanks are trimmed, and a title of only
    // dots or blanks falls back.
    for (const Row &row : rows)
        EXPECT_EQ(StreamFileBaseName(row.title, row.fallback), row.expected) << row.title;

    // A long title is cut on a character boundary so that "<name>.mp4" and the files
    // beside it while it downloads ("<name>.mp4.part.state") still fit a name.
    std::string longTitle;
    // 400 bytes, well past what one file name holds.
    for (int i = 0; i < 200; ++i)
        longTitle += "\xC3\xA9"; // é, two bytes
    const std::string name = StreamFileBaseName(longTitle, "x") + "." + kStreamExtension;
    // ".part.state" is 11 bytes, so the name may lose at most one two-byte character below that
    // limit, leaving at least 243 bytes; ".mp4" has even length, so an even total means no
    // character was split.
    EXPECT_LE((name + ".part.state").size(), 255u);
    EXPECT_GE(name.size(), 255u - 11 - 1) << "cut no more than one character";
    EXPECT_EQ(name.size() % 2, 0u) << "no half character";
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
}

TEST(RequestHeaders, ValuesThatCannotBeOneHeaderLineAreDropped)
{
    struct Row
    {
        std::string value, expected;
    } rows[] = {
        { "  https://page/x  ", "https://page/x" },
        { "a=1; b=\t2", "a=1; b=\t2" },
        { "r\r\nX-Injected: 1", "" },
        { "r\nX", "" },
        { std::string("a\0b", 3), "" },
        { "del\x7f", "" },
        { std::string(kMaxHeaderValueBytes + 1, 'c'), "" },
        { "caf\xC3\xA9", "caf\xC3\xA9" },
    };
    // Outer spaces are trimmed while inner tabs and UTF-8 stay; any CR, LF, NUL or DEL, or a
    // length past kMaxHeaderValueBytes, empties the value.
    for (const Row &row : rows)
        EXPECT_EQ(HeaderValueOrEmpty(row.value), row.expected) << row.value;
}

} // namespace
} // namespace rc
