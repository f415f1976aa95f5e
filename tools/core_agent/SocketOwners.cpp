#include "SocketOwners.h"
#include "NetlinkDrain.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using rc::detect::SocketOwner;
using rc::detect::TcpEndpoint;

namespace {

// The parent of PID from /proc/PID/stat (the field after the parenthesised name); 0 if gone.
pid_t ParentOf(const char *pid)
{
    std::ifstream stat(std::string("/proc/") + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size())
        return 0;
    return static_cast<pid_t>(std::strtol(line.c_str() + close + 4, nullptr, 10));
}

// Without /proc/PID/task/TID/children (a kernel built without it): every process's parent.
void CollectTreeByParents(pid_t root, std::vector<pid_t> &tree)
{
    std::vector<std::pair<pid_t, pid_t>> parents; // (pid, parent)
    if (DIR *proc = opendir("/proc")) {
        while (const dirent *entry = readdir(proc)) {
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
                parents.emplace_back(
                    static_cast<pid_t>(std::atol(entry->d_name)), ParentOf(entry->d_name));
        }
        closedir(proc);
    }
    tree.push_back(root);
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto &[pid, parent] : parents) {
            if (parent == tree[i])
                tree.push_back(pid);
        }
    }
}

// The program and every descendant, through /proc/PID/task/TID/children.
void CollectTree(pid_t pid, std::vector<pid_t> &tree, int depth = 0)
{
    tree.push_back(pid);
    if (depth > 64)
        return;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return;
    while (const dirent *task = readdir(dir)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream children(tasks + "/" + task->d_name + "/children");
        long child = 0;
        while (children >> child) {
            if (child > 0)
                CollectTree(static_cast<pid_t>(child), tree, depth + 1);
        }
    }
    closedir(dir);
}

// Adds the inode of every socket PID holds open.
void CollectSockets(pid_t pid, std::unordered_set<std::uint64_t> &inodes)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    static constexpr char Prefix[] = "socket:[";
    char target[64];
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
        if (n <= static_cast<ssize_t>(sizeof Prefix - 1)
            || std::memcmp(target, Prefix, sizeof Prefix - 1) != 0)
            continue;
        target[n] = '\0';
        inodes.insert(std::strtoull(target + sizeof Prefix - 1, nullptr, 10));
    }
    closedir(dir);
}

bool IsLoopback(const TcpEndpoint &endpoint)
{
    static constexpr std::uint8_t V6Loopback[16]
        = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    return endpoint.v6 ? std::memcmp(endpoint.address.data(), V6Loopback, 16) == 0
                       : endpoint.address[0] == 127;
}

std::int64_t WallMicros()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

SocketOwners::SocketOwners(uid_t user, pid_t program)
    : m_user(user)
    , m_program(program)
{
}

SocketOwners::~SocketOwners()
{
    if (m_netlink >= 0)
        close(m_netlink);
    if (m_destroyed >= 0)
        close(m_destroyed);
}

bool SocketOwners::Open(std::string &error)
{
    m_netlink = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (m_netlink < 0) {
        error = std::string("cannot open the socket diagnostics: ") + std::strerror(errno);
        return false;
    }
    timeval timeout { 1, 0 }; // the kernel answers at once; never hang the capture on it
    setsockopt(m_netlink, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (m_program > 0) {
        const std::string self = "/proc/" + std::to_string(m_program);
        // Without the program's open files its own traffic cannot be told apart: refuse
        // to capture rather than offer it.
        DIR *fds = opendir((self + "/fd").c_str());
        if (!fds) {
            error = "cannot read the open files of the program (" + self
                + "/fd: " + std::strerror(errno) + ")";
            return false;
        }
        closedir(fds);
        m_childLists
            = access((self + "/task/" + std::to_string(m_program) + "/children").c_str(), R_OK)
            == 0;
    }
    return true;
}

SocketOwners::Found SocketOwners::Find(
    const TcpEndpoint &local, const TcpEndpoint &remote, uid_t &uid, std::uint64_t &inode)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST; // an exact lookup, not a dump
    message.header.nlmsg_seq = ++m_sequence;
    message.request.sdiag_family = local.v6 ? AF_INET6 : AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = htons(local.port);
    message.request.id.idiag_dport = htons(remote.port);
    std::memcpy(message.request.id.idiag_src, local.address.data(), local.v6 ? 16 : 4);
    std::memcpy(message.request.id.idiag_dst, remote.address.data(), remote.v6 ? 16 : 4);
    message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(m_netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
            sizeof kernel)
        < 0)
        return Found::Missing;

    alignas(nlmsghdr) char answer[8192];
    for (;;) {
        const ssize_t n = recv(m_netlink, answer, sizeof answer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Found::Missing;
        int length = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(answer); NLMSG_OK(h, length);
             h = NLMSG_NEXT(h, length)) {
            if (h->nlmsg_seq != m_sequence)
                continue; // a late answer to an earlier question
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE)
                return Found::Missing; // ENOENT: no such socket
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY
                || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return Found::Missing;
            const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            // The exact lookup falls back to a listener on the local port; a listener
            // sends no request, and its port only happens to match.
            constexpr std::uint8_t Listening = 10; // TCP_LISTEN
            if (found->idiag_state == Listening || found->id.idiag_dport != htons(remote.port))
                return Found::Missing;
            uid = found->idiag_uid;
            inode = found->idiag_inode;
            // Without its file the kernel reports uid 0 for any owner: not an answer.
            return inode != 0 ? Found::Live : Found::Closed;
        }
    }
}

