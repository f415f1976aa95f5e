#pragma once

#include "support/Clock.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rc {

// The addresses the program itself is fetching, so that the capture never offers them.
//
// Why this and the sender uid together are exact: a connection is attributed to this user
// either while its socket is open (the agent then also knows whether the program holds
// the socket, and leaves the program's own out) or, when the socket ended before the agent
// could ask, by the uid the kernel logged as its SYN left. That uid says "this user", not
// which process. The program knows the rest: every request it sends (size probe, download,
// update check, the RTMP tool's address) is registered here just before it goes out, and
// the detection drops a captured request for a registered address. A registration lasts
// while the fetch goes on (its owner renews it) and a while after, which covers a request
// captured late; a browser's request for the very same address in that time is the same
// file, already offered.
class OwnRequests
{
public:
    explicit OwnRequests(const Clock &clock = SystemClock());

    // The registry of this process: the download side registers, the detection reads.
    static OwnRequests &Program();

    // The program is about to request url (or still is): it stays registered for Keep
    // from now.
    void Register(std::string_view url);
    // Whether url, as captured, is one the program registered less than Keep ago.
    bool Contains(std::string_view url) const;

    // The same request whichever way its address is written: scheme and host in lower
    // case, the default port written out, no user part, no fragment. Empty for an
    // address that is not http, https or rtmp.
    static std::string Key(std::string_view url);

    static constexpr std::int64_t KeepMs = 30000;
    // Registrations kept at most; the oldest go first beyond that.
    static constexpr std::size_t MaxKept = 4096;

private:
    void Expire(std::int64_t now);

    const Clock &m_clock;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::int64_t> m_registered; // key -> when
};

} // namespace rc
