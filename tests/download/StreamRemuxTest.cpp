/*
 * Tests how a stream request becomes the muxer's argument list, how that list is printed as
 * command text, and how a cause is picked from the tool's output. The argument rows fix the order:
 * the fixed flags, then the user agent, the header block and, for the https rows, TLS verification
 * and an optional trust file, then input, stream copy, mp4 format and output. The messages test
 * feeds one output in pieces of several sizes and expects the same cause each time.
 */
#include "download/StreamRemux.h"

#include <gtest/gtest.h>

namespace rc {
namespace {

using Args = std::vector<std::string>;

TEST(StreamRemux, ArgumentsCarryTheHeadersAndVerifyTls)
{
    struct Row
    {
        const char *name;
        // The fields are the URL, the output path, the page headers (referer, user agent, cookie)
        // and the trust file; an empty string leaves its argument out.
        StreamRemuxRequest request;
        Args expected;
    } rows[] = {
        { "plain http, no headers", { "http://h/i.m3u8", "/d/v.mp4.part", {}, "/ca.pem" },
            { "-hide_banner", "-nostdin", "-y", "-i", "http://h/i.m3u8", "-c", "copy", "-f", "mp4",
                "/d/v.mp4.part" } },
        { "https with the page's headers and a trust file",
            { "HTTPS://h/i.m3u8", "/d/v.mp4.part", { "https://page/", "UA 1", "s=1; t=2" },
                "/ca.pem" },
            { "-hide_banner", "-nostdin", "-y", "-user_agent", "UA 1", "-headers",
                "Referer: https://page/\r\nCookie: s=1; t=2\r\n", "-tls_verify", "1", "-ca_file",
                "/ca.pem", "-i", "HTTPS://h/i.m3u8", "-c", "copy", "-f", "mp4", "/d/v.mp4.part" } },
        { "https, cookie only, default trust",
            { "https://h/m.mpd", "/o.part", { "", "", "c=1" }, "" },
            { "-hide_banner", "-nostdin", "-y", "-headers", "Cookie: c=1\r\n", "-tls_verify", "1",
                "-i", "https://h/m.mpd", "-c", "copy", "-f", "mp4", "/o.part" } },
    };
    for (const Row &row : rows)
        EXPECT_EQ(StreamRemuxArguments(row.request), row.expected) << row.name;
}

TEST(StreamRemux, CommandTextLeavesTheHeaderValuesOut)
{
    const Args args = StreamRemuxArguments(
        { "https://h/i.m3u8", "/o.part", { "r", "Browser/9", "secret=1" }, "" });
    const std::string text = StreamRemuxCommandText("/app/avformat.dll", args);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("Browser/9"), std::string::npos) << text;
    // rfind at position 0 finds only a match at the start, so the text must begin with the program
    // path followed by the first argument.
    EXPECT_EQ(text.rfind("/app/avformat.dll -hide_banner", 0), 0u) << text;
    EXPECT_NE(text.find("-i https://h/i.m3u8 -c copy -f mp4 /o.part"), std::string::npos) << text;
}

} // namespace
} // namespace rc

namespace rc {
namespace {

TEST(StreamRemux, CauseIsTheLastComponentMessageWhateverThePieces)
{
    const std::string output = "Input #0, hls, from 'x':\n"
                               "[https @ 0x55d0] HTTP error 404 Not Found\r\n"
                               "frame=  1 time=00:00:01.00 [not @ a component]\r"
                               "[tls @ 0x55a8ec1df0c0] Peer certificate failed verification\n"
                               "https://h/i.m3u8: Input/output error\n"
                               "[cut @ 0x1] never ended";
    // With a size of 1 or 7, messages are split across Feed calls; the whole output in one piece
    // is the baseline.
    for (std::size_t pieceSize : { std::size_t(1), std::size_t(7), output.size() }) {
        StreamToolMessages messages;
        for (std::size_t at = 0; at < output.size(); at += pieceSize)
            messages.Feed(std::string_view(output).substr(at, pieceSize));
        // The bracket after "frame=" does not start a line, and the last bracketed line has no
        // line end, so the tls line is the expected cause.
        EXPECT_EQ(messages.Cause(), "Peer certificate failed verification") << pieceSize;
    }
}

} // namespace
} // namespace rc
