// Core.dll --socket PATH [--pid PID] [--interface IF] [--replay FILE]
// Core.dll --print-filter
//
// Captures TCP traffic (live on an interface, "any" by default, or from a saved capture in
// pcap or pcapng format) and sends one packet text per interesting TCP payload to the
// local stream socket PATH, in the capture protocol (detect/CaptureFrame.h). A kernel
// filter passes only the segments that can matter (detect/CaptureFilter.h). Live, only
// connections that this user's processes opened, other than the program PID and its
// children, count; from a saved capture, only connections whose SYN it holds.
// Live capture needs cap_net_raw and cap_net_admin; no other privilege is kept, and those
// two are dropped as soon as the capture is open. Now and then, and at the end, the agent
// sends its counts (kernel drops, ownership lookups). A failure to start is sent as an
// error frame (when the endpoint can be reached) and as one line on standard error, and
// ends the process with exit code 1. SIGTERM and SIGINT end it cleanly, and so does the
// end of the program PID (the agent never outlives the program that started it).
#include "SocketOwners.h"
#include "SynLog.h"
#include "detect/CaptureDecoder.h"
#include "detect/CaptureFilter.h"
#include "detect/CaptureFrame.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>

namespace {

using rc::detect::FrameType;

volatile std::sig_atomic_t g_stop = 0;
pcap_t *g_capture = nullptr;

void OnSignal(int)
{
    g_stop = 1;
    if (g_capture)
        pcap_breakloop(g_capture);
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

bool SendFrame(FrameType type, std::string_view body)
{
    if (g_socket < 0 || g_peerGone)
        return false;
    const std::string frame = rc::detect::EncodeFrame(type, body);
    if (WriteAll(frame.data(), frame.size()))
        return true;
    g_peerGone = true;
    if (g_capture)
        pcap_breakloop(g_capture);
    return false;
}

// The reason goes to the program in its own frame when the endpoint is connected, and to
// standard error in any case.
[[noreturn]] void Fail(const std::string &line)
{
    SendFrame(FrameType::AgentError, line);
    std::fprintf(stderr, "Core.dll: %s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Keeps at most the listed capabilities that the process has, never more. Also forbids
// regaining privileges through exec.
bool LimitCapabilities(std::initializer_list<cap_value_t> keep)
{
    cap_t caps = cap_init(); // everything cleared
    if (!caps)
        return false;
    bool ok = true;
    if (keep.size() > 0) {
        cap_t current = cap_get_proc();
        for (cap_value_t c : keep) {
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

struct Context
{
    std::unique_ptr<rc::detect::CaptureDecoder> decoder;
    SocketOwners *owners = nullptr;
    SynLog *synLog = nullptr;
    int linkType = 0;
    std::string text;
};

void SendCounts(Context &context, bool live)
{
    rc::detect::AgentCounts counts;
    pcap_stat stats {};
    if (live && pcap_stats(g_capture, &stats) == 0) {
        counts.received = stats.ps_recv;
        counts.dropped = stats.ps_drop;
        counts.interfaceDropped = stats.ps_ifdrop;
    }
    const auto &tracked = context.decoder->Tracker().Statistics();
    counts.lookups = tracked.lookups;
    counts.unanswered = tracked.unanswered;
    counts.connectionsCounted = tracked.counted;
    counts.connectionsRefused = tracked.refused;
    counts.requestLines = tracked.requestLines;
    counts.lookupMicros = context.owners ? context.owners->Micros() : 0;
    counts.ownedAtSyn = tracked.ownedAtSyn;
    counts.ownedLater = tracked.ownedLater;
    counts.otherOwner = tracked.otherOwner;
    counts.endedUnowned = tracked.endedUnowned;
    counts.noLocalSocket = tracked.noLocalSocket;
    if (context.owners) {
        // A socket's end may be reported after the lookup that missed it: it had ended.
        const std::uint64_t late = std::min(context.owners->EndedAfterMiss(), counts.noLocalSocket);
        counts.endedUnowned += late;
        counts.noLocalSocket -= late;
    }
    counts.destroyedSeen = context.owners ? context.owners->EndedSeen() : 0;
    counts.destroyedLost = context.owners ? context.owners->EndedLost() : 0;
    counts.fragments = context.decoder->Statistics().fragments;
    counts.ownedFromLog = tracked.ownedFromLog;
    if (context.synLog) {
        counts.synLogged = context.synLog->Logged();
        counts.synLogLost = context.synLog->Lost();
        counts.synLogFailure = static_cast<std::uint64_t>(context.synLog->Failed());
    }
    SendFrame(FrameType::AgentCounts, rc::detect::EncodeAgentCounts(counts));
}

void OnFrame(u_char *user, const pcap_pkthdr *header, const u_char *bytes)
{
    auto *context = reinterpret_cast<Context *>(user);
    if (context->owners)
        context->owners->SetSegmentTime(
            std::int64_t(header->ts.tv_sec) * 1000000 + std::int64_t(header->ts.tv_usec));
    if (g_peerGone
        || !context->decoder->Decode(context->linkType, bytes, header->caplen, context->text))
        return;
    SendFrame(FrameType::Text, context->text); // a text above the limit is cut to it
}

// Seconds on a clock that only goes forward.
double Now()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void Usage()
{
    Fail("usage: Core.dll --socket PATH [--pid PID] [--interface IF] [--replay FILE] | "
         "--print-filter");
}

} // namespace

int main(int argc, char *argv[])
{
    std::string socketPath, interfaceName, replayFile;
    long ownerPid = 0;
    if (argc == 2 && std::string(argv[1]) == "--print-filter") {
        std::puts(rc::detect::CaptureFilterExpression().c_str());
        return 0;
    }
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
    // See below, where the capture capabilities go.
    const bool readsRootProgram = live && ownerPid > 0 && getuid() == 0;
    if (!LimitCapabilities(!live ? std::initializer_list<cap_value_t> {}
                : readsRootProgram
                ? std::initializer_list<cap_value_t> { CAP_NET_RAW, CAP_NET_ADMIN, CAP_SYS_PTRACE }
                : std::initializer_list<cap_value_t> { CAP_NET_RAW, CAP_NET_ADMIN }))
        Fail("cannot limit the process capabilities");

    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The endpoint first: from here on, a failure reaches the program in its own frame.
    const int endpoint = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (endpoint < 0 || socketPath.size() >= sizeof address.sun_path)
        Fail("cannot open endpoint " + socketPath);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (connect(endpoint, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        Fail("cannot connect to endpoint " + socketPath + ": " + std::strerror(errno));
    g_socket = endpoint;

    char error[PCAP_ERRBUF_SIZE] = {};
    if (live) {
        if (interfaceName.empty())
            interfaceName = "any";
        g_capture = pcap_create(interfaceName.c_str(), error);
        if (!g_capture)
            Fail("cannot capture on " + interfaceName + ": " + error);
        // In immediate mode every ring slot is as large as the snapshot length, so the
        // length sets how many segments wait for the agent: 64 KiB (a loopback segment's
        // most) in 128 MiB gives 2048 slots; at 256 KiB, 8 MiB held 32 and bursts of short
        // connections dropped their SYNs, and 512 slots (32 MiB) still dropped hundreds of
        // segments in bursts of 1,000 connections on a busy machine.
        pcap_set_snaplen(g_capture, 65535);
        pcap_set_promisc(g_capture, 0);
        pcap_set_timeout(g_capture, 100);
        pcap_set_immediate_mode(g_capture, 1);
        pcap_set_buffer_size(g_capture, 128 * 1024 * 1024);
        const int status = pcap_activate(g_capture);
        if (status < 0) {
            std::string why = pcap_geterr(g_capture);
            if (status == PCAP_ERROR_PERM_DENIED)
                // Most often the file lost its capabilities (a copy, a file system that keeps
                // none): say which and how they come back, since nothing else will.
                why = "permission denied: Core.dll does not hold the capabilities cap_net_raw "
                      "and cap_net_admin (installing the package, or scripts/setup --grant in "
                      "a build, gives them; a file system without capabilities keeps none)";
            else if (status == PCAP_ERROR_NO_SUCH_DEVICE)
                why = "no such interface";
            Fail("cannot capture on " + interfaceName + ": " + why);
        }
    } else {
        g_capture = pcap_open_offline(replayFile.c_str(), error);
        if (!g_capture)
            Fail("cannot read capture " + replayFile + ": " + error);
    }
    // Reports of sockets that have ended tell a connection that closed before the agent
    // could ask about it from one that was never a local socket. Joining those groups needs
    // CAP_NET_ADMIN, so it happens before the capabilities go; without it the counts only
    // lose that distinction.
    std::unique_ptr<SocketOwners> owners;
    if (live) {
        owners = std::make_unique<SocketOwners>(getuid(), static_cast<pid_t>(ownerPid));
        std::string why;
        if (!owners->WatchEndedSockets(why))
            std::fprintf(stderr, "Core.dll: %s\n", why.c_str());
    }
    // Who sent each SYN, told as it leaves: the owner of a connection that ends before the
    // agent can ask about it. Binding the log group and adding the table need
    // CAP_NET_ADMIN. Without them capture goes on, and the counts say why connections that
    // ended early are left out.
    std::unique_ptr<SynLog> synLog;
    if (live) {
        synLog = std::make_unique<SynLog>(interfaceName);
        std::string why;
        if (!synLog->Open(why))
            std::fprintf(stderr, "Core.dll: %s\n", why.c_str());
    }
    // The capture is open: nothing privileged is needed any more. One exception: a program
    // run by root holds every capability, and the kernel lets a process read another's open
    // files only when it holds all of that process's capabilities or CAP_SYS_PTRACE. Root
    // started the agent with every capability anyway; it keeps that one alone, so that the
    // program's own connections can still be told apart. Other users' agents keep nothing.
    if (!LimitCapabilities(readsRootProgram ? std::initializer_list<cap_value_t> { CAP_SYS_PTRACE }
                                            : std::initializer_list<cap_value_t> {}))
        Fail("cannot drop the capture capabilities");

    Context context;
    context.linkType = pcap_datalink(g_capture);
    if (!rc::detect::CaptureDecoder::SupportsLinkType(context.linkType))
        Fail(std::string("unsupported link type ") + std::to_string(context.linkType));

    // Bodies stay in the kernel. A capture without the filter would cost many times more
    // and hide requests behind drops, so a filter that does not take is an error.
    bpf_program filter {};
    if (pcap_compile(g_capture, &filter, rc::detect::CaptureFilterExpression().c_str(), 1,
            PCAP_NETMASK_UNKNOWN)
        != 0)
        Fail("cannot compile the capture filter: " + std::string(pcap_geterr(g_capture)));
    const int filtered = pcap_setfilter(g_capture, &filter);
    pcap_freecode(&filter);
    if (filtered != 0)
        Fail("cannot set the capture filter: " + std::string(pcap_geterr(g_capture)));

    if (live) {
        std::string why;
        if (!owners->Open(why))
            Fail(why);
        context.owners = owners.get();
        context.synLog = synLog.get();
        if (synLog->Failed() == SynLog::Failure::None)
            owners->SetSynLog(synLog.get());
        context.decoder = std::make_unique<rc::detect::CaptureDecoder>(
            rc::detect::ConnectionTracker::Mode::Live, owners.get());
    } else {
        context.decoder = std::make_unique<rc::detect::CaptureDecoder>(
            rc::detect::ConnectionTracker::Mode::Replay);
    }

    // The first counts tell the program that the capture is open.
    SendCounts(context, live);
    constexpr double CountsInterval = 1.0; // seconds
    double countsDue = Now() + CountsInterval;
    // A quiet line must not stop the counts, nor hide that the program has gone: live, the
    // capture is read without blocking, waiting for packets at most a fifth of a second.
    int captureFd = -1;
    if (live) {
        char nonblockError[PCAP_ERRBUF_SIZE] = {};
        if (pcap_setnonblock(g_capture, 1, nonblockError) == 0)
            captureFd = pcap_get_selectable_fd(g_capture);
        if (captureFd < 0)
            pcap_setnonblock(g_capture, 0, nonblockError);
    }
    while (!g_stop && !g_peerGone) {
        if (captureFd >= 0) {
            pollfd ready { captureFd, POLLIN, 0 };
            poll(&ready, 1, 200);
        }
        if (ownerPid > 0 && kill(static_cast<pid_t>(ownerPid), 0) != 0 && errno == ESRCH)
            break;
        if (live && Now() >= countsDue) {
            SendCounts(context, live);
            countsDue = Now() + CountsInterval;
        }
        const int n = pcap_dispatch(g_capture, -1, OnFrame, reinterpret_cast<u_char *>(&context));
        if (context.owners)
            context.owners->ReadEndedSockets(); // the kernel's queue of them is bounded
        if (context.synLog)
            context.synLog->Read(); // so is the log's
        if (n == PCAP_ERROR)
            Fail("capture failed: " + std::string(pcap_geterr(g_capture)));
        if (n == 0 && !live)
            break; // end of the saved capture
    }
    SendCounts(context, live);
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