bool SocketOwners::WatchEndedSockets(std::string &error)
{
    m_destroyed = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
    if (m_destroyed < 0) {
        error = std::string("cannot open the socket diagnostics: ") + std::strerror(errno);
        return false;
    }
    // Room for bursts of short connections between two readings (a report takes about
    // 400 bytes); setting more than the system limit needs CAP_NET_ADMIN, held here.
    const int room = 8 * 1024 * 1024;
    if (setsockopt(m_destroyed, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        setsockopt(m_destroyed, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_nl groups {};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups
        = (1U << (SKNLGRP_INET_TCP_DESTROY - 1)) | (1U << (SKNLGRP_INET6_TCP_DESTROY - 1));
    if (bind(m_destroyed, reinterpret_cast<sockaddr *>(&groups), sizeof groups) != 0) {
        error = std::string("cannot watch sockets end: ") + std::strerror(errno);
        close(m_destroyed);
        m_destroyed = -1;
        return false;
    }
    return true;
}

void SocketOwners::ReadEndedSockets()
{
    if (m_destroyed < 0)
        return;
    // A report is kept this long: a connection is asked about at most this late.
    constexpr std::int64_t KeepMicros = 10 * 1000000;
    constexpr std::size_t MaxKept = 65536;
    const std::int64_t now = rc::agent::MonotonicMicros();
    rc::agent::DrainNetlink(m_destroyed, m_endedLost, [&](const nlmsghdr &h) {
        if (h.nlmsg_type != SOCK_DIAG_BY_FAMILY
            || h.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return;
        // The report names the socket's 4-tuple, its state and its TCP statistics.
        // Its uid and inode read 0 whatever the owner was: a socket is destroyed only
        // after its file has gone. So a report tells that a local socket existed and
        // has ended, never whose it was.
        const auto *ended = static_cast<const inet_diag_msg *>(NLMSG_DATA(&h));
        Pair key;
        const bool v6 = ended->idiag_family == AF_INET6;
        key.first.v6 = key.second.v6 = v6;
        std::memcpy(key.first.address.data(), ended->id.idiag_src, v6 ? 16 : 4);
        std::memcpy(key.second.address.data(), ended->id.idiag_dst, v6 ? 16 : 4);
        key.first.port = ntohs(ended->id.idiag_sport);
        key.second.port = ntohs(ended->id.idiag_dport);
        ++m_endedSeen;
        m_ended[key] = now;
        m_endedOrder.emplace_back(now, key);
        if (m_missed.erase(key) > 0)
            ++m_endedAfterMiss;
    });
    auto expire = [&](std::map<Pair, std::int64_t> &kept,
                      std::deque<std::pair<std::int64_t, Pair>> &order) {
        while (
            !order.empty() && (now - order.front().first > KeepMicros || order.size() > MaxKept)) {
            const auto &[at, key] = order.front();
            const auto it = kept.find(key);
            if (it != kept.end() && it->second == at)
                kept.erase(it);
            order.pop_front();
        }
    };
    expire(m_ended, m_endedOrder);
    expire(m_missed, m_missedOrder);
}

bool SocketOwners::EndedRecently(const TcpEndpoint &local, const TcpEndpoint &remote) const
{
    return m_ended.contains(Pair(local, remote));
}

bool SocketOwners::ReadingCovers() const
{
    // A socket is opened before its first segment is sent. So a socket of the program's
    // that is open when it is looked up was open during a reading that began after the
    // segment's capture and before the lookup, and that reading lists it. Readings older
    // than a second are not used, so a clock set back cannot make an old one look new.
    constexpr std::int64_t MaxAge = 1000000; // microseconds
    const std::int64_t now = WallMicros();
    return m_program <= 0
        || (m_readAt > m_segmentTime && m_readAt <= now && now - m_readAt < MaxAge);
}

void SocketOwners::ReadProgramSockets()
{
    m_readAt = WallMicros();
    m_programSockets.clear();
    std::vector<pid_t> tree;
    if (m_childLists)
        CollectTree(m_program, tree);
    else
        CollectTreeByParents(m_program, tree);
    const pid_t self = getpid(); // the agent holds no TCP socket of its own
    for (pid_t pid : tree) {
        if (pid != self)
            CollectSockets(pid, m_programSockets);
    }
}

SocketOwner SocketOwners::Owner(const TcpEndpoint &local, const TcpEndpoint &remote)
{
    const auto start = std::chrono::steady_clock::now();
    uid_t uid = 0;
    std::uint64_t inode = 0;
    SocketOwner owner = SocketOwner::NotFound;
    const Found found = m_netlink >= 0 ? Find(local, remote, uid, inode) : Found::Missing;
    std::optional<uid_t> sender;
    if (found != Found::Live && m_synLog) {
        // The log message is queued before the capture sees the SYN; a busy machine may
        // still hand it over a moment later. Wait for it only when the socket was surely a
        // local one (a socket that has closed, or a loopback client): an incoming
        // connection from another host has no logged SYN and must not hold up the capture.
        ReadEndedSockets();
        const bool surelyLocal
            = found == Found::Closed || EndedRecently(local, remote) || IsLoopback(local);
        sender = m_synLog->AwaitSender(local, remote, surelyLocal ? 20 : 0);
    }
    if (sender) {
        // The socket has ended (or lost its file), but its SYN was logged with the uid of
        // the socket's file as it was sent. The uid rule holds as for a live socket; which
        // process it was is not known, so the program's own requests are left out by the
        // program itself, which drops captured requests for addresses it is fetching.
        owner = *sender == m_user ? SocketOwner::SentByThisUser : SocketOwner::Excluded;
    } else if (found == Found::Closed) {
        owner = SocketOwner::Ended;
    } else if (found == Found::Missing) {
        ReadEndedSockets();
        owner = EndedRecently(local, remote) ? SocketOwner::Ended : SocketOwner::NotFound;
        if (owner == SocketOwner::NotFound && m_destroyed >= 0) {
            const std::int64_t now = rc::agent::MonotonicMicros();
            m_missed[Pair(local, remote)] = now;
            m_missedOrder.emplace_back(now, Pair(local, remote));
        }
    } else {
        if (uid != m_user) {
            owner = SocketOwner::Excluded;
        } else if (ReadingCovers()) {
            owner
                = m_programSockets.contains(inode) ? SocketOwner::Excluded : SocketOwner::ThisUser;
        } else {
            ReadProgramSockets();
            if (m_programSockets.contains(inode)) {
                owner = SocketOwner::Excluded;
            } else {
                // The program may have closed the socket between the lookup and the reading
                // (a probe hangs up at the headers). Still open under the same inode after
                // the reading, it was open during it, and so is not the program's. Gone by
                // then, it was this user's (the uid was read while it lived), and whether
                // the program's is left to the program, as for a socket found ended.
                uid_t again = 0;
                std::uint64_t inodeAgain = 0;
                owner = Find(local, remote, again, inodeAgain) == Found::Live && inodeAgain == inode
                    ? SocketOwner::ThisUser
                    : SocketOwner::SentByThisUser;
            }
        }
    }
    m_micros += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start)
                                               .count());
    return owner;
}
