/*
 * Parses captured link-layer frames down to a TCP segment. ParseFrame strips the link header
 * chosen by the link type. ParseIp reads the IPv4 or IPv6 header, walking IPv6 extension headers,
 * and fills in the addresses; ParseTcp fills in the ports, flags and payload. Decode hands a
 * parsed segment to the tracker and counts fragments in the decoder's own Stats. The segment's
 * payload points into the caller's frame buffer, so it is valid only as long as that buffer is.
 */
#include "detect/CaptureDecoder.h"

#include <cstring>

namespace rc::detect {
namespace {

constexpr std::uint16_t EtherIpv4 = 0x0800, EtherIpv6 = 0x86DD, EtherVlan = 0x8100,
                        EtherQinQ = 0x88A8;
constexpr std::uint16_t ArpLoopback = 772;
constexpr std::uint8_t PacketOutgoing = 4;

std::uint16_t Be16(const std::uint8_t *p)
{
    // Big-endian read; the caller must have checked that two bytes are there.
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

bool ParseTcp(const std::uint8_t *tcp, std::size_t length, TcpSegment &segment)
{
    if (length < 20)
        return false;
    // Data offset is the high nibble of byte 12, in 32-bit words: 0x50 gives 20 bytes, 0x80 gives
    // 32, with options.
    const std::size_t headerLength = (tcp[12] >> 4) * 4u;
    if (headerLength < 20 || headerLength > length)
        return false;
    segment.source.port = Be16(tcp);
    segment.destination.port = Be16(tcp + 2);
    // Byte 13 holds the flag bits (FIN, SYN, RST, PSH, ACK, URG and the two ECN bits).
    segment.flags = tcp[13];
    segment.payload = tcp + headerLength;
    segment.payloadLength = length - headerLength;
    return true;
}

// More than any real packet carries; a longer chain is not followed.
constexpr int MaxIpv6ExtensionHeaders = 8;

bool ParseIp(
    const std::uint8_t *ip, std::size_t length, TcpSegment &segment, CaptureDecoder::Stats &stats)
{
    if (length < 1)
        return false;
    // Resets both endpoints to their defaults first, so values from an earlier use of the segment
    // do not remain.
    segment.source = segment.destination = TcpEndpoint {};
    const unsigned version = ip[0] >> 4;
    if (version == 4) {
        if (length < 20)
            return false;
        // The header length is the low nibble in 32-bit words: 0x45 gives 20.
        const std::size_t headerLength = (ip[0] & 0x0F) * 4u;
        const std::size_t totalLength = Be16(ip + 2);
        if (headerLength < 20 || totalLength < headerLength || length < headerLength)
            return false;
        // Protocol 6 is TCP; anything else is dropped without being counted.
        if (ip[9] != 6)
            return false;
        // A fragment does not hold a whole TCP segment; browsers' TCP is not fragmented.
        if ((Be16(ip + 6) & 0x3FFF) != 0) {
            // The 0x3FFF mask takes the more-fragments bit and the offset but not don't-fragment,
            // so only a real fragment, first or later, is counted.
            ++stats.fragments;
            return false;
        }
        std::memcpy(segment.source.address.data(), ip + 12, 4);
        std::memcpy(segment.destination.address.data(), ip + 16, 4);
        // Reading stops at the smaller of the stated total and the captured length. Total 40 in a
        // 60-byte padded capture leaves 20 bytes of TCP, so padding is never read as payload.
        const std::size_t end = totalLength < length ? totalLength : length;
        return ParseTcp(ip + headerLength, end - headerLength, segment);
    }
    if (version == 6) {
        if (length < 40)
            return false;
        segment.source.v6 = segment.destination.v6 = true;
        std::memcpy(segment.source.address.data(), ip + 8, 16);
        std::memcpy(segment.destination.address.data(), ip + 24, 16);
        const std::size_t payloadLength = Be16(ip + 4);
        // The same bound for IPv6, where the stated length leaves out the 40-byte fixed header.
        const std::size_t end = 40 + payloadLength < length ? 40 + payloadLength : length;
        // TCP may stand behind extension headers; a fragment does not hold a whole segment.
        std::uint8_t next = ip[6];
        std::size_t offset = 40;
        // Follows the next-header chain until TCP (6). Each header needs at least 8 bytes inside
        // the bound.
        for (int headers = 0; next != 6; ++headers) {
            if (headers >= MaxIpv6ExtensionHeaders || offset + 8 > end)
                return false;
            const std::uint8_t *header = ip + offset;
            switch (next) {
            case 0: // hop-by-hop options
            case 43: // routing
            case 60: // destination options
                // Length is in 8-byte units, not counting the first 8: header[1] = 0 gives 8
                // bytes, 2 gives 24.
                offset += (std::size_t(header[1]) + 1) * 8;
                break;
            case 51: // authentication
                // Authentication length is in 4-byte units minus 2: header[1] = 4 gives 24 bytes.
                offset += (std::size_t(header[1]) + 2) * 4;
                break;
            case 44: // fragment
                // 0xFFF9 covers the offset and the more-fragments bit but not the reserved bits.
                // Only a fragment header with offset 0 and no more fragments lets the segment
                // through whole.
                if ((Be16(header + 2) & 0xFFF9) != 0) {
                    ++stats.fragments;
                    return false;
                }
                offset += 8;
                break;
            default:
                return false;
            }
            next = header[0];
        }
        // The last header's length may have carried offset past end, and end - offset would then
        // wrap as an unsigned size.
        if (offset > end)
            return false;
        return ParseTcp(ip + offset, end - offset, segment);
    }
    return false;
}

} // namespace

bool CaptureDecoder::SupportsLinkType(int linkType)
{
    // The same link types that ParseFrame's switch handles.
    switch (linkType) {
    case LinkNull:
    case LinkEthernet:
    case LinkRaw:
    case LinkRawAlt:
    case LinkLoop:
    case LinkLinuxSll:
    case LinkLinuxSll2:
        return true;
    default:
        return false;
    }
}

CaptureDecoder::CaptureDecoder(ConnectionTracker::Mode mode, OwnerLookup *lookup)
    : m_tracker(mode, lookup)
{
}

bool CaptureDecoder::Decode(
    int linkType, const std::uint8_t *frame, std::size_t length, std::string &text)
{
    TcpSegment segment;
    // ParseFrame fails first for non-TCP frames, so the tracker sees only segments that parsed.
    return ParseFrame(linkType, frame, length, segment, m_stats) && m_tracker.Take(segment, text);
}

bool CaptureDecoder::ParseFrame(
    int linkType, const std::uint8_t *frame, std::size_t length, TcpSegment &segment)
{
    // For callers that do not keep a fragment count; the count is thrown away.
    Stats ignored;
    return ParseFrame(linkType, frame, length, segment, ignored);
}

bool CaptureDecoder::ParseFrame(
    int linkType, const std::uint8_t *frame, std::size_t length, TcpSegment &segment, Stats &stats)
{
    switch (linkType) {
    case LinkNull:
    case LinkLoop: {
        if (length < 4)
            return false;
        // The family is in the capturing host's byte order (DLT_NULL) or big-endian (DLT_LOOP);
        // IPv4 is 2 everywhere, IPv6 24, 28 or 30 depending on the system.
        std::uint32_t family;
        // Copying avoids an unaligned read. Testing both byte orders lets the host-order and
        // big-endian variants share code: family 2 written big-endian and read on a little-endian
        // host is 0x02000000, and its swap is 2.
        std::memcpy(&family, frame, 4);
        const std::uint32_t swapped = __builtin_bswap32(family);
        if (family != 2 && swapped != 2 && family != 24 && swapped != 24 && family != 28
            && swapped != 28 && family != 30 && swapped != 30)
            return false;
        return ParseIp(frame + 4, length - 4, segment, stats);
    }
    case LinkEthernet: {
        if (length < 14)
            return false;
        std::size_t offset = 12;
        std::uint16_t type = Be16(frame + offset);
        // Each 802.1Q or 802.1ad tag adds 4 bytes; the bound keeps the next type field inside the
        // frame. With one VLAN tag, type is read at 16 and the IP header starts at 18.
        while ((type == EtherVlan || type == EtherQinQ) && offset + 6 <= length) {
            offset += 4;
            type = Be16(frame + offset);
        }
        offset += 2;
        // After a run of tags the type may end exactly at the frame's end, which leaves an empty
        // IP header that ParseIp rejects.
        if ((type != EtherIpv4 && type != EtherIpv6) || offset > length)
            return false;
        return ParseIp(frame + offset, length - offset, segment, stats);
    }
    case LinkRaw:
    case LinkRawAlt:
        return ParseIp(frame, length, segment, stats);
    // Header layout: packet type at 0, hardware type at 2, protocol at 14, for 16 bytes.
    case LinkLinuxSll: {
        if (length < 16)
            return false;
        // On the "any" device a loopback packet is seen going out and coming in; keep one.
        if (Be16(frame) == PacketOutgoing && Be16(frame + 2) == ArpLoopback)
            return false;
        const std::uint16_t type = Be16(frame + 14);
        if (type != EtherIpv4 && type != EtherIpv6)
            return false;
        return ParseIp(frame + 16, length - 16, segment, stats);
    }
    // Header layout: protocol at 0, hardware type at 8, packet type at byte 10, for 20 bytes.
    case LinkLinuxSll2: {
        if (length < 20)
            return false;
        if (frame[10] == PacketOutgoing && Be16(frame + 8) == ArpLoopback)
            return false;
        const std::uint16_t type = Be16(frame);
        if (type != EtherIpv4 && type != EtherIpv6)
            return false;
        return ParseIp(frame + 20, length - 20, segment, stats);
    }
    default:
        return false;
    }
}

} // namespace rc::detect
