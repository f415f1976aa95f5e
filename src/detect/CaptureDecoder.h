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

    // Finds the TCP segment of one frame (IPv4, or IPv6 with TCP right after the fixed
    // header); false for anything else, for fragments, and for the outgoing copy of a
    // loopback packet on the "any" device (its incoming copy follows).
    static bool ParseFrame(
        int linkType, const std::uint8_t *frame, std::size_t length, TcpSegment &segment);

    explicit CaptureDecoder(ConnectionTracker::Mode mode = ConnectionTracker::Mode::Replay,
        OwnerLookup *lookup = nullptr);

    // Decodes one frame; true with text set when it carries a payload worth sending.
    bool Decode(int linkType, const std::uint8_t *frame, std::size_t length, std::string &text);

    const ConnectionTracker &Tracker() const { return m_tracker; }

private:
    ConnectionTracker m_tracker;
};

} // namespace rc::detect
