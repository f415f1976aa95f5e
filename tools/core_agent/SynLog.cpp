#include "SynLog.h"
#include "NetlinkDrain.h"

#include <arpa/inet.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_log.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <nftables/libnftables.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

using rc::detect::TcpEndpoint;

namespace {

void AddAttribute(std::string &message, std::uint16_t type, const void *data, std::size_t length)
{
    nlattr attribute {};
    attribute.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + length);
    attribute.nla_type = type;
    message.append(reinterpret_cast<const char *>(&attribute), NLA_HDRLEN);
    message.append(static_cast<const char *>(data), length);
    message.append(NLA_ALIGN(length) - length, '\0');
}

// The TCP 4-tuple of an IPv4 or IPv6 packet that starts at `packet` (sender first).
bool ReadTuple(const std::uint8_t *packet, std::size_t length, TcpEndpoint &from, TcpEndpoint &to)
{
    if (length < 1)
        return false;
    std::size_t at = 0;
    if ((packet[0] >> 4) == 4) {
        const std::size_t header = std::size_t(packet[0] & 0x0f) * 4;
        if (length < 20 || header < 20 || packet[9] != IPPROTO_TCP)
            return false;
        from.v6 = to.v6 = false;
        std::memcpy(from.address.data(), packet + 12, 4);
        std::memcpy(to.address.data(), packet + 16, 4);
        at = header;
    } else if ((packet[0] >> 4) == 6) {
        if (length < 40)
            return false;
        from.v6 = to.v6 = true;
        std::memcpy(from.address.data(), packet + 8, 16);
        std::memcpy(to.address.data(), packet + 24, 16);
        std::uint8_t next = packet[6];
        at = 40;
        // The rule matched TCP behind any extension headers; walk the usual ones.
        for (int hops = 0; next != IPPROTO_TCP; ++hops) {
            if (hops > 8 || at + 8 > length)
                return false;
            if (next == IPPROTO_HOPOPTS || next == IPPROTO_ROUTING || next == IPPROTO_DSTOPTS) {
                next = packet[at];
                at += (std::size_t(packet[at + 1]) + 1) * 8;
            } else if (next == IPPROTO_AH) {
                next = packet[at];
                at += (std::size_t(packet[at + 1]) + 2) * 4;
            } else {
                return false; // a fragment or an unknown header: no SYN of ours to read
            }
        }
    } else {
        return false;
    }
    if (at + 4 > length)
        return false;
    from.port = static_cast<std::uint16_t>(packet[at] << 8 | packet[at + 1]);
    to.port = static_cast<std::uint16_t>(packet[at + 2] << 8 | packet[at + 3]);
    return true;
}

} // namespace

SynLog::SynLog(std::string interfaceName)
    : m_interface(std::move(interfaceName))
{
    if (m_interface == "any")
        m_interface.clear();
    // Several agents may run at once (other users, other sessions): each names its own.
    m_table = "reelcatch_agent_" + std::to_string(getuid()) + "_" + std::to_string(getpid());
}

SynLog::~SynLog()
{
    if (m_nft)
        nft_ctx_free(m_nft); // closes the socket that owns the table: the kernel removes it
    if (m_netlink >= 0)
        close(m_netlink);
}

