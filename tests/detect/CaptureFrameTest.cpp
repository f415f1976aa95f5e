/*
 * Tests the framing between the capture agent and the program, the agent's counts text and the
 * kernel capture filter. Frames from EncodeFrame are joined into one stream and fed to a
 * FrameDecoder in pieces of several sizes, and frames are pulled with Next until it returns false.
 * Failed, BadLength and Buffered show the decoder's state after a refused length. Counts are
 * checked by round-tripping them and by decoding text with unknown or malformed lines. The filter
 * expression is compiled by libpcap for three link types, attached to a throwaway socket to see
 * that the kernel accepts it, and run on hand-built IPv4 and IPv6 packets.
 */
#include "detect/CaptureFrame.h"
#include "detect/CaptureFilter.h"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <vector>

namespace rc::detect {
namespace {

// Builds a four-byte length prefix with the least significant byte first; for example, 4 gives 04
// 00 00 00. Tests use it to forge lengths that EncodeFrame would never write.
std::string Header(std::uint32_t length)
{
    return { char(length & 0xFF), char((length >> 8) & 0xFF), char((length >> 16) & 0xFF),
        char(length >> 24) };
}

TEST(CaptureFrame, FramesSurviveAnyCutOfTheStream)
{
    // Covers a body with an embedded NUL, an empty body, a body over 65535 bytes and an error
    // text.
    const std::vector<std::pair<FrameType, std::string>> sent
        = { { FrameType::Text, std::string("a\0b", 3) }, { FrameType::AgentCounts, "" },
              { FrameType::Text, std::string(70000, 'x') },
              { FrameType::AgentError, "cannot capture on lo: no such interface" } };
    std::string stream;
    for (const auto &[type, body] : sent)
        stream += EncodeFrame(type, body);
    // The first body has 3 bytes but its length is 4, so the length counts the type byte as well
    // as the body; Text is type 1.
    ASSERT_EQ(stream.substr(0, 5), Header(4) + "\x01");
    // Pieces of 1 and 3 bytes cut through length headers, 4999 cuts the 70000-byte body many
    // times, and the full size feeds everything at once.
    for (std::size_t piece : { std::size_t(1), std::size_t(3), std::size_t(4999), stream.size() }) {
        FrameDecoder decoder;
        std::vector<Frame> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            // The last piece is shortened to what remains of the stream.
            decoder.Feed(stream.data() + at, std::min(piece, stream.size() - at));
            for (Frame frame; decoder.Next(frame);)
                got.push_back(frame);
            // The largest frame is 4 + 1 + 70000 = 70005 bytes, so the decoder should hold at most
            // one incomplete frame plus the piece just fed.
            EXPECT_LE(decoder.Buffered(), 70005 + piece) << piece;
        }
        ASSERT_EQ(got.size(), sent.size()) << piece;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(got[i].type, std::uint8_t(sent[i].first)) << piece;
            EXPECT_EQ(got[i].body, sent[i].second) << piece;
        }
        EXPECT_FALSE(decoder.Failed());
        // Once every frame has been taken, nothing may remain buffered.
        EXPECT_EQ(decoder.Buffered(), 0u);
    }
}

