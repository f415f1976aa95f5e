#include "detect/CaptureDecoder.h"

#include "detect/PacketText.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace rc::detect {
namespace {

constexpr std::uint16_t EtherIpv4 = 0x0800, EtherIpv6 = 0x86DD, EtherVlan = 0x8100,
                        EtherQinQ = 0x88A8;
constexpr std::uint16_t ArpLoopback = 772;
constexpr std::uint8_t PacketOutgoing = 4;
constexpr std::size_t MaxConnections = 100000;

std::uint16_t Be16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::string AddressText(const std::array<std::uint8_t, 16> &a, bool v6)
{
    if (v6)
        return {}; // the field holds IPv4 only
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return text;
}

} // namespace

bool StartsWithHttpLine(const std::uint8_t *payload, std::size_t length)
{
    static constexpr std::string_view starts[] = { "GET ", "POST ", "HEAD ", "PUT ", "DELETE ",
        "OPTIONS ", "PATCH ", "CONNECT ", "TRACE ", "HTTP/" };
    const std::string_view text(reinterpret_cast<const char *>(payload), length);
    for (std::string_view s : starts) {
        if (text.substr(0, s.size()) == s)
            return true;
    }
    return false;
}

std::size_t CaptureDecoder::PairHash::operator()(
    const std::pair<Endpoint, Endpoint> &key) const noexcept
{
    std::uint64_t h = 1469598103934665603ULL; // FNV-1a
    auto mix = [&h](const Endpoint &e) {
        for (std::uint8_t byte : e.address)
            h = (h ^ byte) * 1099511628211ULL;
        h = (h ^ e.port) * 1099511628211ULL;
        h = (h ^ static_cast<std::uint8_t>(e.v6)) * 1099511628211ULL;
    };
    mix(key.first);
    mix(key.second);
    return static_cast<std::size_t>(h);
}

