/*
 * Maps each URL to a normalised key and keeps key-to-time entries under a mutex. Register stamps a
 * key with the clock's current time, and Contains accepts a key stamped less than KeepMs ago. The
 * map is pruned only when Register pushes it past MaxKept. Program hands out one shared registry
 * that uses the default clock.
 */
#include "support/OwnRequests.h"

#include <algorithm>

namespace rc {
namespace {

// Lower-cases ASCII letters only and leaves every other byte as it is.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower;
}

} // namespace

OwnRequests::OwnRequests(const Clock &clock)
    : m_clock(clock)
{
}

OwnRequests &OwnRequests::Program()
{
    static OwnRequests registry;
    return registry;
}

std::string OwnRequests::Key(std::string_view url)
{
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos)
        return {};
    const std::string scheme = Lower(url.substr(0, colon));
    std::string_view defaultPort;
    if (scheme == "http")
        defaultPort = "80";
    else if (scheme == "https")
        defaultPort = "443";
    else if (scheme == "rtmp")
        defaultPort = "1935";
    else
        return {};
    std::string_view rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find('#'));
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view path = rest.substr(authorityEnd);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // An IPv6 literal keeps its colons inside the brackets.
    const std::size_t hostEnd = authority.substr(0, 1) == "["
        ? std::min(authority.find(']') + 1, authority.size())
        : std::min(authority.find(':'), authority.size());
    std::string_view port = authority.substr(hostEnd);
    if (!port.empty() && port.front() == ':')
        port.remove_prefix(1);
    if (hostEnd == 0)
        return {};
    std::string key = scheme + "://" + Lower(authority.substr(0, hostEnd)) + ":"
        + std::string(port.empty() ? defaultPort : port);
    key += path.empty() ? std::string_view("/") : path;
    return key;
}

void OwnRequests::Expire(std::int64_t now)
{
    // First drops entries at least KeepMs old, then, while the map is still over MaxKept, removes
    // the oldest one at a time by a linear search.
    std::erase_if(m_registered, [now](const auto &entry) { return now - entry.second >= KeepMs; });
    while (m_registered.size() > MaxKept) {
        const auto oldest = std::min_element(m_registered.begin(), m_registered.end(),
            [](const auto &a, const auto &b) { return a.second < b.second; });
        m_registered.erase(oldest);
    }
}

void OwnRequests::Register(std::string_view url)
{
    std::string key = Key(url);
    if (key.empty())
        return;
    const std::int64_t now = m_clock.NowMs();
    std::lock_guard lock(m_mutex);
    // Registering the same key again renews its time.
    m_registered[std::move(key)] = now;
    if (m_registered.size() > MaxKept)
        Expire(now);
}

bool OwnRequests::Contains(std::string_view url) const
{
    const std::string key = Key(url);
    std::lock_guard lock(m_mutex);
    // A URL with no key is never contained; age is checked here as well, since expiry runs only
    // inside Register.
    if (key.empty() || m_registered.empty())
        return false;
    const auto it = m_registered.find(key);
    return it != m_registered.end() && m_clock.NowMs() - it->second < KeepMs;
}

} // namespace rc
