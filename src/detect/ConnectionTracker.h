#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace rc::detect {

// One side of a TCP connection.
struct TcpEndpoint
{
    std::array<std::uint8_t, 16> address {}; // IPv4 in the first 4 bytes
    std::uint16_t port = 0;
    bool v6 = false;
    auto operator<=>(const TcpEndpoint &) const = default;
};

// One captured TCP segment, as the frame parser found it (payload points into the frame).
struct TcpSegment
{
    static constexpr std::uint8_t Fin = 0x01, Syn = 0x02, Rst = 0x04, Ack = 0x10;
    TcpEndpoint source, destination;
    std::uint8_t flags = 0;
    const std::uint8_t *payload = nullptr;
    std::size_t payloadLength = 0;
};

// The owner of a local socket, as far as capture is concerned.
enum class SocketOwner {
    ThisUser, // a process of the user who runs the program, other than the program and its children
    Excluded, // another user's process, or the program itself or one of its child tools
    NotFound, // no such local socket, and none reported ending (not a socket of this machine)
    Ended, // the socket had already ended when asked; the kernel named no owner for it
    // The socket had ended when asked, but its SYN was sent by this user (the kernel logged
    // the uid as the SYN left); whether by the program is known only to the program.
    SentByThisUser,
};

// Answers who owns the local socket `local` whose peer is `remote` (live capture only).
class OwnerLookup
{
public:
    virtual ~OwnerLookup() = default;
    virtual SocketOwner Owner(const TcpEndpoint &local, const TcpEndpoint &remote) = 0;
};

// Decides which TCP payloads become packet texts. Only connections that count are passed:
//   live   - the connection's client side (the side that sent the SYN, or the request) is a
//            local socket of this user outside the program's own process tree; the owner is
//            asked once per connection, at its SYN or, for a connection opened before the
//            capture began, at its first payload that matters; the verdict is kept;
//   replay - the connection's SYN was seen (a saved capture has no owners to ask); a
//            segment of a connection that never opened is dropped.
// Of a counted connection, payloads on port 1935 pass, and on other ports those that begin
// with an HTTP request or status line. The text's peer is the server side, its handle a
// connection id unique for the tracker's life, starting at 1.
class ConnectionTracker
{
public:
    enum class Mode { Live, Replay };

    struct Counts
    {
        std::uint64_t lookups = 0; // owner questions asked (at most one per connection)
        std::uint64_t unanswered = 0; // of them, answered NotFound or Ended
        std::uint64_t counted = 0; // connections whose payloads pass
        std::uint64_t refused = 0; // connections left out, and lone segments that mattered
        std::uint64_t requestLines = 0; // payloads beginning with an HTTP request, any verdict
        // Who the connections belong to, and when that was found out:
        std::uint64_t ownedAtSyn = 0; // this user's, asked at the SYN
        std::uint64_t ownedLater = 0; // this user's, asked at a later segment (SYN not seen)
        std::uint64_t ownedFromLog = 0; // this user's, ended when asked, sender uid logged
        std::uint64_t otherOwner = 0; // another user's, or the program's own
        std::uint64_t endedUnowned = 0; // ended before it was asked: owner unknown, left out
        std::uint64_t noLocalSocket = 0; // no local socket: incoming, or not of this machine
    };

    // lookup: required for Live (a missing one counts nothing); must outlive the tracker.
    explicit ConnectionTracker(Mode mode, OwnerLookup *lookup = nullptr);

    // True with text set when the segment's payload is to be sent.
    bool Take(const TcpSegment &segment, std::string &text);

    const Counts &Statistics() const { return m_counts; }
    std::size_t Tracked() const { return m_connections.size(); }

    // Connections remembered at most; beyond that the memory starts afresh.
    static constexpr std::size_t MaxConnections = 65536;

private:
    enum class Verdict : std::uint8_t { Counted, Refused };
    struct Connection
    {
        std::uint64_t id = 0;
        TcpEndpoint client, server;
        Verdict verdict = Verdict::Refused;
        bool clientFin = false, serverFin = false;
    };
    using Key = std::pair<TcpEndpoint, TcpEndpoint>; // (lower, higher)
    struct KeyHash
    {
        std::size_t operator()(const Key &key) const noexcept;
    };

    using Connections = std::unordered_map<Key, Connection, KeyHash>;

    Connections::iterator Open(
        const Key &key, const TcpEndpoint &client, const TcpEndpoint &server, bool atSyn);
    Verdict Judge(const TcpEndpoint &client, const TcpEndpoint &server, bool atSyn);

    Mode m_mode;
    OwnerLookup *m_lookup;
    Connections m_connections;
    std::uint64_t m_nextId = 1;
    Counts m_counts;
};

// How an HTTP request line begins (its method and a blank), and how a status line begins.
inline constexpr std::string_view HttpRequestStarts[]
    = { "GET ", "POST ", "HEAD ", "PUT ", "DELETE ", "OPTIONS ", "PATCH ", "CONNECT ", "TRACE " };
inline constexpr std::string_view HttpStatusStart = "HTTP/";

// True when a payload begins with an HTTP request line ("GET ", "POST ", ...).
bool StartsWithHttpRequest(const std::uint8_t *payload, std::size_t length);
// True when a payload begins with an HTTP request line or a status line ("HTTP/").
bool StartsWithHttpLine(const std::uint8_t *payload, std::size_t length);

} // namespace rc::detect