bool SynLog::Configure(std::uint16_t group, bool bind, std::string &error)
{
    std::string message(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg)), '\0');
    if (bind) {
        nfulnl_msg_config_cmd command { NFULNL_CFG_CMD_BIND };
        AddAttribute(message, NFULA_CFG_CMD, &command, sizeof command);
        // The headers are enough: IPv6 with a few extension headers and the TCP ports.
        nfulnl_msg_config_mode mode {};
        mode.copy_range = htonl(128);
        mode.copy_mode = NFULNL_COPY_PACKET;
        AddAttribute(message, NFULA_CFG_MODE, &mode, sizeof mode);
        // Every message is sent as it is made, never held for a batch: it must be waiting
        // before the capture shows the packet.
        const std::uint32_t one = htonl(1);
        AddAttribute(message, NFULA_CFG_QTHRESH, &one, sizeof one);
        AddAttribute(message, NFULA_CFG_TIMEOUT, &one, sizeof one);
    }
    auto *header = reinterpret_cast<nlmsghdr *>(message.data());
    header->nlmsg_len = static_cast<std::uint32_t>(message.size());
    header->nlmsg_type = (NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_CONFIG;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    header->nlmsg_seq = ++m_sequence;
    auto *generic = reinterpret_cast<nfgenmsg *>(message.data() + NLMSG_HDRLEN);
    generic->nfgen_family = AF_UNSPEC;
    generic->version = NFNETLINK_V0;
    generic->res_id = htons(group);
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(m_netlink, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&kernel),
            sizeof kernel)
        < 0) {
        error = std::strerror(errno);
        return false;
    }
    alignas(nlmsghdr) char answer[4096];
    for (;;) {
        const ssize_t n = recv(m_netlink, answer, sizeof answer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "no answer";
            return false;
        }
        int length = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(answer); NLMSG_OK(h, length);
             h = NLMSG_NEXT(h, length)) {
            if (h->nlmsg_seq != m_sequence || h->nlmsg_type != NLMSG_ERROR)
                continue;
            const int code = -static_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
            if (code != 0) {
                errno = code;
                error = std::strerror(code);
                return false;
            }
            return true;
        }
    }
}

