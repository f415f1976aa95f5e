#pragma once

#include "detect/ConnectionTracker.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace rc::detect {

// Turns captured link-layer frames into packet texts: the frame parser finds the TCP
// segment, and a ConnectionTracker decides whether its connection counts (see there).
class CaptureDecoder
{
public:
    // Link types (the pcap DLT_ values).
    static constexpr int LinkNull = 0, LinkEthernet = 1, LinkRaw = 12, LinkRawAlt = 101,
                         LinkLoop = 108, LinkLinuxSll = 113, LinkLinuxSll2 = 276;

    static bool SupportsLinkType(int linkType);

    // What the frame parser could not turn into a segment although it was TCP.
    struct Stats
    {
        std::uint64_t fragments = 0; // IPv4 or IPv6 fragments: no whole segment to read
    };

    // Finds the TCP segment of one frame (IPv4, or IPv6 with TCP right after the fixed
    // header or behind its extension headers); false for anything else, for fragments
    // (counted in stats), and for the outgoing copy of a loopback packet on the "any"
    // device (its incoming copy follows).
    static bool ParseFrame(int linkType, const std::uint8_t *frame, std::size_t length,
        TcpSegment &segment, Stats &stats);
    static bool ParseFrame(
        int linkType, const std::uint8_t *frame, std::size_t length, TcpSegment &segment);

    explicit CaptureDecoder(ConnectionTracker::Mode mode = ConnectionTracker::Mode::Replay,
        OwnerLookup *lookup = nullptr);

    // Decodes one frame; true with text set when it carries a payload worth sending.
    bool Decode(int linkType, const std::uint8_t *frame, std::size_t length, std::string &text);

    const ConnectionTracker &Tracker() const { return m_tracker; }
    const Stats &Statistics() const { return m_stats; }

private:
    ConnectionTracker m_tracker;
    Stats m_stats;
};

} // namespace rc::detect
