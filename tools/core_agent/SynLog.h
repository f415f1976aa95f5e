#pragma once

#include "detect/ConnectionTracker.h"

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

struct nft_ctx;

// Who sent each outgoing connection request, told by the kernel as the SYN leaves.
//
// A connection that a server closes at once is often gone before the agent can ask the
// socket diagnostics about it, and the kernel's reports of ended sockets name no owner
// (the socket's file has gone by then). The netfilter log is asked at the one moment the
// owner is certain: the agent installs a table of its own whose single rule, in the output
// hook, logs every outgoing SYN (no ACK) to a netfilter log group the agent alone listens
// to; the kernel adds the uid of the sending socket's file. The rule never drops or
// changes a packet. The log message is queued to the agent before the packet reaches the
// capture (the output hook runs before the device), so when the capture shows the SYN,
// the sender's uid is already waiting.
//
// The table carries the owner flag: the kernel removes it when the agent's netfilter
// socket closes, also when the agent is killed. A kernel without owner tables gets no
// table at all (the agent could not remove one after its capabilities are gone).
class SynLog
{
public:
    // interfaceName: the captured interface; "any" or empty for all.
    explicit SynLog(std::string interfaceName);
    ~SynLog();
    SynLog(const SynLog &) = delete;
    SynLog &operator=(const SynLog &) = delete;

    // Why the log is not available, for the counts (0: it is).
    enum class Failure : std::uint64_t {
        None = 0,
        NoNetfilterLog = 1,
        NoPermission = 2,
        NoTable = 3
    };

    // Binds a free log group and installs the table. Needs CAP_NET_ADMIN: call while the
    // capture capabilities are held. False with a reason when that is not possible.
    bool Open(std::string &error);
    Failure Failed() const { return m_failure; }

    // Takes in the messages that have arrived (cheap when there are none).
    void Read();
    // The uid of the socket that sent the SYN from local to remote, if logged recently.
    std::optional<uid_t> Sender(
        const rc::detect::TcpEndpoint &local, const rc::detect::TcpEndpoint &remote);

    // As Sender, but waits up to waitMs for the message if it has not come yet.
    std::optional<uid_t> AwaitSender(
        const rc::detect::TcpEndpoint &local, const rc::detect::TcpEndpoint &remote, int waitMs);

    std::uint64_t Logged() const { return m_logged; }
    std::uint64_t Lost() const { return m_lost; }
    std::uint16_t Group() const { return m_group; }
    const std::string &TableName() const { return m_table; }

private:
    bool Configure(std::uint16_t group, bool bind, std::string &error);

    std::string m_interface;
    std::string m_table;
    int m_netlink = -1;
    nft_ctx *m_nft = nullptr;
    std::uint16_t m_group = 0;
    std::uint32_t m_sequence = 0;
    Failure m_failure = Failure::None;

    using Pair = std::pair<rc::detect::TcpEndpoint, rc::detect::TcpEndpoint>; // (local, remote)
    struct Entry
    {
        uid_t uid;
        std::int64_t at; // monotonic microseconds
    };
    std::map<Pair, Entry> m_senders;
    std::deque<std::pair<std::int64_t, Pair>> m_order; // oldest first, for expiry
    std::uint64_t m_logged = 0;
    std::uint64_t m_lost = 0;
};
