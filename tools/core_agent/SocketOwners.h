#pragma once

#include "SynLog.h"
#include "detect/ConnectionTracker.h"

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>

// Who owns a local TCP socket: the kernel's socket diagnostics (NETLINK_SOCK_DIAG, an exact
// lookup of the 4-tuple, as `ss` makes it) give its uid and inode; an inode held open by
// the program (--pid) or one of its descendants marks the program's own traffic. Neither
// needs a privilege: socket diagnostics of TCP are open to everyone, and /proc/PID/fd of
// the same user's processes is readable once the capture capabilities are gone.
class SocketOwners final : public rc::detect::OwnerLookup
{
public:
    // user: whose sockets count; program: the process whose tree is left out (0: none).
    SocketOwners(uid_t user, pid_t program);
    ~SocketOwners() override;
    SocketOwners(const SocketOwners &) = delete;
    SocketOwners &operator=(const SocketOwners &) = delete;

    // Opens the diagnostics socket; false with a reason when that is not possible.
    bool Open(std::string &error);

    // Subscribes to the kernel's reports of TCP sockets as they are destroyed. Joining
    // those groups needs CAP_NET_ADMIN: call it while the capture capabilities are held.
    // False with a reason when the kernel refuses.
    bool WatchEndedSockets(std::string &error);
    // Takes in the reports that have arrived; call often enough that the kernel's queue
    // does not overflow (a lost report only makes a miss read "no local socket").
    void ReadEndedSockets();
    std::uint64_t EndedSeen() const { return m_endedSeen; }
    // Connections answered NotFound whose socket's end was reported only afterwards: the
    // kernel sends these reports from a work queue, which a busy machine runs late.
    std::uint64_t EndedAfterMiss() const { return m_endedAfterMiss; }
    std::uint64_t EndedLost() const { return m_endedLost; }

    // When the segment that leads to the next question was captured (wall clock, as the
    // capture stamps it). The program's open sockets, once read, answer every question
    // about a segment captured before the reading began.
    void SetSegmentTime(std::int64_t microsSinceEpoch) { m_segmentTime = microsSinceEpoch; }

    rc::detect::SocketOwner Owner(
        const rc::detect::TcpEndpoint &local, const rc::detect::TcpEndpoint &remote) override;

    // The senders of outgoing SYNs (may be null): a connection whose socket has ended
    // before it was asked about takes its owner's uid from there.
    void SetSynLog(SynLog *log) { m_synLog = log; }

    // Time spent answering, in microseconds.
    std::uint64_t Micros() const { return m_micros; }

private:
    enum class Found { Live, Closed, Missing };
    // Live with uid and inode; Closed for a socket its owner has closed (orphaned, or in
    // TIME-WAIT), which names no owner any more; Missing when there is no such socket.
    Found Find(const rc::detect::TcpEndpoint &local, const rc::detect::TcpEndpoint &remote,
        uid_t &uid, std::uint64_t &inode);
    bool EndedRecently(
        const rc::detect::TcpEndpoint &local, const rc::detect::TcpEndpoint &remote) const;
    // Whether the last reading of the program's sockets answers for the current segment.
    bool ReadingCovers() const;
    // Reads the socket inodes held open by the program and its descendants.
    void ReadProgramSockets();

    uid_t m_user;
    pid_t m_program;
    int m_netlink = -1;
    SynLog *m_synLog = nullptr;
    bool m_childLists = true; // /proc/PID/task/TID/children exists
    std::uint32_t m_sequence = 0;
    std::uint64_t m_micros = 0;
    std::int64_t m_segmentTime = 0;
    std::int64_t m_readAt = -1; // when the last reading of the program's sockets began
    std::unordered_set<std::uint64_t> m_programSockets;

    using Pair = std::pair<rc::detect::TcpEndpoint, rc::detect::TcpEndpoint>; // (local, remote)
    int m_destroyed = -1; // subscribed to the socket-destroy groups
    std::map<Pair, std::int64_t> m_ended; // when each report was read (monotonic us)
    std::deque<std::pair<std::int64_t, Pair>> m_endedOrder; // oldest first, for expiry
    std::map<Pair, std::int64_t> m_missed; // answered NotFound, when (monotonic us)
    std::deque<std::pair<std::int64_t, Pair>> m_missedOrder;
    std::uint64_t m_endedAfterMiss = 0;
    std::uint64_t m_endedSeen = 0;
    std::uint64_t m_endedLost = 0;
};