TEST(CaptureFrame, LengthsOutsideTheLimitFailAndKeepNothing)
{
    // Length 0 cannot hold even the type byte and fails; 1 is a type with an empty body;
    // MaxFrameBytes is the largest accepted length, and one more fails, as does the all-ones
    // value.
    struct Row
    {
        std::uint32_t length;
        bool fails;
    } rows[] = { { 0, true }, { 1, false }, { std::uint32_t(MaxFrameBytes), false },
        { std::uint32_t(MaxFrameBytes) + 1, true }, { 0xFFFFFFFFu, true } };
    for (const Row &row : rows) {
        FrameDecoder decoder;
        const std::string good = EncodeFrame(FrameType::Text, "ok");
        decoder.Feed(good.data(), good.size());
        // The 1000 bytes after the forged header give the decoder data it could wrongly keep after
        // refusing the length.
        const std::string bad = Header(row.length) + "\x01" + std::string(1000, 'z');
        decoder.Feed(bad.data(), bad.size());
        Frame frame;
        // The frame before the bad length is still delivered.
        ASSERT_TRUE(decoder.Next(frame) || row.fails) << row.length;
        EXPECT_EQ(decoder.Failed(), row.fails) << row.length;
        // After a failure the decoder reports the refused length, drops its buffer and ignores
        // later input, even a well-formed frame.
        if (row.fails) {
            EXPECT_EQ(decoder.BadLength(), row.length);
            EXPECT_EQ(decoder.Buffered(), 0u);
            decoder.Feed(good.data(), good.size());
            EXPECT_FALSE(decoder.Next(frame));
            EXPECT_EQ(decoder.Buffered(), 0u);
        }
    }
}

TEST(CaptureFrame, BodiesAboveTheLimitAreCut)
{
    // A body 10 bytes over the limit is truncated by EncodeFrame: the frame is the 4-byte header
    // plus MaxFrameBytes, and the decoded body is MaxFrameBody bytes long.
    const std::string frame = EncodeFrame(FrameType::Text, std::string(MaxFrameBytes + 10, 'q'));
    EXPECT_EQ(frame.size(), 4 + MaxFrameBytes);
    FrameDecoder decoder;
    decoder.Feed(frame.data(), frame.size());
    Frame got;
    ASSERT_TRUE(decoder.Next(got));
    EXPECT_EQ(got.body.size(), MaxFrameBody);
}

TEST(CaptureFrame, CountsRoundTripAndToleratePartsTheyDoNotKnow)
{
    AgentCounts counts;
    // This value needs more than 32 bits, so the round trip fails if any step narrows it.
    counts.received = 123456789012ULL;
    counts.dropped = 7;
    counts.interfaceDropped = 1;
    counts.lookups = 1000;
    counts.unanswered = 3;
    counts.lookupMicros = 45000;
    counts.connectionsCounted = 990;
    counts.connectionsRefused = 10;
    counts.ownedAtSyn = 980;
    counts.ownedLater = 10;
    counts.endedUnowned = 6;
    counts.noLocalSocket = 2;
    counts.destroyedSeen = 2000;
    counts.fragments = 1;
    EXPECT_EQ(DecodeAgentCounts(EncodeAgentCounts(counts)), counts);
    // Unknown names, a line without '=', a non-numeric value and a negative value are skipped and
    // leave their fields zero, while valid lines around them are still read.
    const AgentCounts mixed
        = DecodeAgentCounts("dropped=5\nnewer_count=9\nnonsense\nlookups=x\nreceived=-1\n"
                            "unanswered=2");
    EXPECT_EQ(mixed.dropped, 5u);
    EXPECT_EQ(mixed.unanswered, 2u);
    EXPECT_EQ(mixed.lookups, 0u);
    EXPECT_EQ(mixed.received, 0u);
}

