/*
 * Builds and reads the capture protocol's frames and the text body of agent counts. EncodeFrame
 * writes a little-endian length that covers the type byte plus the body. FrameDecoder buffers
 * incoming bytes, checks each header as soon as its four bytes are present, and hands out whole
 * frames in order. EncodeAgentCounts and DecodeAgentCounts both walk the one CountFields table, so
 * a count's wire name and its field stay paired in one place.
 */
#include "detect/CaptureFrame.h"

#include <charconv>

namespace rc::detect {
namespace {

// Pairs a count's name on the wire with a pointer to the AgentCounts field it fills, so one loop
// can write or read every count.
struct CountField
{
    std::string_view name;
    std::uint64_t AgentCounts::*member;
};

// This order is the order of the lines EncodeAgentCounts writes; a decoded line sets every entry
// that carries its name.
constexpr CountField CountFields[] = {
    { "received", &AgentCounts::received },
    { "dropped", &AgentCounts::dropped },
    { "interface_dropped", &AgentCounts::interfaceDropped },
    { "lookups", &AgentCounts::lookups },
    { "unanswered", &AgentCounts::unanswered },
    { "lookup_us", &AgentCounts::lookupMicros },
    { "connections_counted", &AgentCounts::connectionsCounted },
    { "connections_refused", &AgentCounts::connectionsRefused },
    { "request_lines", &AgentCounts::requestLines },
    { "owned_at_syn", &AgentCounts::ownedAtSyn },
    { "owned_later", &AgentCounts::ownedLater },
    { "other_owner", &AgentCounts::otherOwner },
    { "ended_unowned", &AgentCounts::endedUnowned },
    { "no_local_socket", &AgentCounts::noLocalSocket },
    { "destroyed_seen", &AgentCounts::destroyedSeen },
    { "destroyed_lost", &AgentCounts::destroyedLost },
    { "fragments", &AgentCounts::fragments },
    { "owned_from_log", &AgentCounts::ownedFromLog },
    { "syn_logged", &AgentCounts::synLogged },
    { "syn_log_lost", &AgentCounts::synLogLost },
    { "syn_log_failure", &AgentCounts::synLogFailure },
};

} // namespace

std::string EncodeFrame(FrameType type, std::string_view body)
{
    // Cutting the body to MaxFrameBody keeps the length at most MaxFrameBytes, so FrameDecoder
    // accepts every frame made here.
    if (body.size() > MaxFrameBody)
        body = body.substr(0, MaxFrameBody);
    // Example: a 2-byte body gives length 3, written as bytes 03 00 00 00, then the type byte,
    // then the body: 7 bytes in all.
    const auto length = static_cast<std::uint32_t>(body.size() + 1);
    std::string frame;
    frame.reserve(5 + body.size());
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    frame.push_back(static_cast<char>(type));
    frame.append(body);
    return frame;
}

void FrameDecoder::Feed(const char *data, std::size_t length)
{
    if (m_failed || length == 0)
        return;
    // Drop what was taken before growing, so the buffer never holds more than one partial
    // frame plus this piece.
    if (m_at > 0) {
        m_buffer.erase(0, m_at);
        m_at = 0;
    }
    m_buffer.append(data, length);
    // Checking at once makes a bad length fail on arrival, even if Next is never called.
    CheckHeader();
}

bool FrameDecoder::CheckHeader()
{
    if (m_failed)
        return false;
    // Fewer than four unread bytes cannot be judged yet, which is not a failure.
    if (m_buffer.size() - m_at < 4)
        return true;
    const auto *b = reinterpret_cast<const unsigned char *>(m_buffer.data() + m_at);
    const std::uint32_t length = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8
        | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    // A zero length has no room for the type byte, and a larger one could make the buffer grow
    // without bound; everything is dropped and freed, and Feed and Next do nothing from then on.
    if (length == 0 || length > MaxFrameBytes) {
        m_failed = true;
        m_badLength = length;
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        m_at = 0;
        return false;
    }
    return true;
}

bool FrameDecoder::Next(Frame &frame)
{
    if (!CheckHeader() || m_buffer.size() - m_at < 4)
        return false;
    const auto *b = reinterpret_cast<const unsigned char *>(m_buffer.data() + m_at);
    const std::uint32_t length = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8
        | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    // Waits until the whole frame, four length bytes plus length bytes of type and body, is
    // buffered.
    if (m_buffer.size() - m_at - 4 < length)
        return false;
    frame.type = b[4];
    frame.body.assign(m_buffer, m_at + 5, length - 1);
    m_at += 4 + length;
    // Once everything is taken the buffer is emptied here; otherwise Feed erases the taken prefix
    // on its next call.
    if (m_at == m_buffer.size()) {
        m_buffer.clear();
        m_at = 0;
    }
    CheckHeader(); // a bad next header fails at once, not only when it is asked for
    return true;
}

std::string EncodeAgentCounts(const AgentCounts &counts)
{
    std::string body;
    for (const CountField &field : CountFields) {
        body.append(field.name);
        body.push_back('=');
        body.append(std::to_string(counts.*field.member));
        body.push_back('\n');
    }
    return body;
}

AgentCounts DecodeAgentCounts(std::string_view body)
{
    AgentCounts counts;
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        const std::string_view line = body.substr(0, end);
        // A last line without a newline is still read.
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, equals), value = line.substr(equals + 1);
        for (const CountField &field : CountFields) {
            if (field.name != name)
                continue;
            std::uint64_t number = 0;
            const auto [ptr, error]
                = std::from_chars(value.data(), value.data() + value.size(), number);
            // Only a value that parses whole as an unsigned decimal is taken: an empty value,
            // "12x" or one beyond 64 bits leaves the field at 0, and a repeated name keeps its
            // last valid value.
            if (error == std::errc() && ptr == value.data() + value.size())
                counts.*field.member = number;
        }
    }
    return counts;
}

} // namespace rc::detect
