#pragma once

// What the agent's two netlink readers (socket ends, connection-request log) share.

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace rc::agent {

inline std::int64_t MonotonicMicros()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Reads every datagram waiting on the netlink socket fd without blocking and calls
// visit(const nlmsghdr &) for each message in it. A queue that overflowed (ENOBUFS) counts
// in lost; the messages after it still come, so reading goes on.
template <class Visit> void DrainNetlink(int fd, std::uint64_t &lost, Visit &&visit)
{
    alignas(nlmsghdr) char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS) {
            ++lost;
            continue;
        }
        if (n <= 0)
            return;
        int length = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, length);
             h = NLMSG_NEXT(h, length))
            visit(*h);
    }
}

} // namespace rc::agent
