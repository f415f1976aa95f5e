#include "detect/PacketText.h"

#include <cstdio>

namespace rc::detect {

std::string TrimBlanks(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string LowerAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

int PeerPortOf(std::string_view packet)
{
    const std::string field = TrimBlanks(packet.substr(0, 5));
    if (field.empty())
        return -1;
    int value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string PeerAddressOf(std::string_view packet)
{
    if (packet.size() <= 5)
        return {};
    return TrimBlanks(packet.substr(5, 15));
}

std::int32_t SocketHandleOf(std::string_view packet)
{
    static constexpr std::string_view marker = "socketHandle:";
    const std::size_t p = packet.find(marker);
    if (p == std::string_view::npos || p + marker.size() + 1 > packet.size())
        return 0;
    const std::string_view field = packet.substr(p + marker.size() + 1, 10);
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) {
        negative = field[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = value * 10 + (field[i] - '0'); // at most 10 digits: fits easily
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return 0;
    return static_cast<std::int32_t>(value);
}

std::string MakePacketText(int peerPort, std::string_view peerAddress, std::uint64_t connectionId,
                           std::string_view payload)
{
    char head[64];
    const std::string address(peerAddress.substr(0, 15));
    const int n = std::snprintf(head, sizeof head, "%5d%-15ssocketHandle: %llu|", peerPort, address.c_str(),
                                static_cast<unsigned long long>(connectionId));
    std::string text;
    text.reserve(static_cast<std::size_t>(n) + payload.size());
    text.append(head, static_cast<std::size_t>(n));
    for (char c : payload)
        text.push_back(c == '\0' || c == '\x04' ? '.' : c);
    return text;
}

} // namespace rc::detect
