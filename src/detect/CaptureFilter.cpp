#include "detect/CaptureFilter.h"

#include "detect/ConnectionTracker.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace rc::detect {
namespace {

// A filter compares whole 4-byte words: the first four bytes of every start of a payload
// the tracker passes on ports other than 1935.
constexpr std::size_t FilterWord = 4;

std::string Word(std::string_view start)
{
    std::uint32_t word = 0;
    for (char c : start)
        word = word << 8 | static_cast<unsigned char>(c);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", word);
    return text;
}

// "(load = w1 or load = w2 ...)"
std::string AnyStart(const std::string &load)
{
    std::string expression = "(";
    auto add = [&](std::string_view start) {
        if (expression.size() > 1)
            expression += " or ";
        expression += load + " = " + Word(start.substr(0, FilterWord));
    };
    for (std::string_view start : HttpRequestStarts)
        add(start);
    add(HttpStatusStart);
    return expression + ")";
}

} // namespace

std::string CaptureFilterExpression()
{
    // Flags and ports are tested before the payload: a load past the end of a short
    // segment rejects the packet at once, which is right for payloads but not for a SYN.
    const std::string tcpHeader4 = "((tcp[12] & 0xf0) >> 2)";
    const std::string payload4 = "(ip[2:2] - ((ip[0] & 0x0f) << 2) - " + tcpHeader4 + ")";
    const std::string ipv4 = "(ip and tcp and ((tcp[13] & 0x07) != 0"
                             " or (tcp port 1935 and "
        + payload4 + " > 0) or " + AnyStart("tcp[" + tcpHeader4 + ":4]") + "))";

    // IPv6: the same tests on TCP at a given offset (right after the fixed header, or
    // behind one extension header, whose length the filter can read).
    auto ipv6At = [](const std::string &tcp, const std::string &payloadLength) {
        const std::string tcpHeader = "((ip6[" + tcp + " + 12] & 0xf0) >> 2)";
        const std::string payload = "(" + payloadLength + " - " + tcpHeader + ")";
        return "((ip6[" + tcp + " + 13] & 0x07) != 0 or ((ip6[" + tcp + ":2] = 1935 or ip6[" + tcp
            + " + 2:2] = 1935) and " + payload + " > 0) or "
            + AnyStart("ip6[" + tcp + " + " + tcpHeader + ":4]") + ")";
    };
    const std::string ipv6 = "(ip6 and ip6[6] = 6 and " + ipv6At("40", "ip6[4:2]") + ")";
    // Behind hop-by-hop, routing or destination options (length in 8-byte units beyond
    // the first 8), or a first fragment that holds the whole segment.
    const std::string optionsEnd = "(40 + ((ip6[41] + 1) << 3))";
    const std::string ipv6Options = "(ip6 and (ip6[6] = 0 or ip6[6] = 43 or ip6[6] = 60)"
                                    " and ip6[40] = 6 and "
        + ipv6At(optionsEnd, "(ip6[4:2] - ((ip6[41] + 1) << 3))") + ")";
    const std::string ipv6Fragment
        = "(ip6 and ip6[6] = 44 and ip6[40] = 6 and (ip6[42:2] & 0xfff9) = 0"
          " and "
        + ipv6At("48", "(ip6[4:2] - 8)") + ")";
    // A longer chain of extension headers cannot be followed by a filter, which only jumps
    // forward: all of it reaches the agent, which follows the chain itself. Real traffic
    // almost never carries two of these headers, so bodies still stay in the kernel.
    const std::string ipv6Chain
        = "(ip6 and (ip6[6] = 0 or ip6[6] = 43 or ip6[6] = 60 or ip6[6] = 44)"
          " and (ip6[40] = 0 or ip6[40] = 43 or ip6[40] = 60 or ip6[40] = 44"
          " or ip6[40] = 51))";
    return ipv4 + " or " + ipv6 + " or " + ipv6Options + " or " + ipv6Fragment + " or " + ipv6Chain;
}

} // namespace rc::detect
