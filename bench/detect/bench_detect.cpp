// Detection throughput: writes a capture of synthesized HTTP traffic (requests and
// responses on many connections, a share of them for media), then times our path over it
// (read the capture, turn frames into packet texts, analyse each text) side by side with
// `tshark -r FILE -Y http.request -T fields -e http.request.full_uri` on the same file.
//   bench_detect [packets] [capture file] [ours]   ("ours": skip tshark)
#include "detect/CaptureDecoder.h"
#include "detect/DetectionCore.h"

#include <pcap/pcap.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct CountingProbe final : rc::detect::SizeProbe
{
    std::size_t asked = 0;
    void GetURLFileSize(const std::string &, const std::string &) override { ++asked; }
};

// Writes the low 16 bits of v big-endian, as network headers need: 0x1234 gives b[at] = 0x12 and
// b[at + 1] = 0x34.
void Put16(std::vector<unsigned char> &b, std::size_t at, unsigned v)
{
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v & 0xFF);
}

// High half first, then low half, so 0x01020304 lands as bytes 01 02 03 04.
void Put32(std::vector<unsigned char> &b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v & 0xFFFF);
}

// Builds an Ethernet frame with zero MAC addresses, a 20-byte IPv4 header and a 20-byte TCP
// header, both without options and with zero checksums, followed by the payload. toServer picks
// the direction between the client and the fixed server on port 80.
std::vector<unsigned char> Frame(unsigned client, unsigned short clientPort, bool toServer,
    const std::string &payload, std::uint32_t seq, std::uint32_t ack)
{
    std::vector<unsigned char> f(14 + 20 + 20, 0);
    // Only byte 12 is set, so the EtherType reads 0x0800.
    f[12] = 0x08; // IPv4
    const std::size_t ip = 14;
    // Version 4 with a header length of 5 words, i.e. 20 bytes.
    f[ip] = 0x45;
    // The total length counts both 20-byte headers: a 300-byte payload gives 340.
    Put16(f, ip + 2, static_cast<unsigned>(40 + payload.size()));
    // 0x40 in the flags byte is Don't Fragment; TTL is 64 and protocol 6 is TCP.
    f[ip + 6] = 0x40;
    f[ip + 8] = 64;
    f[ip + 9] = 6;
    // The client address is 10.hi.lo.2 from the client number's low two bytes: client 4999
    // (0x1387) becomes 10.19.135.2.
    const unsigned char clientAddr[4]
        = { 10, static_cast<unsigned char>(client >> 8), static_cast<unsigned char>(client), 2 };
    const unsigned char serverAddr[4] = { 93, 184, 216, 34 };
    for (int i = 0; i < 4; ++i) {
        f[ip + 12 + i] = toServer ? clientAddr[i] : serverAddr[i];
        f[ip + 16 + i] = toServer ? serverAddr[i] : clientAddr[i];
    }
    const std::size_t tcp = ip + 20;
    Put16(f, tcp, toServer ? clientPort : 80);
    Put16(f, tcp + 2, toServer ? 80 : clientPort);
    Put32(f, tcp + 4, seq);
    Put32(f, tcp + 8, ack);
    // Data offset of 5 words (20 bytes); flags 0x18 are PSH and ACK.
    f[tcp + 12] = 0x50;
    f[tcp + 13] = 0x18;
    Put16(f, tcp + 14, 65535);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

void WriteCapture(const std::string &file, int packets)
{
    // The dead handle only supplies the link type and snap length for the dump file's header.
    pcap_t *dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t *dumper = pcap_dump_open(dead, file.c_str());
    if (!dumper) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
    const char *paths[] = { "/watch?v=%d", "/static/app%d.js", "/videos/clip%d.flv", "/img/p%d.jpg",
        "/api/item?id=%d", "/media/song%d.mp3", "/index%d.html", "/videoplayback?id=%d&itag=34" };
    const char *types[] = { "video/x-flv", "application/javascript", "video/x-flv", "image/jpeg",
        "application/json", "audio/mpeg", "text/html; charset=utf-8", "video/mp4" };
    // Sequence numbers run on per connection, so a dissector sees no retransmissions.
    constexpr int Connections = 40000;
    std::vector<std::uint32_t> clientSeq(Connections, 1000), serverSeq(Connections, 5000);
    for (int i = 0; i < packets; ++i) {
        // Even i is pair n's request and odd i its response. For i = 85: n = 42, connection 42, a
        // response with types[2] and Content-Length 1042, matching request path paths[2].
        const int n = i / 2;
        const int connection = n % Connections;
        // Clients repeat every 5000 pairs and connections every 40000. A reused connection
        // continues its sequence numbers.
        const unsigned client = static_cast<unsigned>(n % 5000);
        const auto port = static_cast<unsigned short>(20000 + connection);
        char path[128];
        std::snprintf(path, sizeof path, paths[n % 8], n);
        std::string payload;
        if (i % 2 == 0) {
            payload = std::string("GET ") + path + " HTTP/1.1\r\nHost: www.site"
                + std::to_string(n % 97)
                + ".test\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 "
                  "Firefox/115.0\r\n"
                  "Accept: */*\r\nAccept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, "
                  "deflate\r\n"
                  "Referer: http://www.site.test/page\r\nConnection: keep-alive\r\n\r\n";
        } else {
            payload
                = std::string(
                      "HTTP/1.1 200 OK\r\nServer: nginx\r\nDate: Sat, 12 Dec 2026 21:00:00 GMT\r\n"
                      "Content-Type: ")
                + types[n % 8] + "\r\nContent-Length: " + std::to_string(1000 + n)
                + "\r\nConnection: keep-alive\r\nCache-Control: max-age=3600\r\n\r\n";
        }
        const bool toServer = i % 2 == 0;
        // The sender's next sequence number goes out and then advances by the payload. The ack is
        // the peer's next number, so each response acknowledges its request's bytes.
        std::uint32_t &mine = toServer ? clientSeq[connection] : serverSeq[connection];
        const std::uint32_t theirs = toServer ? serverSeq[connection] : clientSeq[connection];
        const std::vector<unsigned char> frame
            = Frame(client, port, toServer, payload, mine, theirs);
        mine += static_cast<std::uint32_t>(payload.size());
        pcap_pkthdr header {};
        // 1000 packets per second, 1 ms apart: i = 1500 is 1700000001 s and 500000 µs.
        header.ts.tv_sec = 1700000000 + i / 1000;
        header.ts.tv_usec = (i % 1000) * 1000;
        // The whole frame is stored, so the captured length equals the wire length.
        header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, frame.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Our whole path: the agent's reading and decoding, then the program's analysis.
double RunOurs(const std::string &file, std::size_t &texts, std::size_t &probed)
{
    // The clock starts before the file is opened, so reading the capture is part of the measured
    // time.
    const auto start = std::chrono::steady_clock::now();
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *capture = pcap_open_offline(file.c_str(), error);
    if (!capture) {
        std::fprintf(stderr, "%s\n", error);
        std::exit(1);
    }
    rc::detect::DetectionCore core;
    CountingProbe probe;
    core.offer.SetProbes({ &probe, &probe, &probe, &probe, &probe });
    rc::detect::CaptureDecoder decoder;
    const int link = pcap_datalink(capture);
    pcap_pkthdr *header;
    const u_char *data;
    std::string text;
    texts = 0;
    while (pcap_next_ex(capture, &header, &data) == 1) {
        // Only frames that yield a packet text are counted and analysed.
        if (decoder.Decode(link, data, header->caplen, text)) {
            ++texts;
            core.OnPacket(text);
        }
    }
    pcap_close(capture);
    probed = probe.asked;
    return Seconds(start);
}

// Counts tshark's output lines through wc -l. The measured time includes tshark's own start-up.
double RunTshark(const std::string &file, std::size_t &lines)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "tshark -r '" + file
        + "' -Y http.request -T fields -e http.request.full_uri 2>/dev/null | wc -l";
    FILE *pipe = popen(command.c_str(), "r");
    lines = 0;
    if (!pipe || std::fscanf(pipe, "%zu", &lines) != 1)
        lines = 0;
    const int status = pipe ? pclose(pipe) : -1;
    if (status != 0 || lines == 0) {
        std::fprintf(stderr, "tshark did not run\n");
        // A -1 result tells main that tshark did not run, so no tshark or ratio lines are printed.
        return -1;
    }
    return Seconds(start);
}

} // namespace

int main(int argc, char *argv[])
{
    // atoi yields 0 for text that is not a number, giving an empty capture.
    const int packets = argc > 1 ? std::atoi(argv[1]) : 200000;
    char tmpl[] = "/tmp/rc-bench-detect-XXXXXX";
    // The temporary folder is made even when a file is named. It is removed only when the capture
    // went into it.
    const char *folder = mkdtemp(tmpl);
    const std::string file
        = argc > 2 ? argv[2] : std::string(folder ? folder : "/tmp") + "/http.pcap";
    WriteCapture(file, packets);

    std::size_t texts = 0, probed = 0;
    // The fastest of three runs is kept. texts and probed come from whichever run wrote them last.
    double ours = 1e9;
    for (int run = 0; run < 3; ++run)
        ours = std::min(ours, RunOurs(file, texts, probed));
    std::size_t uris = 0;
    const bool oursOnly = argc > 3 && std::string(argv[3]) == "ours";
    const double tshark = oursOnly ? -1 : RunTshark(file, uris);

    std::printf("capture: %d packets (%s)\n", packets, file.c_str());
    std::printf("ours:   %8.3f s  %10.0f packets/s  (%zu texts analysed, %zu URLs to probes)\n",
        ours, packets / ours, texts, probed);
    if (tshark > 0) {
        std::printf("tshark: %8.3f s  %10.0f packets/s  (%zu request URIs)\n", tshark,
            packets / tshark, uris);
        // For example, tshark at 10 s and ours at 0.4 s print 25.0x.
        std::printf("ratio:  %.1fx tshark's speed (goal: at least 20x)\n", tshark / ours);
    }
    if (argc <= 2) {
        unlink(file.c_str());
        if (folder)
            rmdir(folder);
    }
    // Succeeds when tshark ran, or when it was skipped with "ours".
    return tshark > 0 || oursOnly ? 0 : 1;
}
