#include "SocketOwners.h"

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

bool SocketOwners::Find(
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
        return false;

    alignas(nlmsghdr) char answer[8192];
    for (;;) {
        const ssize_t n = recv(m_netlink, answer, sizeof answer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        int length = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(answer); NLMSG_OK(h, length);
             h = NLMSG_NEXT(h, length)) {
            if (h->nlmsg_seq != m_sequence)
                continue; // a late answer to an earlier question
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE)
                return false; // ENOENT: no such socket
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY
                || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return false;
            const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            // The exact lookup falls back to a listener on the local port; a listener
            // sends no request, and its port only happens to match.
            constexpr std::uint8_t Listening = 10; // TCP_LISTEN
            if (found->idiag_state == Listening || found->id.idiag_dport != htons(remote.port))
                return false;
            uid = found->idiag_uid;
            inode = found->idiag_inode;
            return inode != 0;
        }
    }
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
    if (m_netlink >= 0 && Find(local, remote, uid, inode)) {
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
                // the reading, it was open during it, and so is not the program's.
                uid_t again = 0;
                std::uint64_t inodeAgain = 0;
                owner = Find(local, remote, again, inodeAgain) && inodeAgain == inode
                    ? SocketOwner::ThisUser
                    : SocketOwner::NotFound;
            }
        }
    }
    m_micros += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start)
                                               .count());
    return owner;
}
