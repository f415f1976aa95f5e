#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "support/FileNaming.h"
#include "support/RequestHeaders.h"

namespace rc::detect {

// What each socket asked for and what it got back, so a response that declares a media
// content type can be traced to the URL requested on the same socket.
//
// A socket keeps its LATEST request and content type: an HTTP keep-alive connection
// carries many requests, and keeping the first would offer the wrong URL. A content type
// belongs to the request that was current on its socket when the response came, so the
// URL of an earlier request keeps its own type after the socket has moved on.
class MhSocketManager final : public UrlContentTypeLookup
{
public:
    // Remembers url as the socket's latest request, with the headers it was sent with.
    void AddSocketUrl(
        std::int32_t handle, const std::string &url, const RequestHeaders &headers = {});
    // Stores the type with blanks trimmed and cut at the end of its header line.
    void AddSocketContentType(std::int32_t handle, const std::string &contentType);
    std::string UrlOfSocket(std::int32_t handle) const;
    // The Referer, User-Agent and Cookie of the socket's latest request.
    RequestHeaders HeadersOfSocket(std::int32_t handle) const;
    std::string ContentTypeOfUrl(const std::string &url) override;
    void ForgetUrl(const std::string &url) override;

private:
    // Keyed by the handle itself: the same keys as its decimal text, without making texts.
    std::unordered_map<std::int32_t, std::string> m_socketUrls; // handle -> URL
    std::unordered_map<std::string, std::int32_t> m_urlSockets; // URL -> handle
    std::unordered_map<std::int32_t, std::string> m_socketContentTypes; // handle -> type
    std::unordered_map<std::string, std::string> m_urlContentTypes; // URL -> type of its response
    std::unordered_map<std::int32_t, RequestHeaders> m_socketHeaders; // handle -> its request's
};

} // namespace rc::detect