bool CaptureDecoder::SupportsLinkType(int linkType)
{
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

bool CaptureDecoder::Decode(
    int linkType, const std::uint8_t *frame, std::size_t length, std::string &text)
{
    switch (linkType) {
    case LinkNull:
    case LinkLoop: {
        if (length < 4)
            return false;
        // The family is in the capturing host's byte order (DLT_NULL) or big-endian (DLT_LOOP);
        // IPv4 is 2 everywhere, IPv6 24, 28 or 30 depending on the system.
        std::uint32_t family;
        std::memcpy(&family, frame, 4);
        const std::uint32_t swapped = __builtin_bswap32(family);
        if (family != 2 && swapped != 2 && family != 24 && swapped != 24 && family != 28
            && swapped != 28 && family != 30 && swapped != 30)
            return false;
        return DecodeIp(frame + 4, length - 4, text);
    }
    case LinkEthernet: {
        if (length < 14)
            return false;
        std::size_t offset = 12;
        std::uint16_t type = Be16(frame + offset);
        while ((type == EtherVlan || type == EtherQinQ) && offset + 6 <= length) {
            offset += 4;
            type = Be16(frame + offset);
        }
        offset += 2;
        if ((type != EtherIpv4 && type != EtherIpv6) || offset > length)
            return false;
        return DecodeIp(frame + offset, length - offset, text);
    }
    case LinkRaw:
    case LinkRawAlt:
        return DecodeIp(frame, length, text);
    case LinkLinuxSll: {
        if (length < 16)
            return false;
        // On the "any" device a loopback packet is seen going out and coming in; keep one.
        if (Be16(frame) == PacketOutgoing && Be16(frame + 2) == ArpLoopback)
            return false;
        const std::uint16_t type = Be16(frame + 14);
        if (type != EtherIpv4 && type != EtherIpv6)
            return false;
        return DecodeIp(frame + 16, length - 16, text);
    }
    case LinkLinuxSll2: {
        if (length < 20)
            return false;
        if (frame[10] == PacketOutgoing && Be16(frame + 8) == ArpLoopback)
            return false;
        const std::uint16_t type = Be16(frame);
        if (type != EtherIpv4 && type != EtherIpv6)
            return false;
        return DecodeIp(frame + 20, length - 20, text);
    }
    default:
        return false;
    }
}

bool CaptureDecoder::DecodeIp(const std::uint8_t *ip, std::size_t length, std::string &text)
{
    if (length < 1)
        return false;
    Endpoint source, destination;
    const unsigned version = ip[0] >> 4;
    if (version == 4) {
        if (length < 20)
            return false;
        const std::size_t headerLength = (ip[0] & 0x0F) * 4u;
        const std::size_t totalLength = Be16(ip + 2);
        if (headerLength < 20 || totalLength < headerLength || length < headerLength)
            return false;
        if (ip[9] != 6)
            return false;
        // A fragment does not hold a whole TCP segment; browsers' TCP is not fragmented.
        if ((Be16(ip + 6) & 0x3FFF) != 0)
            return false;
        std::memcpy(source.address.data(), ip + 12, 4);
        std::memcpy(destination.address.data(), ip + 16, 4);
        const std::size_t end = totalLength < length ? totalLength : length;
        return DecodeTcp(source, destination, ip + headerLength, end - headerLength, text);
    }
    if (version == 6) {
        if (length < 40 || ip[6] != 6) // TCP right after the fixed header only
            return false;
        source.v6 = destination.v6 = true;
        std::memcpy(source.address.data(), ip + 8, 16);
        std::memcpy(destination.address.data(), ip + 24, 16);
        const std::size_t payloadLength = Be16(ip + 4);
        const std::size_t end = 40 + payloadLength < length ? 40 + payloadLength : length;
        return DecodeTcp(source, destination, ip + 40, end - 40, text);
    }
    return false;
}

bool CaptureDecoder::DecodeTcp(const Endpoint &sourceIn, const Endpoint &destinationIn,
    const std::uint8_t *tcp, std::size_t length, std::string &text)
{
    if (length < 20)
        return false;
    Endpoint source = sourceIn, destination = destinationIn;
    source.port = Be16(tcp);
    destination.port = Be16(tcp + 2);
    const std::size_t headerLength = (tcp[12] >> 4) * 4u;
    const std::uint8_t flags = tcp[13];
    const bool syn = flags & 0x02, ack = flags & 0x10, rst = flags & 0x04;
    if (headerLength < 20 || headerLength > length)
        return false;

    const auto key = source < destination ? std::make_pair(source, destination)
                                          : std::make_pair(destination, source);
    auto it = m_connections.find(key);
    if (syn) {
        if (m_connections.size() >= MaxConnections)
            m_connections.clear();
        // A SYN opens a new connection (also when the 4-tuple was used before); the SYN-ACK
        // confirms the server side of a connection whose SYN was missed.
        if (!ack || it == m_connections.end())
            it = m_connections
                     .insert_or_assign(key, Connection { m_nextId++, ack ? source : destination })
                     .first;
        return false;
    }
    if (rst) {
        if (it != m_connections.end())
            m_connections.erase(it);
        return false;
    }
    const std::uint8_t *payload = tcp + headerLength;
    const std::size_t payloadLength = length - headerLength;
    if (payloadLength == 0)
        return false;
    const bool rtmp = source.port == 1935 || destination.port == 1935;
    if (!rtmp && !StartsWithHttpLine(payload, payloadLength))
        return false;
    if (it == m_connections.end()) {
        if (m_connections.size() >= MaxConnections)
            m_connections.clear();
        const Endpoint &server = source.port < destination.port ? source : destination;
        it = m_connections.emplace(key, Connection { m_nextId++, server }).first;
    }
    const Endpoint &peer = it->second.server;
    text = MakePacketText(peer.port, AddressText(peer.address, peer.v6), it->second.id,
        std::string_view(reinterpret_cast<const char *>(payload), payloadLength));
    return true;
}

} // namespace rc::detect