bool SynLog::Open(std::string &error)
{
    m_netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
    if (m_netlink < 0) {
        m_failure = Failure::NoNetfilterLog;
        error = std::string("cannot open the netfilter log: ") + std::strerror(errno);
        return false;
    }
    timeval timeout { 1, 0 }; // the kernel answers at once; never hang the capture on it
    setsockopt(m_netlink, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Room for bursts of connections between two readings (a message takes about 250
    // bytes); more than the system limit needs CAP_NET_ADMIN, held here.
    const int room = 8 * 1024 * 1024;
    if (setsockopt(m_netlink, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        setsockopt(m_netlink, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_nl self {};
    self.nl_family = AF_NETLINK;
    if (bind(m_netlink, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0) {
        m_failure = Failure::NoNetfilterLog;
        error = std::string("cannot open the netfilter log: ") + std::strerror(errno);
        return false;
    }

    // A group another listener holds answers EBUSY: take the next. The start depends on
    // the process id so that agents started together rarely try the same ones.
    std::string why;
    const std::uint16_t first = static_cast<std::uint16_t>(20000 + getpid() % 40000);
    for (std::uint16_t tries = 0; tries < 256 && m_group == 0; ++tries) {
        const std::uint16_t group = static_cast<std::uint16_t>(first + tries);
        if (Configure(group, true, why))
            m_group = group;
        else if (errno != EBUSY)
            break;
    }
    if (m_group == 0) {
        m_failure = errno == EPERM ? Failure::NoPermission : Failure::NoNetfilterLog;
        error = "cannot listen to the netfilter log: " + why;
        return false;
    }

    m_nft = nft_ctx_new(NFT_CTX_DEFAULT);
    if (!m_nft) {
        m_failure = Failure::NoTable;
        error = "cannot open nftables";
        return false;
    }
    nft_ctx_buffer_output(m_nft);
    nft_ctx_buffer_error(m_nft);
    // Interface names are the kernel's (no quotes, no blanks); a name outside that set is
    // not put into the rule text.
    std::string match;
    if (!m_interface.empty()) {
        for (char c : m_interface) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'
                    || c == '@' || c == ':')) {
                m_failure = Failure::NoTable;
                error = "cannot log connections on interface " + m_interface;
                return false;
            }
        }
        match = "oifname \"" + m_interface + "\" ";
    }
    const std::string rules = "table inet " + m_table
        + " {\n"
          " flags owner\n"
          " chain syn {\n"
          "  type filter hook output priority 0; policy accept;\n"
          "  "
        + match + "tcp flags & (syn | ack) == syn log group " + std::to_string(m_group)
        + " snaplen 128 queue-threshold 1\n"
          " }\n"
          "}\n";
    if (nft_run_cmd_from_buffer(m_nft, rules.c_str()) != 0) {
        std::string why = nft_ctx_get_error_buffer(m_nft);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        m_failure = why.find("Operation not permitted") != std::string::npos ? Failure::NoPermission
                                                                             : Failure::NoTable;
        error = "cannot add the table that logs connection requests: " + why;
        nft_ctx_free(m_nft);
        m_nft = nullptr;
        return false;
    }
    return true;
}

void SynLog::Read()
{
    if (m_netlink < 0 || m_group == 0)
        return;
    // A sender is kept this long: a connection is asked about at most this late.
    constexpr std::int64_t KeepMicros = 10 * 1000000;
    constexpr std::size_t MaxKept = 65536;
    const std::int64_t now = rc::agent::MonotonicMicros();
    rc::agent::DrainNetlink(m_netlink, m_lost, [&](const nlmsghdr &h) {
        if (h.nlmsg_type != ((NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_PACKET)
            || h.nlmsg_len < NLMSG_LENGTH(sizeof(nfgenmsg)))
            return;
        const auto *data = static_cast<const std::uint8_t *>(NLMSG_DATA(&h));
        std::size_t at = NLMSG_ALIGN(sizeof(nfgenmsg));
        const std::size_t end = h.nlmsg_len - NLMSG_HDRLEN;
        const std::uint8_t *payload = nullptr;
        std::size_t payloadLength = 0;
        std::optional<uid_t> uid;
        while (at + NLA_HDRLEN <= end) {
            nlattr attribute;
            std::memcpy(&attribute, data + at, sizeof attribute);
            if (attribute.nla_len < NLA_HDRLEN || at + attribute.nla_len > end)
                break;
            const std::uint8_t *value = data + at + NLA_HDRLEN;
            const std::size_t size = attribute.nla_len - NLA_HDRLEN;
            const int type = attribute.nla_type & NLA_TYPE_MASK;
            if (type == NFULA_PAYLOAD) {
                payload = value;
                payloadLength = size;
            } else if (type == NFULA_UID && size >= 4) {
                std::uint32_t raw;
                std::memcpy(&raw, value, 4);
                uid = ntohl(raw);
            }
            at += NLA_ALIGN(attribute.nla_len);
        }
        Pair key;
        // Without a uid the socket had no file (a kernel-made connection): no user's.
        if (!payload || !uid || !ReadTuple(payload, payloadLength, key.first, key.second))
            return;
        ++m_logged;
        m_senders[key] = Entry { *uid, now };
        m_order.emplace_back(now, key);
    });
    while (!m_order.empty()
        && (now - m_order.front().first > KeepMicros || m_order.size() > MaxKept)) {
        const auto &[at, key] = m_order.front();
        const auto it = m_senders.find(key);
        if (it != m_senders.end() && it->second.at == at)
            m_senders.erase(it);
        m_order.pop_front();
    }
}

std::optional<uid_t> SynLog::Sender(const TcpEndpoint &local, const TcpEndpoint &remote)
{
    const auto it = m_senders.find(Pair(local, remote));
    if (it == m_senders.end())
        return std::nullopt;
    return it->second.uid;
}

std::optional<uid_t> SynLog::AwaitSender(
    const TcpEndpoint &local, const TcpEndpoint &remote, int waitMs)
{
    Read();
    std::optional<uid_t> uid = Sender(local, remote);
    const std::int64_t deadline = rc::agent::MonotonicMicros() + std::int64_t(waitMs) * 1000;
    while (!uid && m_netlink >= 0 && m_group != 0) {
        const std::int64_t left = deadline - rc::agent::MonotonicMicros();
        if (left <= 0)
            break;
        pollfd ready { m_netlink, POLLIN, 0 };
        if (poll(&ready, 1, static_cast<int>((left + 999) / 1000)) <= 0)
            break;
        Read();
        uid = Sender(local, remote);
    }
    return uid;
}