// Frames for the kernel filter: IPv4 or IPv6 TCP with flags and payload.
std::vector<std::uint8_t> Tcp(bool v6, std::uint16_t sport, std::uint16_t dport, std::uint8_t flags,
    const std::string &payload, std::uint8_t protocol = 6)
{
    std::vector<std::uint8_t> ip;
    if (v6) {
        // IPv6 fixed header: version 6, a payload length covering the 20-byte TCP header and the
        // payload, the next header, hop limit 64, and ::1 as both addresses.
        ip.assign(40, 0);
        ip[0] = 0x60;
        const std::size_t length = 20 + payload.size();
        ip[4] = std::uint8_t(length >> 8);
        ip[5] = std::uint8_t(length & 0xFF);
        ip[6] = protocol;
        ip[7] = 64;
        ip[23] = 1; // ::1
        ip[39] = 1;
    } else {
        ip.assign(20, 0);
        const std::size_t total = 40 + payload.size();
        ip[0] = 0x45;
        ip[2] = std::uint8_t(total >> 8);
        ip[3] = std::uint8_t(total & 0xFF);
        ip[6] = 0x40;
        ip[8] = 64;
        ip[9] = protocol;
        ip[12] = ip[16] = 127;
        ip[15] = ip[19] = 1;
    }
    std::vector<std::uint8_t> tcp(20, 0);
    tcp[0] = std::uint8_t(sport >> 8);
    tcp[1] = std::uint8_t(sport & 0xFF);
    tcp[2] = std::uint8_t(dport >> 8);
    tcp[3] = std::uint8_t(dport & 0xFF);
    // A data offset of 5 words means a 20-byte TCP header with no options, so the payload starts
    // right after it.
    tcp[12] = 0x50;
    tcp[13] = flags;
    ip.insert(ip.end(), tcp.begin(), tcp.end());
    ip.insert(ip.end(), payload.begin(), payload.end());
    return ip;
}

