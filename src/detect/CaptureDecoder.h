#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace rc::detect {

// Turns captured link-layer frames into packet texts: one text per TCP payload, the peer
// being the server side of the connection (the side that did not send the SYN; without a
// SYN seen, the side with the lower port), the socket handle being a connection id unique
// for the decoder's life, starting at 1. Payloads on port 1935 always pass; on other ports
// only those that begin with an HTTP request or status line (bodies cannot match the
// analysis, and sending them would only cost time).
class CaptureDecoder
{
public:
    // Link types (the pcap DLT_ values).
    static constexpr int LinkNull = 0, LinkEthernet = 1, LinkRaw = 12, LinkRawAlt = 101,
                         LinkLoop = 108, LinkLinuxSll = 113, LinkLinuxSll2 = 276;

    static bool SupportsLinkType(int linkType);

    // Decodes one frame; true with text set when it carries a payload worth sending.
    bool Decode(int linkType, const std::uint8_t *frame, std::size_t length, std::string &text);

private:
    struct Endpoint
    {
        std::array<std::uint8_t, 16> address {};
        std::uint16_t port = 0;
        bool v6 = false;
        auto operator<=>(const Endpoint &) const = default;
    };
    struct Connection
    {
        std::uint64_t id = 0;
        Endpoint server;
    };

    bool DecodeIp(const std::uint8_t *ip, std::size_t length, std::string &text);
    bool DecodeTcp(const Endpoint &source, const Endpoint &destination, const std::uint8_t *tcp,
        std::size_t length, std::string &text);

    struct PairHash
    {
        std::size_t operator()(const std::pair<Endpoint, Endpoint> &key) const noexcept;
    };
    std::unordered_map<std::pair<Endpoint, Endpoint>, Connection, PairHash>
        m_connections; // key: (lower, higher)
    std::uint64_t m_nextId = 1;
};

// True when a payload begins with an HTTP request line or status line.
bool StartsWithHttpLine(const std::uint8_t *payload, std::size_t length);

} // namespace rc::detect
