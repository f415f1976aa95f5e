#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The capture protocol: how the capture agent, the program's endpoints and the tests frame
// what they send over a local stream socket. One frame is a 4-byte little-endian length,
// then that many bytes: a type byte and the body. The length is at least 1 (the type byte)
// and at most MaxFrameBytes; a receiver closes a connection that announces more.
namespace rc::detect {

enum class FrameType : std::uint8_t {
    Text = 1, // one packet text (capture endpoint), or "URL" CR LF "content type" (second inlet)
    AgentCounts = 2, // the agent's capture counts (AgentCounts below)
    AgentError = 3, // why the agent cannot capture, one line of text, sent before it ends
};

inline constexpr std::size_t MaxFrameBytes = 1024 * 1024;
// The program's second inlet, in the user's runtime folder: media items of the browser
// extension's native host (and of any other helper of ours), in text frames.
inline constexpr const char *ContentTypeEndpointName = "Reelcatch_txtContentTypeReceiver";
// The longest body a frame can carry.
inline constexpr std::size_t MaxFrameBody = MaxFrameBytes - 1;

// A whole frame; a body longer than MaxFrameBody is cut to that length.
std::string EncodeFrame(FrameType type, std::string_view body);

struct Frame
{
    std::uint8_t type = 0; // a FrameType value, or an unknown one the reader skips
    std::string body;
};

// Incremental reader: feed bytes as they come, take whole frames out. Holds at most one
// partial frame; once a length above the limit (or 0) is seen it fails for good and keeps
// nothing, so a misbehaving peer cannot make it grow.
class FrameDecoder
{
public:
    void Feed(const char *data, std::size_t length);
    // The next whole frame, in order; false when none is complete yet (or after a failure).
    bool Next(Frame &frame);
    bool Failed() const { return m_failed; }
    // The announced length that made the decoder fail.
    std::uint32_t BadLength() const { return m_badLength; }
    // Bytes held for frames not yet taken.
    std::size_t Buffered() const { return m_buffer.size() - m_at; }

private:
    bool CheckHeader();

    std::string m_buffer;
    std::size_t m_at = 0;
    bool m_failed = false;
    std::uint32_t m_badLength = 0;
};

// What the agent counts and reports now and then (and once at its end).
struct AgentCounts
{
    std::uint64_t received = 0; // packets the kernel filter passed (pcap_stats ps_recv)
    std::uint64_t dropped = 0; // packets dropped for lack of buffer room (ps_drop)
    std::uint64_t interfaceDropped = 0; // dropped by the interface or its driver (ps_ifdrop)
    std::uint64_t lookups = 0; // ownership lookups made (one per new connection)
    std::uint64_t unanswered = 0; // lookups that found no socket (already gone)
    std::uint64_t lookupMicros = 0; // time spent in ownership lookups, microseconds
    std::uint64_t connectionsCounted = 0; // connections whose texts are sent
    std::uint64_t connectionsRefused = 0; // connections left out (other owner, unknown, lone)
    std::uint64_t requestLines = 0; // HTTP request lines that reached the agent, counted or not
    // Connections by owner, and when it was found (see ConnectionTracker::Counts):
    std::uint64_t ownedAtSyn = 0; // this user's, known at the SYN
    std::uint64_t ownedLater = 0; // this user's, known at a later segment
    std::uint64_t otherOwner = 0; // another user's or the program's: left out
    std::uint64_t endedUnowned = 0; // ended before it could be asked, owner unknown: left out
    std::uint64_t noLocalSocket = 0; // no local socket behind it: left out
    std::uint64_t destroyedSeen = 0; // socket ends the kernel reported
    std::uint64_t destroyedLost = 0; // socket-end reports the kernel could not deliver
    std::uint64_t fragments = 0; // TCP in IP fragments: not captured
    // Connections that had ended when asked, attributed by the logged sender of their SYN:
    std::uint64_t ownedFromLog = 0; // this user's: counted
    std::uint64_t synLogged = 0; // outgoing SYNs the kernel logged with their sender's uid
    std::uint64_t synLogLost = 0; // times the kernel could not deliver log messages
    // Why SYNs are not logged (ended connections then cannot be attributed): 0 they are,
    // 1 no netfilter log in the kernel, 2 no permission, 3 the table could not be added.
    std::uint64_t synLogFailure = 0;

    bool operator==(const AgentCounts &) const = default;
};

// Body text: one "name=value" line per count. Unknown names and malformed lines are
// skipped when reading, so either side can be newer.
std::string EncodeAgentCounts(const AgentCounts &counts);
AgentCounts DecodeAgentCounts(std::string_view body);

} // namespace rc::detect
