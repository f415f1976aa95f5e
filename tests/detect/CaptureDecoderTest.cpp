/*
 * Checks CaptureDecoder, which turns raw captured frames into packet texts for the TCP connections
 * it tracks. Frames are built by hand: Segment writes IPv4 and TCP headers before the payload, and
 * WithLink prepends the link-layer header of a chosen link type. Decode returns true, with the
 * text filled in, only when a segment's payload is to be passed on. A default-constructed decoder
 * acts only on connections whose SYN it saw; in live mode an OwnerLookup is asked once per
 * connection who owns the client side. Counters from the tracker and decoder record why
 * connections were counted or left out.
 */
#include "detect/CaptureDecoder.h"
#include "detect/PacketText.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace rc::detect {
namespace {

// One IPv4 TCP segment; flags as in the TCP header (SYN 0x02, ACK 0x10, PSH 0x08, RST 0x04).
std::vector<std::uint8_t> Segment(const std::array<std::uint8_t, 4> &src, std::uint16_t sport,
    const std::array<std::uint8_t, 4> &dst, std::uint16_t dport, std::uint8_t flags,
    const std::string &payload)
{
    // The 40 bytes hold a 20-byte IPv4 header and a 20-byte TCP header without options; the
    // payload is appended after them.
    std::vector<std::uint8_t> ip(40, 0);
    // Total length counts both headers and the payload, big-endian in bytes 2 and 3; for Get's 32
    // bytes it is 72, so byte 2 is 0 and byte 3 is 72.
    const std::size_t total = 40 + payload.size();
    // 0x45 is version 4 with a header of five 32-bit words.
    ip[0] = 0x45;
    ip[2] = static_cast<std::uint8_t>(total >> 8);
    ip[3] = static_cast<std::uint8_t>(total & 0xFF);
    ip[6] = 0x40; // don't fragment
    // TTL 64 and protocol 6, TCP; the checksum bytes stay zero, and these frames are still
    // expected to pass.
    ip[8] = 64;
    ip[9] = 6;
    std::copy(src.begin(), src.end(), ip.begin() + 12);
    std::copy(dst.begin(), dst.end(), ip.begin() + 16);
    // Bytes 20 to 23 are the TCP source and destination ports, big-endian.
    ip[20] = static_cast<std::uint8_t>(sport >> 8);
    ip[21] = static_cast<std::uint8_t>(sport & 0xFF);
    ip[22] = static_cast<std::uint8_t>(dport >> 8);
    ip[23] = static_cast<std::uint8_t>(dport & 0xFF);
    // 0x50 sets the TCP data offset to five words, so the payload starts right after byte 39.
    ip[32] = 0x50;
    ip[33] = flags;
    for (char c : payload)
        ip.push_back(static_cast<std::uint8_t>(c));
    return ip;
}

// Prepends the header for the given link type; LinkRaw and any other value fall to the default and
// add nothing, so the IP header comes first.
std::vector<std::uint8_t> WithLink(
    int link, std::vector<std::uint8_t> ip, std::uint16_t sllType = 0)
{
    std::vector<std::uint8_t> head;
    switch (link) {
    case CaptureDecoder::LinkNull:
        head = { 2, 0, 0, 0 };
        break;
    case CaptureDecoder::LinkEthernet:
        // Twelve zero bytes stand for the two MAC addresses, then EtherType 0x0800 marks IPv4.
        head = std::vector<std::uint8_t>(12, 0);
        head.insert(head.end(), { 0x08, 0x00 });
        break;
    case CaptureDecoder::LinkLinuxSll:
        head = std::vector<std::uint8_t>(16, 0);
        // sllType fills the packet type field; the loopback test uses 4 for the copy going out and
        // 0 for the copy coming in.
        head[1] = static_cast<std::uint8_t>(sllType);
        head[2] = 0x03;
        head[3] = 0x04; // ARPHRD_LOOPBACK
        // Bytes 14 and 15 carry the protocol, 0x0800.
        head[14] = 0x08;
        break;
    case CaptureDecoder::LinkLinuxSll2:
        head = std::vector<std::uint8_t>(20, 0);
        // In this second form the protocol comes first, the hardware type sits at bytes 8 and 9
        // and the packet type at byte 10.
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

// SynAck is SYN plus ACK (0x10 | 0x02), Push is PSH plus ACK, and Fin is FIN plus ACK.
constexpr std::uint8_t Syn = 0x02, SynAck = 0x12, Push = 0x18, Fin = 0x11, Rst = 0x04;

TEST(CaptureDecoder, LinkTypesCarryTheSameText)
{
    // Every supported link type must give the same text once its header is stripped.
    for (int link :
        { CaptureDecoder::LinkNull, CaptureDecoder::LinkEthernet, CaptureDecoder::LinkRaw,
            CaptureDecoder::LinkLinuxSll, CaptureDecoder::LinkLinuxSll2 }) {
        CaptureDecoder decoder;
        std::string text;
        const auto syn = WithLink(link, Segment(Client, 50000, Server, 8080, Syn, ""));
        // The SYN only opens the connection; it carries nothing to pass on.
        EXPECT_FALSE(decoder.Decode(link, syn.data(), syn.size(), text)) << link;
        const auto frame = WithLink(link, Segment(Client, 50000, Server, 8080, 0x18, Get));
        ASSERT_TRUE(decoder.Decode(link, frame.data(), frame.size(), text)) << link;
        // The text names the server's port and address and socket handle 1, the first connection
        // seen.
        EXPECT_EQ(text, MakePacketText(8080, "10.1.2.3", 1, Get)) << link;
    }
}

TEST(CaptureDecoder, LoopbackSeenTwiceOnAnyIsSentOnce)
{
    for (int link : { CaptureDecoder::LinkLinuxSll, CaptureDecoder::LinkLinuxSll2 }) {
        CaptureDecoder decoder;
        std::string text;
        const auto syn = WithLink(link, Segment(Client, 50000, Server, 80, Syn, ""), 0);
        EXPECT_FALSE(decoder.Decode(link, syn.data(), syn.size(), text));
        // The same segment is captured twice on the any interface; the copy with packet type 4 is
        // dropped and the one with type 0 passes, so the request is sent once.
        const auto out = WithLink(link, Segment(Client, 50000, Server, 80, 0x18, Get), 4);
        const auto in = WithLink(link, Segment(Client, 50000, Server, 80, 0x18, Get), 0);
        EXPECT_FALSE(decoder.Decode(link, out.data(), out.size(), text));
        EXPECT_TRUE(decoder.Decode(link, in.data(), in.size(), text));
    }
}

// A saved capture has no owners: only connections whose SYN it holds count. A lone
// segment, however well formed, is never acted on.
TEST(CaptureDecoder, ReplayCountsOnlyConnectionsOpenedBySyn)
{
    CaptureDecoder decoder;
    std::string text;
    auto feed = [&](const std::vector<std::uint8_t> &ip) {
        return decoder.Decode(CaptureDecoder::LinkRaw, ip.data(), ip.size(), text);
    };
    // Connection 1: SYN seen; the server listens on a port above the client's.
    EXPECT_FALSE(feed(Segment(Client, 1000, Server, 50001, Syn, "")));
    // The SYN-ACK only confirms the connection and is not passed on.
    EXPECT_FALSE(feed(Segment(Server, 50001, Client, 1000, SynAck, "")));
    ASSERT_TRUE(feed(Segment(Client, 1000, Server, 50001, Push, Get)));
    // The text names the side the SYN was sent to, 50001 at 10.1.2.3.
    EXPECT_EQ(text, MakePacketText(50001, "10.1.2.3", 1, Get));
    ASSERT_TRUE(feed(Segment(Server, 50001, Client, 1000, Push, "HTTP/1.1 200 OK\r\n\r\n")));
    // The response carries the same server port and address, so both directions of one connection
    // share the header of their text.
    EXPECT_EQ(text, MakePacketText(50001, "10.1.2.3", 1, "HTTP/1.1 200 OK\r\n\r\n"));

    // Lone segments: a forged request, a response, a SYN-ACK without its SYN.
    EXPECT_FALSE(feed(Segment(Client, 40000, Server, 80, Push, Get)));
    EXPECT_FALSE(feed(Segment(Server, 80, Client, 40001, Push, "HTTP/1.1 200 OK\r\n\r\n")));
    EXPECT_FALSE(feed(Segment(Server, 80, Client, 40002, SynAck, "")));
    // A SYN-ACK without its SYN opens nothing, so this request is still lone.
    EXPECT_FALSE(feed(Segment(Client, 40002, Server, 80, Push, Get)));
    EXPECT_EQ(decoder.Tracker().Statistics().refused, 3u);

    // A new SYN on the same four-tuple is a new connection.
    EXPECT_FALSE(feed(Segment(Client, 1000, Server, 50001, Syn, "")));
    ASSERT_TRUE(feed(Segment(Client, 1000, Server, 50001, Push, Get)));
    // The fresh SYN gives the connection the next socket handle, 2, rather than reusing 1.
    EXPECT_EQ(SocketHandleOf(text), 2);

    // Closed by FIN from both sides, or by RST: what follows is lone again.
    EXPECT_FALSE(feed(Segment(Client, 1000, Server, 50001, Fin, "")));
    // After only the client's FIN the connection is half closed, and the server's data still
    // passes.
    ASSERT_TRUE(feed(Segment(Server, 50001, Client, 1000, Push, "HTTP/1.1 200 OK\r\n\r\n")));
    EXPECT_FALSE(feed(Segment(Server, 50001, Client, 1000, Fin, "")));
    // With FINs from both sides the connection is closed, and the same four-tuple is lone again.
    EXPECT_FALSE(feed(Segment(Client, 1000, Server, 50001, Push, Get)));
    EXPECT_FALSE(feed(Segment(Client, 1001, Server, 80, Syn, "")));
    EXPECT_FALSE(feed(Segment(Server, 80, Client, 1001, Rst, "")));
    EXPECT_FALSE(feed(Segment(Client, 1001, Server, 80, Push, Get)));
    // Every closed connection has been dropped, so none stays tracked.
    EXPECT_EQ(decoder.Tracker().Tracked(), 0u);
}

// Answers from a table keyed by the local socket; records every question.
struct TableLookup final : OwnerLookup
{
    // Keyed by the local IPv4 address and port; only the first four bytes of an endpoint's address
    // are compared.
    std::map<std::pair<std::array<std::uint8_t, 4>, std::uint16_t>, SocketOwner> owners;
    std::vector<std::pair<TcpEndpoint, TcpEndpoint>> asked;
    SocketOwner Owner(const TcpEndpoint &local, const TcpEndpoint &remote) override
    {
        // Every question is recorded before it is answered, so tests can check how often and about
        // which sides the lookup was asked.
        asked.emplace_back(local, remote);
        std::array<std::uint8_t, 4> address {};
        std::copy_n(local.address.begin(), 4, address.begin());
        const auto it = owners.find({ address, local.port });
        // A socket missing from the table is reported as NotFound.
        return it == owners.end() ? SocketOwner::NotFound : it->second;
    }
};

// Builds an endpoint from an IPv4 address; bytes of the address beyond the first four keep the
// value TcpEndpoint gives them.
TcpEndpoint At(const std::array<std::uint8_t, 4> &address, std::uint16_t port)
{
    TcpEndpoint endpoint;
    std::copy(address.begin(), address.end(), endpoint.address.begin());
    endpoint.port = port;
    return endpoint;
}

// Live: the owner of the client side decides, asked once per connection, and only this
// user's sockets outside the program count.
TEST(CaptureDecoder, LiveAsksTheClientSidesOwnerOncePerConnection)
{
    const std::array<std::uint8_t, 4> Remote { 203, 0, 113, 9 };
    const std::string Ok = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\n";
    struct Row
    {
        const char *name;
        std::vector<std::vector<std::uint8_t>> segments;
        SocketOwner owner; // of the socket Client:40000 (and of Server:80 for the incoming row)
        TcpEndpoint askedLocal, askedRemote;
        std::vector<bool> sent;
    } rows[] = {
        { "own connection, owner asked at the SYN",
            { Segment(Client, 40000, Server, 80, Syn, ""),
                Segment(Server, 80, Client, 40000, SynAck, ""),
                Segment(Client, 40000, Server, 80, Push, Get),
                Segment(Server, 80, Client, 40000, Push, Ok),
                Segment(Client, 40000, Server, 80, Push, Get) },
            SocketOwner::ThisUser, At(Client, 40000), At(Server, 80),
            { false, false, true, true, true } },
        { "another user's or the program's connection",
            { Segment(Client, 40000, Server, 80, Syn, ""),
                Segment(Client, 40000, Server, 80, Push, Get),
                Segment(Server, 80, Client, 40000, Push, Ok) },
            SocketOwner::Excluded, At(Client, 40000), At(Server, 80), { false, false, false } },
        { "socket already gone",
            { Segment(Client, 40000, Server, 80, Push, Get),
                Segment(Server, 80, Client, 40000, Push, Ok) },
            SocketOwner::NotFound, At(Client, 40000), At(Server, 80), { false, false } },
        { "opened before the capture: the request's sender is the client",
            { Segment(Client, 40000, Server, 80, Push, Get),
                Segment(Server, 80, Client, 40000, Push, Ok) },
            SocketOwner::ThisUser, At(Client, 40000), At(Server, 80), { true, true } },
        { "opened before the capture: the status line's receiver is the client",
            { Segment(Server, 80, Client, 40000, Push, Ok),
                Segment(Client, 40000, Server, 80, Push, Get) },
            SocketOwner::ThisUser, At(Client, 40000), At(Server, 80), { true, true } },
        { "opened before the capture: RTMP, the side off port 1935 is the client",
            { Segment(Server, 1935, Client, 40000, Push, std::string("\x03\x00\x01", 3)) },
            SocketOwner::ThisUser, At(Client, 40000), At(Server, 1935), { true } },
        { "SYN missed, SYN-ACK seen: its receiver is the client",
            { Segment(Server, 80, Client, 40000, SynAck, ""),
                Segment(Client, 40000, Server, 80, Push, Get) },
            SocketOwner::ThisUser, At(Client, 40000), At(Server, 80), { false, true } },
        { "incoming: a remote client's request to this user's server",
            { Segment(Remote, 51000, Server, 80, Syn, ""),
                Segment(Remote, 51000, Server, 80, Push, Get),
                Segment(Server, 80, Remote, 51000, Push, Ok) },
            SocketOwner::ThisUser, At(Remote, 51000), At(Server, 80), { false, false, false } },
    };
    // Each row runs with a fresh decoder and table; the row's owner answers for both Client:40000
    // and Server:80.
    for (const Row &row : rows) {
        TableLookup lookup;
        lookup.owners[{ Client, 40000 }] = row.owner;
        // In the incoming row the side asked about is Remote:51000, which is absent, so nothing is
        // sent even though Server:80 belongs to this user.
        lookup.owners[{ Server, 80 }] = row.owner; // the incoming row's server side
        CaptureDecoder decoder(ConnectionTracker::Mode::Live, &lookup);
        std::string text;
        for (std::size_t i = 0; i < row.segments.size(); ++i) {
            const auto &ip = row.segments[i];
            EXPECT_EQ(
                decoder.Decode(CaptureDecoder::LinkRaw, ip.data(), ip.size(), text), row.sent[i])
                << row.name << ", segment " << i;
        }
        // Whatever the order of segments, the lookup is asked exactly once in every row, with the
        // client side as local.
        ASSERT_EQ(lookup.asked.size(), 1u) << row.name;
        EXPECT_EQ(lookup.asked[0].first, row.askedLocal) << row.name;
        EXPECT_EQ(lookup.asked[0].second, row.askedRemote) << row.name;
        if (row.sent.back()) {
            // The text carries the server's port as the peer port, 80 or 1935 here.
            EXPECT_EQ(PeerPortOf(text), row.askedRemote.port) << row.name;
        }
        const auto &counts = decoder.Tracker().Statistics();
        EXPECT_EQ(counts.lookups, 1u) << row.name;
        // Unanswered counts a question whose local socket is absent from the table or answered
        // NotFound; for the incoming row Remote:51000 is absent, so it counts 1.
        const bool found
            = lookup.owners.count({ { row.askedLocal.address[0], row.askedLocal.address[1],
                                        row.askedLocal.address[2], row.askedLocal.address[3] },
                  row.askedLocal.port })
            && row.owner != SocketOwner::NotFound;
        EXPECT_EQ(counts.unanswered, found ? 0u : 1u) << row.name;
    }
}

TEST(CaptureDecoder, CountsSayWhoseConnectionsWereAndWhyOthersWereLeftOut)
{
    // One local port per outcome: ThisUser for a connection seen from its SYN and for one already
    // open, Excluded, Ended, no entry for 40005, and SentByThisUser for 40006.
    TableLookup lookup;
    lookup.owners[{ Client, 40001 }] = SocketOwner::ThisUser;
    lookup.owners[{ Client, 40002 }] = SocketOwner::ThisUser;
    lookup.owners[{ Client, 40003 }] = SocketOwner::Excluded;
    lookup.owners[{ Client, 40004 }] = SocketOwner::Ended;
    lookup.owners[{ Client, 40006 }] = SocketOwner::SentByThisUser;
    CaptureDecoder decoder(ConnectionTracker::Mode::Live, &lookup);
    std::string text;
    const std::vector<std::uint8_t> segments[] = {
        Segment(Client, 40001, Server, 80, Syn, ""),
        Segment(Client, 40002, Server, 80, Push, Get), // opened before the capture
        Segment(Client, 40003, Server, 80, Syn, ""), Segment(Client, 40004, Server, 80, Syn, ""),
        Segment(Client, 40005, Server, 80, Syn, ""), // no local socket at all
        Segment(Client, 40006, Server, 80, Syn, ""), // ended, its SYN's sender logged
    };
    for (const auto &ip : segments)
        decoder.Decode(CaptureDecoder::LinkRaw, ip.data(), ip.size(), text);
    const auto &counts = decoder.Tracker().Statistics();
    // ownedAtSyn, ownedLater and ownedFromLog add up to counted, 1 + 1 + 1 = 3; otherOwner,
    // endedUnowned and noLocalSocket add up to refused, 1 + 1 + 1 = 3.
    EXPECT_EQ(counts.ownedAtSyn, 1u);
    EXPECT_EQ(counts.ownedLater, 1u);
    EXPECT_EQ(counts.ownedFromLog, 1u);
    EXPECT_EQ(counts.otherOwner, 1u);
    EXPECT_EQ(counts.endedUnowned, 1u);
    EXPECT_EQ(counts.noLocalSocket, 1u);
    EXPECT_EQ(counts.unanswered, 2u);
    EXPECT_EQ(counts.counted, 3u);
    EXPECT_EQ(counts.refused, 3u);
}

// TCP behind IPv6 extension headers is read like any other; a fragment is counted as not
// captured.
TEST(CaptureDecoder, Ipv6ExtensionHeadersAreFollowedAndFragmentsCounted)
{
    // ::1 port 50000 to ::1 port 80; first: the IPv6 header's next-header field.
    auto ipv6 = [](std::uint8_t flags, std::uint8_t first,
                    const std::vector<std::vector<std::uint8_t>> &extensions,
                    const std::string &payload) {
        // The extension headers come first, then a 20-byte TCP header from port 50000 to port 80,
        // then the payload.
        std::vector<std::uint8_t> chain;
        for (const auto &extension : extensions)
            chain.insert(chain.end(), extension.begin(), extension.end());
        std::vector<std::uint8_t> tcp(20, 0);
        tcp[0] = 50000 >> 8;
        tcp[1] = 50000 & 0xFF;
        tcp[3] = 80;
        tcp[12] = 0x50;
        tcp[13] = flags;
        chain.insert(chain.end(), tcp.begin(), tcp.end());
        chain.insert(chain.end(), payload.begin(), payload.end());
        // Fixed 40-byte IPv6 header: 0x60 is version 6, bytes 4 and 5 the payload length, byte 6
        // the first next-header value and byte 7 the hop limit.
        std::vector<std::uint8_t> ip(40, 0);
        ip[0] = 0x60;
        ip[4] = std::uint8_t(chain.size() >> 8);
        ip[5] = std::uint8_t(chain.size());
        ip[6] = first;
        ip[7] = 64;
        // The last bytes of the source and destination addresses are 1, making both ::1.
        ip[23] = 1;
        ip[39] = 1;
        ip.insert(ip.end(), chain.begin(), chain.end());
        return ip;
    };
    // An 8-byte extension header naming the header after it.
    auto header = [](std::uint8_t next, std::uint16_t fragmentField = 0) {
        // A length byte of 0 means eight bytes; bytes 2 and 3 matter only in a fragment header,
        // where they hold the offset and the more-fragments bit.
        std::vector<std::uint8_t> h(8, 0);
        h[0] = next;
        h[2] = std::uint8_t(fragmentField >> 8);
        h[3] = std::uint8_t(fragmentField);
        return h;
    };
    // Next-header 0 is hop-by-hop, 60 destination options and 44 a fragment header; 0x0001 sets
    // only the more-fragments bit and 0x0100 a non-zero offset, while 0 sets neither and is read
    // as a whole packet; 59 says no header follows, so no TCP is found.
    struct Row
    {
        const char *name;
        std::uint8_t first;
        std::vector<std::vector<std::uint8_t>> extensions;
        bool sent;
        std::uint64_t fragments;
    } rows[] = {
        { "no extension header", 6, {}, true, 0 },
        { "hop-by-hop, then destination options", 0, { header(60), header(6) }, true, 0 },
        { "atomic fragment", 44, { header(6) }, true, 0 },
        { "first fragment of several", 44, { header(6, 0x0001) }, false, 1 },
        { "later fragment", 44, { header(6, 0x0100) }, false, 1 },
        { "no next header", 0, { header(59) }, false, 0 },
    };
    for (const Row &row : rows) {
        CaptureDecoder decoder;
        std::string text;
        // The connection is opened with a plain SYN first, so each row's segment is judged only on
        // its own headers.
        const auto syn = ipv6(Syn, 6, {}, "");
        decoder.Decode(CaptureDecoder::LinkRaw, syn.data(), syn.size(), text);
        const auto ip = ipv6(Push, row.first, row.extensions, Get);
        EXPECT_EQ(decoder.Decode(CaptureDecoder::LinkRaw, ip.data(), ip.size(), text), row.sent)
            << row.name;
        // Only the two real fragments are counted; the atomic fragment and the chain ending in 59
        // are not.
        EXPECT_EQ(decoder.Statistics().fragments, row.fragments) << row.name;
    }
}

TEST(CaptureDecoder, LiveWithoutALookupCountsNothing)
{
    // In live mode with no lookup, no owner can be learned, so neither the SYN nor the request is
    // passed.
    CaptureDecoder decoder(ConnectionTracker::Mode::Live, nullptr);
    std::string text;
    for (const auto &ip : { Segment(Client, 40000, Server, 80, Syn, ""),
             Segment(Client, 40000, Server, 80, Push, Get) })
        EXPECT_FALSE(decoder.Decode(CaptureDecoder::LinkRaw, ip.data(), ip.size(), text));
}

// Requests pass only as the client sends them and status lines only as the server does:
// a server's segment that begins like a request is part of a body a page chose.
TEST(CaptureDecoder, OnlyHttpLinesFromTheirOwnSideOrRtmpPortPass)
{
    // Each row opens a connection to the port with a SYN and then sends one payload from the named
    // side; a request from the server, a status line from the client, text not starting with the
    // line, or an empty payload is dropped, while on port 1935 both directions pass.
    struct Row
    {
        std::uint16_t port;
        bool fromServer;
        std::string payload;
        bool sent;
    } rows[] = { { 80, false, Get, true }, { 80, false, "POST /x HTTP/1.1\r\n\r\n", true },
        { 80, true, "HTTP/1.0 302 Found\r\n", true },
        { 80, false, "body bytes GET / HTTP/1.1", false }, { 80, false, "", false },
        { 80, true, Get, false }, { 80, false, "HTTP/1.0 302 Found\r\n", false },
        { 1935, false, std::string("\x03\x00\x00\x00", 4), true },
        { 1935, true, std::string("\x03\x00\x00\x00", 4), true } };
    for (const Row &row : rows) {
        CaptureDecoder decoder;
        std::string text;
        const auto syn = Segment(Client, 50000, Server, row.port, Syn, "");
        EXPECT_FALSE(decoder.Decode(CaptureDecoder::LinkRaw, syn.data(), syn.size(), text));
        const auto ip = row.fromServer
            ? Segment(Server, row.port, Client, 50000, 0x18, row.payload)
            : Segment(Client, 50000, Server, row.port, 0x18, row.payload);
        EXPECT_EQ(decoder.Decode(CaptureDecoder::LinkRaw, ip.data(), ip.size(), text), row.sent)
            << row.payload << (row.fromServer ? " from the server" : " from the client");
    }
}

TEST(CaptureDecoder, TruncatedAndForeignFramesAreIgnored)
{
    CaptureDecoder decoder;
    std::string text;
    const auto syn = Segment(Client, 50000, Server, 80, Syn, "");
    ASSERT_FALSE(decoder.Decode(CaptureDecoder::LinkRaw, syn.data(), syn.size(), text));
    const auto good = Segment(Client, 50000, Server, 80, 0x18, Get);
    // Every cut inside the 40 bytes of headers is rejected.
    for (std::size_t cut = 0; cut < 40; ++cut)
        EXPECT_FALSE(decoder.Decode(CaptureDecoder::LinkRaw, good.data(), cut, text)) << cut;
    auto udp = good;
    // Protocol 17 instead of 6 makes the segment UDP.
    udp[9] = 17;
    EXPECT_FALSE(decoder.Decode(CaptureDecoder::LinkRaw, udp.data(), udp.size(), text));
    auto fragment = good;
    // 0x20 in byte 6 sets the more-fragments flag, so even a first piece with offset 0 is dropped.
    fragment[6] = 0x20; // more fragments
    EXPECT_FALSE(decoder.Decode(CaptureDecoder::LinkRaw, fragment.data(), fragment.size(), text));
    // An unknown link type number is rejected.
    EXPECT_FALSE(decoder.Decode(9999, good.data(), good.size(), text));
    // The whole frame still passes afterwards, so the rejected ones left the connection's state as
    // it was.
    EXPECT_TRUE(decoder.Decode(CaptureDecoder::LinkRaw, good.data(), good.size(), text));
}

} // namespace
} // namespace rc::detect
