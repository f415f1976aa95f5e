/*
 * Checks the stream engine's URL helpers against tables of inputs and expected results: ResolveUrl
 * joins a reference from a playlist onto the address it came from, and IsFetchableUrl and UrlHost
 * decide which addresses may be fetched and which host each names. Each row is checked separately,
 * with its input attached to any failure.
 */
#include "streams/StreamUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace rc::streams {
namespace {

TEST(StreamUrl, ResolvesReferencesAsRfc3986Does)
{
    // RFC 3986, 5.4.1 and 5.4.2, against its own base.
    const std::string base = "http://a/b/c/d;p?q";
    // Beyond the standard's rows, the last four expect these results: surrounding spaces and a
    // trailing carriage return are trimmed; the scheme is lowercased while the host keeps its
    // case; other schemes pass through unresolved; and "1:2.ts" stays a relative path, since a
    // scheme cannot begin with a digit.
    const struct
    {
        const char *reference, *expected;
    } rows[] = {
        { "g", "http://a/b/c/g" },
        { "./g", "http://a/b/c/g" },
        { "g/", "http://a/b/c/g/" },
        { "/g", "http://a/g" },
        { "//g", "http://g" },
        { "?y", "http://a/b/c/d;p?y" },
        { "g?y", "http://a/b/c/g?y" },
        { "#s", "http://a/b/c/d;p?q#s" },
        { "g?y#s", "http://a/b/c/g?y#s" },
        { ";x", "http://a/b/c/;x" },
        { "", "http://a/b/c/d;p?q" },
        { ".", "http://a/b/c/" },
        { "./", "http://a/b/c/" },
        { "..", "http://a/b/" },
        { "../g", "http://a/b/g" },
        { "../..", "http://a/" },
        { "../../g", "http://a/g" },
        { "../../../g", "http://a/g" },
        { "../../../../g", "http://a/g" },
        { "/./g", "http://a/g" },
        { "/../g", "http://a/g" },
        { "g.", "http://a/b/c/g." },
        { ".g", "http://a/b/c/.g" },
        { "g..", "http://a/b/c/g.." },
        { "..g", "http://a/b/c/..g" },
        { "./../g", "http://a/b/g" },
        { "./g/.", "http://a/b/c/g/" },
        { "g/./h", "http://a/b/c/g/h" },
        { "g/../h", "http://a/b/c/h" },
        { "g;x=1/./y", "http://a/b/c/g;x=1/y" },
        { "g;x=1/../y", "http://a/b/c/y" },
        { "g?y/./x", "http://a/b/c/g?y/./x" },
        { "g#s/../x", "http://a/b/c/g#s/../x" },
        { "http:g", "http:g" },
        // What playlists write.
        { "  seg-1.ts\r", "http://a/b/c/seg-1.ts" },
        { "HTTPS://CDN.example/x.ts", "https://CDN.example/x.ts" },
        { "file:///etc/passwd", "file:///etc/passwd" },
        { "1:2.ts", "http://a/b/c/1:2.ts" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(ResolveUrl(base, row.reference), row.expected) << row.reference;

    // A scheme-relative reference takes the base's https and drops its query, and a base with no
    // path gains a "/" before the name.
    EXPECT_EQ(ResolveUrl("https://h.example/live/index.m3u8?token=1", "//cdn.example/a.ts"),
        "https://cdn.example/a.ts");
    EXPECT_EQ(ResolveUrl("https://h.example", "a.ts"), "https://h.example/a.ts");
}

TEST(StreamUrl, OnlyHttpAndHttpsWithAHostAreFetched)
{
    const struct
    {
        const char *url;
        bool fetchable;
        const char *host;
    } rows[] = {
        { "http://h.example/a.ts", true, "h.example" },
        { "HTTPS://User:pw@H.Example:8443/a", true, "h.example" },
        { "https://[::1]:8443/a", true, "::1" },
        { "http://127.0.0.1:22/admin?x=.ts", true, "127.0.0.1" },
        { "file:///etc/passwd", false, "" },
        { "file://host/etc/passwd", false, "host" },
        { "data:video/mp2t;base64,AAAA", false, "" },
        { "javascript:alert(1)", false, "" },
        { "ftp://h.example/a.ts", false, "h.example" },
        { "skd://key", false, "key" },
        { "http:/a.ts", false, "" },
        { "http://", false, "" },
        { "https://:443/a", false, "" },
        { "a.ts", false, "" },
    };
    for (const auto &row : rows) {
        EXPECT_EQ(IsFetchableUrl(row.url), row.fetchable) << row.url;
        EXPECT_EQ(UrlHost(row.url), row.host) << row.url;
    }
}

} // namespace
} // namespace rc::streams
