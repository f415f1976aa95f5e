#include "detect/CaptureDecoder.h"
#include "detect/PacketText.h"

#include <gtest/gtest.h>

#include <vector>

namespace rc::detect {
namespace {

// One IPv4 TCP segment; flags as in the TCP header (SYN 0x02, ACK 0x10, PSH 0x08, RST 0x04).
std::vector<std::uint8_t> Segment(const std::array<std::uint8_t, 4> &src, std::uint16_t sport,
    const std::array<std::uint8_t, 4> &dst, std::uint16_t dport, std::uint8_t flags,
    const std::string &payload)
{
    std::vector<std::uint8_t> ip(40, 0);
    const std::size_t total = 40 + payload.size();
    ip[0] = 0x45;
    ip[2] = static_cast<std::uint8_t>(total >> 8);
    ip[3] = static_cast<std::uint8_t>(total & 0xFF);
    ip[6] = 0x40; // don't fragment
    ip[8] = 64;
    ip[9] = 6;
    std::copy(src.begin(), src.end(), ip.begin() + 12);
    std::copy(dst.begin(), dst.end(), ip.begin() + 16);
    ip[20] = static_cast<std::uint8_t>(sport >> 8);
    ip[21] = static_cast<std::uint8_t>(sport & 0xFF);
    ip[22] = static_cast<std::uint8_t>(dport >> 8);
    ip[23] = static_cast<std::uint8_t>(dport & 0xFF);
    ip[32] = 0x50;
    ip[33] = flags;
    for (char c : payload)
        ip.push_back(static_cast<std::uint8_t>(c));
    return ip;
}

std::vector<std::uint8_t> WithLink(
    int link, std::vector<std::uint8_t> ip, std::uint16_t sllType = 0)
{
    std::vector<std::uint8_t> head;
    switch (link) {
    case CaptureDecoder::LinkNull:
        head = { 2, 0, 0, 0 };
        break;
    case CaptureDecoder::LinkEthernet:
        head = std::vector<std::uint8_t>(12, 0);
        head.insert(head.end(), { 0x08, 0x00 });
        break;
    case CaptureDecoder::LinkLinuxSll:
        head = std::vector<std::uint8_t>(16, 0);
        head[1] = static_cast<std::uint8_t>(sllType);
        head[2] = 0x03;
        head[3] = 0x04; // ARPHRD_LOOPBACK
        head[14] = 0x08;
        break;
    case CaptureDecoder::LinkLinuxSll2:
        head = std::vector<std::uint8_t>(20, 0);
        head[0] = 0x08;
        head[8] = 0x03;
        head[9] = 0x04;
        head[10] = static_cast<std::uint8_t>(sllType);
        break;
    default:
        break;
    }
    head.insert(head.end(), ip.begin(), ip.end());
    return head;
}

const std::array<std::uint8_t, 4> Client { 192, 168, 1, 20 }, Server { 10, 1, 2, 3 };
const std::string Get = "GET /a.flv HTTP/1.1\r\nHost: s\r\n\r\n";

TEST(CaptureDecoder, LinkTypesCarryTheSameText)
{
    for (int link :
        { CaptureDecoder::LinkNull, CaptureDecoder::LinkEthernet, CaptureDecoder::LinkRaw,
            CaptureDecoder::LinkLinuxSll, CaptureDecoder::LinkLinuxSll2 }) {
        CaptureDecoder decoder;
        std::string text;
        const auto frame = WithLink(link, Segment(Client, 50000, Server, 8080, 0x18, Get));
        ASSERT_TRUE(decoder.Decode(link, frame.data(), frame.size(), text)) << link;
        EXPECT_EQ(text, MakePacketText(8080, "10.1.2.3", 1, Get)) << link;
    }
}

TEST(CaptureDecoder, LoopbackSeenTwiceOnAnyIsSentOnce)
{
    for (int link : { CaptureDecoder::LinkLinuxSll, CaptureDecoder::LinkLinuxSll2 }) {
        CaptureDecoder decoder;
        std::string text;
        const auto out = WithLink(link, Segment(Client, 50000, Server, 80, 0x18, Get), 4);
        const auto in = WithLink(link, Segment(Client, 50000, Server, 80, 0x18, Get), 0);
        EXPECT_FALSE(decoder.Decode(link, out.data(), out.size(), text));
        EXPECT_TRUE(decoder.Decode(link, in.data(), in.size(), text));
    }
}

TEST(CaptureDecoder, PeerIsTheServerSideAndIdsCountConnections)
{
    CaptureDecoder decoder;
    std::string text;
    auto feed = [&](const std::vector<std::uint8_t> &ip) {
        return decoder.Decode(CaptureDecoder::LinkRaw, ip.data(), ip.size(), text);
    };
    // Connection 1: SYN seen; the server listens on a port above the client's.
    EXPECT_FALSE(feed(Segment(Client, 1000, Server, 50001, 0x02, "")));
    ASSERT_TRUE(feed(Segment(Client, 1000, Server, 50001, 0x18, Get)));
    EXPECT_EQ(text, MakePacketText(50001, "10.1.2.3", 1, Get));
    ASSERT_TRUE(feed(Segment(Server, 50001, Client, 1000, 0x18, "HTTP/1.1 200 OK\r\n\r\n")));
    EXPECT_EQ(text, MakePacketText(50001, "10.1.2.3", 1, "HTTP/1.1 200 OK\r\n\r\n"));
    // Connection 2: no SYN seen: the lower port is the server.
    ASSERT_TRUE(feed(Segment(Server, 80, Client, 40000, 0x18, "HTTP/1.1 200 OK\r\n\r\n")));
    EXPECT_EQ(text, MakePacketText(80, "10.1.2.3", 2, "HTTP/1.1 200 OK\r\n\r\n"));
    // A new SYN on the same four-tuple is a new connection.
    EXPECT_FALSE(feed(Segment(Client, 1000, Server, 50001, 0x02, "")));
    ASSERT_TRUE(feed(Segment(Client, 1000, Server, 50001, 0x18, Get)));
    EXPECT_EQ(SocketHandleOf(text), 3);
}

TEST(CaptureDecoder, OnlyHttpLinesOrRtmpPortPass)
{
    struct Row
    {
        std::uint16_t port;
        std::string payload;
        bool sent;
    } rows[] = { { 80, Get, true }, { 80, "POST /x HTTP/1.1\r\n\r\n", true },
        { 80, "HTTP/1.0 302 Found\r\n", true }, { 80, "body bytes GET / HTTP/1.1", false },
        { 80, "", false }, { 1935, std::string("\x03\x00\x00\x00", 4), true } };
    for (const Row &row : rows) {
        CaptureDecoder decoder;
        std::string text;
        const auto ip = Segment(Client, 50000, Server, row.port, 0x18, row.payload);
        EXPECT_EQ(decoder.Decode(CaptureDecoder::LinkRaw, ip.data(), ip.size(), text), row.sent)
            << row.payload;
    }
}

TEST(CaptureDecoder, TruncatedAndForeignFramesAreIgnored)
{
    CaptureDecoder decoder;
    std::string text;
    const auto good = Segment(Client, 50000, Server, 80, 0x18, Get);
    for (std::size_t cut = 0; cut < 40; ++cut)
        EXPECT_FALSE(decoder.Decode(CaptureDecoder::LinkRaw, good.data(), cut, text)) << cut;
    auto udp = good;
    udp[9] = 17;
    EXPECT_FALSE(decoder.Decode(CaptureDecoder::LinkRaw, udp.data(), udp.size(), text));
    auto fragment = good;
    fragment[6] = 0x20; // more fragments
    EXPECT_FALSE(decoder.Decode(CaptureDecoder::LinkRaw, fragment.data(), fragment.size(), text));
    EXPECT_FALSE(decoder.Decode(9999, good.data(), good.size(), text));
}

} // namespace
} // namespace rc::detect
