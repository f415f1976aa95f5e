// Core.dll --socket PATH [--pid PID] [--interface IF] [--replay FILE]
//
// Captures TCP traffic (live on an interface, "any" by default, or from a saved capture in
// pcap or pcapng format) and sends one packet text per interesting TCP payload to the
// local stream socket PATH, each framed as a 4-byte little-endian length and the text.
// Live capture needs cap_net_raw and cap_net_admin; no other privilege is kept, and those
// two are dropped as soon as the capture is open. Any failure to start ends the process
// with exit code 1 and one line on standard error. SIGTERM and SIGINT end it cleanly, and
// so does the end of the program PID (the agent never outlives the program that started it).
#include "detect/CaptureDecoder.h"

#include <pcap/pcap.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t MaxFrame = 1024 * 1024;

volatile std::sig_atomic_t g_stop = 0;
pcap_t *g_capture = nullptr;

void OnSignal(int)
{
    g_stop = 1;
    if (g_capture)
        pcap_breakloop(g_capture);
}

[[noreturn]] void Fail(const std::string &line)
{
    std::fprintf(stderr, "Core.dll: %s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Keeps at most the two capture capabilities (none when `keep` is false), never more.
// Also forbids regaining privileges through exec.
bool LimitCapabilities(bool keep)
{
    cap_t caps = cap_init(); // everything cleared
    if (!caps)
        return false;
    const cap_value_t capture[] = { CAP_NET_RAW, CAP_NET_ADMIN };
    bool ok = true;
    if (keep) {
        cap_t current = cap_get_proc();
        for (cap_value_t c : capture) {
            cap_flag_value_t permitted = CAP_CLEAR;
            if (current && cap_get_flag(current, c, CAP_PERMITTED, &permitted) == 0
                && permitted == CAP_SET) {
                ok = ok && cap_set_flag(caps, CAP_PERMITTED, 1, &c, CAP_SET) == 0
                    && cap_set_flag(caps, CAP_EFFECTIVE, 1, &c, CAP_SET) == 0;
            }
        }
        if (current)
            cap_free(current);
    }
    ok = ok && cap_set_proc(caps) == 0;
    cap_free(caps);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    return ok;
}

// A set-user-id start gives up the borrowed identity for good.
void DropBorrowedIdentity()
{
    const gid_t gid = getgid();
    const uid_t uid = getuid();
    if (getegid() != gid && setresgid(gid, gid, gid) != 0)
        Fail("cannot give up the group identity");
    if (geteuid() != uid && setresuid(uid, uid, uid) != 0)
        Fail("cannot give up the user identity");
}

int g_socket = -1;
bool g_peerGone = false;

bool WriteAll(const char *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = send(g_socket, data, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR && !g_stop)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

struct Context
{
    rc::detect::CaptureDecoder decoder;
    int linkType = 0;
    std::string text;
};

void OnFrame(u_char *user, const pcap_pkthdr *header, const u_char *bytes)
{
    auto *context = reinterpret_cast<Context *>(user);
    if (g_peerGone
        || !context->decoder.Decode(context->linkType, bytes, header->caplen, context->text))
        return;
    std::string &text = context->text;
    if (text.size() > MaxFrame)
        text.resize(MaxFrame);
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    const char length[4] = { static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
        static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF) };
    if (!WriteAll(length, 4) || !WriteAll(text.data(), text.size())) {
        g_peerGone = true;
        if (g_capture)
            pcap_breakloop(g_capture);
    }
}

void Usage()
{
    Fail("usage: Core.dll --socket PATH [--pid PID] [--interface IF] [--replay FILE]");
}

} // namespace

int main(int argc, char *argv[])
{
    std::string socketPath, interfaceName, replayFile;
    long ownerPid = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            Usage();
        if (arg == "--socket")
            socketPath = argv[++i];
        else if (arg == "--interface")
            interfaceName = argv[++i];
        else if (arg == "--replay")
            replayFile = argv[++i];
        else if (arg == "--pid")
            ownerPid = std::strtol(argv[++i], nullptr, 10);
        else
            Usage();
    }
    if (socketPath.empty() || (!interfaceName.empty() && !replayFile.empty()))
        Usage();

    DropBorrowedIdentity();
    if (ownerPid > 0 && static_cast<long>(getppid()) == ownerPid)
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    const bool live = replayFile.empty();
    if (!LimitCapabilities(live))
        Fail("cannot limit the process capabilities");

    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    char error[PCAP_ERRBUF_SIZE] = {};
    if (live) {
        if (interfaceName.empty())
            interfaceName = "any";
        g_capture = pcap_create(interfaceName.c_str(), error);
        if (!g_capture)
            Fail("cannot capture on " + interfaceName + ": " + error);
        pcap_set_snaplen(g_capture, 262144);
        pcap_set_promisc(g_capture, 0);
        pcap_set_timeout(g_capture, 100);
        pcap_set_immediate_mode(g_capture, 1);
        pcap_set_buffer_size(g_capture, 8 * 1024 * 1024);
        const int status = pcap_activate(g_capture);
        if (status < 0) {
            std::string why = pcap_geterr(g_capture);
            if (status == PCAP_ERROR_PERM_DENIED)
                why = "permission denied (the capture needs cap_net_raw and cap_net_admin)";
            else if (status == PCAP_ERROR_NO_SUCH_DEVICE)
                why = "no such interface";
            Fail("cannot capture on " + interfaceName + ": " + why);
        }
    } else {
        g_capture = pcap_open_offline(replayFile.c_str(), error);
        if (!g_capture)
            Fail("cannot read capture " + replayFile + ": " + error);
    }
    // The capture is open: nothing privileged is needed any more.
    if (!LimitCapabilities(false))
        Fail("cannot drop the capture capabilities");

    bpf_program filter {};
    if (pcap_compile(g_capture, &filter, "tcp", 1, PCAP_NETMASK_UNKNOWN) == 0) {
        pcap_setfilter(g_capture, &filter);
        pcap_freecode(&filter);
    }

    Context context;
    context.linkType = pcap_datalink(g_capture);
    if (!rc::detect::CaptureDecoder::SupportsLinkType(context.linkType))
        Fail(std::string("unsupported link type ") + std::to_string(context.linkType));

    g_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (g_socket < 0 || socketPath.size() >= sizeof address.sun_path)
        Fail("cannot open endpoint " + socketPath);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (connect(g_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        Fail("cannot connect to endpoint " + socketPath + ": " + std::strerror(errno));

    while (!g_stop && !g_peerGone) {
        if (ownerPid > 0 && kill(static_cast<pid_t>(ownerPid), 0) != 0 && errno == ESRCH)
            break;
        const int n = pcap_dispatch(g_capture, -1, OnFrame, reinterpret_cast<u_char *>(&context));
        if (n == PCAP_ERROR) {
            const std::string why = pcap_geterr(g_capture);
            pcap_close(g_capture);
            Fail("capture failed: " + why);
        }
        if (n == 0 && !live)
            break; // end of the saved capture
    }
    pcap_close(g_capture);
    g_capture = nullptr;
    shutdown(g_socket, SHUT_WR);
    close(g_socket);
    if (g_peerGone && !g_stop) {
        std::fputs("Core.dll: the endpoint closed the connection\n", stderr);
        return 1;
    }
    return 0;
}
