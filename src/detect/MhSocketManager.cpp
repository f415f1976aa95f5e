#include "detect/MhSocketManager.h"

#include "detect/PacketText.h"

namespace rc::detect {

void MhSocketManager::AddSocketUrl(std::int32_t handle, const std::string &url)
{
    const std::string key = std::to_string(handle);
    auto old = m_socketUrls.find(key);
    if (old != m_socketUrls.end() && old->second != url) {
        // The socket moved on to a new request: the previous response's type is not its.
        m_socketContentTypes.erase(key);
    }
    m_socketUrls[key] = url;
    m_urlSockets[url] = key;
}

void MhSocketManager::AddSocketContentType(std::int32_t handle, const std::string &contentType)
{
    // The analysis hands over a fixed-width cut that may carry the line end and the start
    // of the next header; only the header's own value can name a type.
    std::string value = contentType.substr(0, contentType.find_first_of("\r\n"));
    value = TrimBlanks(value);
    const std::string key = std::to_string(handle);
    m_socketContentTypes[key] = value;
    auto url = m_socketUrls.find(key);
    if (url != m_socketUrls.end())
        m_urlContentTypes[url->second] = value;
}

std::string MhSocketManager::UrlOfSocket(std::int32_t handle) const
{
    auto it = m_socketUrls.find(std::to_string(handle));
    return it == m_socketUrls.end() ? std::string() : it->second;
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
    const std::string key = it->second;
    m_urlSockets.erase(it);
    auto current = m_socketUrls.find(key);
    // A socket that has moved on to another request keeps that request's memory.
    if (current != m_socketUrls.end() && current->second == url) {
        m_socketUrls.erase(current);
        m_socketContentTypes.erase(key);
    }
}

} // namespace rc::detect
