/*
 * Tracks TCP connections by their two endpoints and decides, segment by segment, which payloads
 * become packet texts. Take maps both directions of a segment to one key and opens a connection at
 * a SYN, or in live mode at a SYN-ACK or at a first payload that matters when the SYN went unseen.
 * Open asks Judge once for the verdict the connection then keeps. An entry ends at a RST or once
 * both sides sent a FIN, and the whole map is cleared when it reaches MaxConnections.
 */
#include "detect/ConnectionTracker.h"

#include "detect/PacketText.h"

#include <cstdio>
#include <string_view>

namespace rc::detect {
namespace {

constexpr std::uint16_t RtmpPort = 1935;

std::string AddressText(const TcpEndpoint &endpoint)
{
    if (endpoint.v6)
        return {}; // the field holds IPv4 only
    char text[16];
    const auto &a = endpoint.address;
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return text;
}

// The substring is clipped to the payload, so a payload shorter than the start never matches: "GE"
// against "GET " is false.
bool StartsWith(const std::uint8_t *payload, std::size_t length, std::string_view start)
{
    return std::string_view(reinterpret_cast<const char *>(payload), length).substr(0, start.size())
        == start;
}

} // namespace

bool StartsWithHttpRequest(const std::uint8_t *payload, std::size_t length)
{
    for (std::string_view start : HttpRequestStarts) {
        if (StartsWith(payload, length, start))
            return true;
    }
    return false;
}

bool StartsWithHttpLine(const std::uint8_t *payload, std::size_t length)
{
    return StartsWithHttpRequest(payload, length) || StartsWith(payload, length, HttpStatusStart);
}

std::size_t ConnectionTracker::KeyHash::operator()(const Key &key) const noexcept
{
    // FNV-1a over each endpoint's 16 address bytes, then its port as one 16-bit value and its v6
    // flag; Take's fixed key order makes both directions hash alike.
    std::uint64_t h = 1469598103934665603ULL; // FNV-1a
    auto mix = [&h](const TcpEndpoint &e) {
        for (std::uint8_t byte : e.address)
            h = (h ^ byte) * 1099511628211ULL;
        h = (h ^ e.port) * 1099511628211ULL;
        h = (h ^ static_cast<std::uint8_t>(e.v6)) * 1099511628211ULL;
    };
    mix(key.first);
    mix(key.second);
    return static_cast<std::size_t>(h);
}

ConnectionTracker::ConnectionTracker(Mode mode, OwnerLookup *lookup)
    : m_mode(mode)
    , m_lookup(lookup)
{
}

ConnectionTracker::Verdict ConnectionTracker::Judge(
    const TcpEndpoint &client, const TcpEndpoint &server, bool atSyn)
{
    if (m_mode == Mode::Replay)
        return Verdict::Counted; // only called for a seen SYN
    // Without a lookup nothing is asked or counted as a lookup, and every connection is refused.
    if (!m_lookup)
        return Verdict::Refused;
    ++m_counts.lookups;
    switch (m_lookup->Owner(client, server)) {
    case SocketOwner::ThisUser:
        ++(atSyn ? m_counts.ownedAtSyn : m_counts.ownedLater);
        return Verdict::Counted;
    case SocketOwner::SentByThisUser:
        ++m_counts.ownedFromLog;
        return Verdict::Counted;
    case SocketOwner::Ended:
        ++m_counts.unanswered;
        ++m_counts.endedUnowned;
        return Verdict::Refused;
    case SocketOwner::NotFound:
        ++m_counts.unanswered;
        ++m_counts.noLocalSocket;
        return Verdict::Refused;
    // Excluded reaches the Refused after the switch, as would any value the switch does not list.
    case SocketOwner::Excluded:
        ++m_counts.otherOwner;
        break;
    }
    return Verdict::Refused;
}

ConnectionTracker::Connections::iterator ConnectionTracker::Open(
    const Key &key, const TcpEndpoint &client, const TcpEndpoint &server, bool atSyn)
{
    // Clearing forgets every verdict at once: live, a forgotten connection's next payload that
    // matters is opened and judged anew; in replay it becomes a lone segment.
    if (m_connections.size() >= MaxConnections)
        m_connections.clear();
    Connection connection { m_nextId++, client, server, Judge(client, server, atSyn) };
    ++(connection.verdict == Verdict::Counted ? m_counts.counted : m_counts.refused);
    // insert_or_assign replaces an entry under the same key, so a new SYN on a reused four-tuple
    // gets a fresh id, verdict and FIN flags.
    return m_connections.insert_or_assign(key, connection).first;
}

bool ConnectionTracker::Take(const TcpSegment &segment, std::string &text)
{
    const TcpEndpoint &source = segment.source, &destination = segment.destination;
    // The lower endpoint comes first, so both directions of one connection find the same entry.
    const Key key = source < destination ? Key(source, destination) : Key(destination, source);
    const bool syn = segment.flags & TcpSegment::Syn, ack = segment.flags & TcpSegment::Ack;
    auto it = m_connections.find(key);

    if (segment.flags & TcpSegment::Rst) {
        if (it != m_connections.end())
            m_connections.erase(it);
        return false;
    }
    if (syn) {
        if (!ack) {
            // A SYN opens a new connection, also on a four-tuple used before.
            Open(key, source, destination, true);
        } else if (it == m_connections.end() && m_mode == Mode::Live) {
            // The SYN went by before the capture began: the SYN-ACK's receiver is the client.
            Open(key, destination, source, false);
        }
        // A SYN's payload is never sent, and in replay a SYN-ACK without a seen SYN opens nothing.
        return false;
    }

    const std::uint8_t *payload = segment.payload;
    const std::size_t length = payload ? segment.payloadLength : 0;
    const bool rtmp = source.port == RtmpPort || destination.port == RtmpPort;
    // On port 1935 any non-empty payload matters; elsewhere only one that begins like an HTTP
    // request or status line.
    const bool matters = length > 0 && (rtmp || StartsWithHttpLine(payload, length));
    bool sent = false;
    if (matters && StartsWithHttpRequest(payload, length))
        ++m_counts.requestLines; // what the capture saw, before who owns it is known
    if (matters) {
        if (it == m_connections.end()) {
            if (m_mode == Mode::Replay) {
                ++m_counts.refused; // a lone segment: no connection opened for it
            } else {
                // Opened before the capture began: the request's sender, the status line's
                // receiver, or the side not on the RTMP port is the client.
                bool sourceIsClient;
                // Example: a "GET /" from port 50000 to port 80 makes its sender the client, and
                // an "HTTP/1.1 200" from 80 to 50000 makes its receiver the client, so either
                // first segment yields client 50000, server 80.
                if (StartsWithHttpRequest(payload, length))
                    sourceIsClient = true;
                else if (StartsWithHttpLine(payload, length))
                    sourceIsClient = false;
                else if (source.port == RtmpPort || destination.port == RtmpPort)
                    sourceIsClient = destination.port == RtmpPort;
                else
                    sourceIsClient = source.port > destination.port;
                it = sourceIsClient ? Open(key, source, destination, false)
                                    : Open(key, destination, source, false);
            }
        }
        // A request is what the client sends, a status line what the server answers: a
        // server's segment that happens to begin like a request (a body a page chose) is
        // no request of this user's.
        const bool fromClient = it != m_connections.end() && source == it->second.client;
        const bool rightSide
            = rtmp || (StartsWithHttpRequest(payload, length) ? fromClient : !fromClient);
        // A refused connection kept in the map drops its payloads without asking the owner again.
        if (it != m_connections.end() && it->second.verdict == Verdict::Counted && rightSide) {
            const Connection &connection = it->second;
            // The text names the server side: its port, its IPv4 address or an empty one for IPv6,
            // and the connection's id.
            text = MakePacketText(connection.server.port, AddressText(connection.server),
                connection.id, std::string_view(reinterpret_cast<const char *>(payload), length));
            sent = true;
        }
    }

    // FINs are handled after the payload, so data riding on a FIN is still sent; a FIN of an
    // unknown connection is ignored.
    if ((segment.flags & TcpSegment::Fin) && it != m_connections.end()) {
        Connection &connection = it->second;
        (source == connection.client ? connection.clientFin : connection.serverFin) = true;
        // A half-closed connection keeps its entry and verdict for the direction still open.
        if (connection.clientFin && connection.serverFin)
            m_connections.erase(it);
    }
    return sent;
}

} // namespace rc::detect
