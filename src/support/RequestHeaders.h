#pragma once

#include <string>
#include <string_view>

namespace rc {

// The headers a page sent when it fetched a media file. A server that checks them
// (hotlink protection, a session) answers the probe and the download of that file only
// when they are sent again. They stay in memory: never logged, never written to a file.
struct RequestHeaders
{
    std::string referer;
    std::string userAgent;
    std::string cookie;

    bool Empty() const { return referer.empty() && userAgent.empty() && cookie.empty(); }
    bool operator==(const RequestHeaders &) const = default;
};

// What the page said about itself and the item, when the browser told us.
struct PageInfo
{
    std::string title;
    std::string frameUrl;
    std::string contentType;
    bool fromBrowser = false; // came through the browser inlet (title and type may be empty)

    bool operator==(const PageInfo &) const = default;
};

// value with blanks trimmed when it can be sent as one header line; empty when it holds a
// control character (CR or LF above all: the text comes from outside and must not add
// headers of its own) or is longer than kMaxHeaderValueBytes.
std::string HeaderValueOrEmpty(std::string_view value);

constexpr std::size_t kMaxHeaderValueBytes = 8192;

} // namespace rc