// The filter as the kernel would run it (pcap's own BPF interpreter, same program).
TEST(CaptureFilter, PassesOnlyWhatTheAgentCanUse)
{
    const std::string bigBody(1400, 'b');
    // Flag bytes: 0x02 SYN, 0x12 SYN+ACK, 0x11 FIN+ACK, 0x04 RST, 0x10 ACK, 0x18 PSH+ACK. SYN, FIN
    // and RST pass without payload, as do payloads opening with an upper-case method or status
    // line and any payload on port 1935; bare ACKs, other bodies and UDP (protocol 17) are
    // dropped.
    struct Row
    {
        const char *name;
        std::uint16_t sport, dport;
        std::uint8_t flags;
        std::string payload;
        bool passes;
        std::uint8_t protocol = 6;
    } rows[] = {
        { "SYN", 40000, 80, 0x02, "", true },
        { "SYN-ACK", 80, 40000, 0x12, "", true },
        { "FIN", 40000, 80, 0x11, "", true },
        { "RST", 40000, 80, 0x04, "", true },
        { "bare ACK", 40000, 80, 0x10, "", false },
        { "GET", 40000, 80, 0x18, "GET /a.flv HTTP/1.1\r\n\r\n", true },
        { "POST", 40000, 8080, 0x18, "POST /x HTTP/1.1\r\n\r\n", true },
        { "HEAD", 40000, 80, 0x18, "HEAD /x HTTP/1.1\r\n\r\n", true },
        { "OPTIONS", 40000, 80, 0x18, "OPTIONS * HTTP/1.1\r\n\r\n", true },
        { "status line", 80, 40000, 0x18, "HTTP/1.1 200 OK\r\n\r\n", true },
        { "body", 80, 40000, 0x10, bigBody, false },
        { "body that mentions GET later", 80, 40000, 0x18, "xx GET / HTTP/1.1", false },
        { "lower-case method", 40000, 80, 0x18, "get / HTTP/1.1", false },
        { "three bytes", 40000, 80, 0x18, "GET", false },
        { "RTMP payload to 1935", 40000, 1935, 0x18, std::string("\x03\x00\x00", 3), true },
        { "RTMP payload from 1935", 1935, 40000, 0x10, bigBody, true },
        { "RTMP bare ACK", 40000, 1935, 0x10, "", false },
        { "UDP", 40000, 80, 0x18, "GET / HTTP/1.1\r\n\r\n", false, 17 },
    };
    // Each link type carries the link header placed before IPv4 packets and the one placed before
    // IPv6 packets; DLT_RAW has none.
    struct Link
    {
        int type;
        std::vector<std::uint8_t> head4, head6;
    } links[] = {
        { DLT_RAW, {}, {} },
        { DLT_EN10MB,
            [] {
                // Ethernet: two zeroed 6-byte addresses, then EtherType 0x0800 for IPv4 (0x86DD in
                // the IPv6 header below).
                std::vector<std::uint8_t> h(12, 0);
                h.insert(h.end(), { 0x08, 0x00 });
                return h;
            }(),
            [] {
                std::vector<std::uint8_t> h(12, 0);
                h.insert(h.end(), { 0x86, 0xDD });
                return h;
            }() },
        { DLT_LINUX_SLL,
            [] {
                // The 16-byte Linux cooked header: bytes 2-3 hold the link address type and bytes
                // 14-15 the protocol, here 0x0800 because byte 15 stays zero.
                std::vector<std::uint8_t> h(16, 0);
                h[2] = 0x03;
                h[3] = 0x04;
                h[14] = 0x08;
                return h;
            }(),
            [] {
                std::vector<std::uint8_t> h(16, 0);
                h[2] = 0x03;
                h[3] = 0x04;
                h[14] = 0x86;
                h[15] = 0xDD;
                return h;
            }() },
    };
    for (const Link &link : links) {
        // A dead handle only supplies the link type and snapshot length that pcap_compile needs;
        // nothing is captured.
        pcap_t *dead = pcap_open_dead(link.type, 262144);
        ASSERT_NE(dead, nullptr);
        bpf_program program {};
        ASSERT_EQ(pcap_compile(
                      dead, &program, CaptureFilterExpression().c_str(), 1, PCAP_NETMASK_UNKNOWN),
            0)
            << pcap_geterr(dead);
        // The kernel takes only programs that jump forward (pcap falls back to filtering
        // every packet in the agent when it refuses one): try it on a socket of our own.
        const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // sock_filter and bpf_insn share the classic BPF instruction layout, so the compiled
        // instructions are handed to the kernel as they are.
        sock_fprog kernelProgram { static_cast<unsigned short>(program.bf_len),
            reinterpret_cast<sock_filter *>(program.bf_insns) };
        EXPECT_EQ(
            setsockopt(probe, SOL_SOCKET, SO_ATTACH_FILTER, &kernelProgram, sizeof kernelProgram),
            0)
            << "the kernel refuses the filter on link type " << link.type << ": "
            << std::strerror(errno);
        close(probe);
        enum class Ip { V4, V6, V6BehindOptions };
        for (Ip version : { Ip::V4, Ip::V6, Ip::V6BehindOptions }) {
            for (const Row &row : rows) {
                // Ethernet and cooked headers differ for IPv6, so both IPv6 variants take head6.
                std::vector<std::uint8_t> frame = version == Ip::V4 ? link.head4 : link.head6;
                auto ip = Tcp(
                    version != Ip::V4, row.sport, row.dport, row.flags, row.payload, row.protocol);
                if (version == Ip::V6BehindOptions) {
                    // A 16-byte hop-by-hop options header between the fixed header and TCP.
                    std::vector<std::uint8_t> options(16, 0);
                    // The options header takes over the original next-header value, and its length
                    // field 1 means (1 + 1) * 8 = 16 bytes. The fixed header then names hop-by-hop
                    // (0) and its payload length grows by 16, so the filter must step over this
                    // header to reach TCP.
                    options[0] = ip[6];
                    options[1] = 1;
                    ip[6] = 0;
                    ip[5] = std::uint8_t(ip[5] + 16);
                    ip.insert(ip.begin() + 40, options.begin(), options.end());
                }
                frame.insert(frame.end(), ip.begin(), ip.end());
                pcap_pkthdr header {};
                // caplen equals len, so the filter sees the whole packet with nothing truncated.
                header.caplen = header.len = bpf_u_int32(frame.size());
                // pcap_offline_filter returns nonzero when the program accepts the packet.
                EXPECT_EQ(pcap_offline_filter(&program, &header, frame.data()) != 0, row.passes)
                    << row.name << " (IP variant " << int(version) << ") on link type "
                    << link.type;
            }
        }
        // The program and handle are freed for each link type because each pass compiles a new
        // program on a new handle.
        pcap_freecode(&program);
        pcap_close(dead);
    }
}

} // namespace
} // namespace rc::detect
