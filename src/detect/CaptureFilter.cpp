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

    const std::string tcpHeader6 = "((ip6[52] & 0xf0) >> 2)";
    const std::string payload6 = "(ip6[4:2] - " + tcpHeader6 + ")";
    const std::string ipv6 = "(ip6 and ip6[6] = 6 and ((ip6[53] & 0x07) != 0"
                             " or ((ip6[40:2] = 1935 or ip6[42:2] = 1935) and "
        + payload6 + " > 0) or " + AnyStart("ip6[40 + " + tcpHeader6 + ":4]") + "))";
    // TCP behind IPv6 extension headers: its payload stands at an offset a filter cannot
    // compute, so such segments all reach the agent, which reads them like the others.
    // Real traffic almost never carries these headers, so bodies still stay in the kernel.
    const std::string ipv6Extended = "(ip6 and ip6[6] != 6 and ip6 protochain 6)";
    return ipv4 + " or " + ipv6 + " or " + ipv6Extended;
}

} // namespace rc::detect
