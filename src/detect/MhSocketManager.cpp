#include "detect/MhSocketManager.h"

#include "detect/PacketText.h"

namespace rc::detect {

void MhSocketManager::AddSocketUrl(
    std::int32_t handle, const std::string &url, const RequestHeaders &headers)
{
    if (headers.Empty())
        m_socketHeaders.erase(handle);
    else
        m_socketHeaders[handle] = headers;
    auto old = m_socketUrls.find(handle);
    if (old == m_socketUrls.end()) {
        m_socketUrls.emplace(handle, url);
    } else if (old->second != url) {
        // The socket moved on to a new request: the previous response's type is not its.
        m_socketContentTypes.erase(handle);
        old->second = url;
    }
    m_urlSockets[url] = handle;
}

void MhSocketManager::AddSocketContentType(std::int32_t handle, const std::string &contentType)
{
    // The analysis hands over a fixed-width cut that may carry the line end and the start
    // of the next header; only the header's own value can name a type.
    std::string value = contentType.substr(0, contentType.find_first_of("\r\n"));
    value = TrimBlanks(value);
    auto url = m_socketUrls.find(handle);
    if (url != m_socketUrls.end())
        m_urlContentTypes[url->second] = value;
    m_socketContentTypes[handle] = std::move(value);
}

std::string MhSocketManager::UrlOfSocket(std::int32_t handle) const
{
    auto it = m_socketUrls.find(handle);
    return it == m_socketUrls.end() ? std::string() : it->second;
}

RequestHeaders MhSocketManager::HeadersOfSocket(std::int32_t handle) const
{
    auto it = m_socketHeaders.find(handle);
    return it == m_socketHeaders.end() ? RequestHeaders() : it->second;
}

std::string MhSocketManager::ContentTypeOfUrl(const std::string &url)
{
    auto own = m_urlContentTypes.find(url);
    if (own != m_urlContentTypes.end())
        return own->second;
    return {};
}

void MhSocketManager::ForgetUrl(const std::string &url)
{
    m_urlContentTypes.erase(url);
    auto it = m_urlSockets.find(url);
    if (it == m_urlSockets.end())
        return;
    const std::int32_t key = it->second;
    m_urlSockets.erase(it);
    auto current = m_socketUrls.find(key);
    // A socket that has moved on to another request keeps that request's memory.
    if (current != m_socketUrls.end() && current->second == url) {
        m_socketUrls.erase(current);
        m_socketContentTypes.erase(key);
        m_socketHeaders.erase(key);
    }
}

} // namespace rc::detect
