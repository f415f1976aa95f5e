/*
 * Reads and writes the fixed-column packet text. MakePacketText lays out a 5-character port, a
 * 15-character address, the handle marker with a decimal id, a '|' and the payload. PeerPortOf,
 * PeerAddressOf and SocketHandleOf read those same columns back. CapturedUrl is separate: it
 * escapes a captured URL's control and high bytes.
 */
#include "detect/PacketText.h"

namespace rc::detect {

std::string CapturedUrl(std::string_view raw)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x00-0x1F and 0x7F-0xFF are escaped from their high and low nibbles, so 0xE9
        // becomes "%E9"; '%' itself is copied as it is.
        if (byte < 0x20 || byte >= 0x7F) {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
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
        // Any character other than a digit, including a sign, makes the field no number.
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
    // The marker must be followed by at least the separator character, which is skipped unread;
    // this matches the space MakePacketText writes after the colon.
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
    // Ten digits always fit the 64-bit value, so 9999999999 is read and then rejected here as 0.
    // Because MakePacketText writes a 64-bit id, ids above INT32_MAX read back as 0.
    if (value > INT32_MAX || value < INT32_MIN)
        return 0;
    return static_cast<std::int32_t>(value);
}

std::string MakePacketText(int peerPort, std::string_view peerAddress, std::uint64_t connectionId,
    std::string_view payload)
{
    static constexpr std::string_view marker = "socketHandle: ";
    char digits[24];
    std::string text;
    text.reserve(20 + marker.size() + 21 + payload.size());
    // Port right-aligned in 5 characters, address left-aligned in 15.
    int n = 0;
    // The n == 0 test writes at least one digit, so port 0 gives "0". Digits come out least
    // significant first and are copied back in reverse, so port 80 becomes "   80". A negative
    // port is written as 0.
    for (unsigned port = peerPort < 0 ? 0u : static_cast<unsigned>(peerPort); n == 0 || port != 0;
         port /= 10)
        digits[n++] = static_cast<char>('0' + port % 10);
    if (n < 5)
        text.append(static_cast<std::size_t>(5 - n), ' ');
    while (n > 0)
        text.push_back(digits[--n]);
    const std::string_view address = peerAddress.substr(0, 15);
    text.append(address);
    text.append(15 - address.size(), ' ');
    text.append(marker);
    // n is back to 0 after the port digits were copied out. A 64-bit id has at most 20 digits,
    // which fits the 24-character buffer and the 21 characters reserved for id and '|'.
    for (std::uint64_t id = connectionId; n == 0 || id != 0; id /= 10)
        digits[n++] = static_cast<char>('0' + id % 10);
    while (n > 0)
        text.push_back(digits[--n]);
    text.push_back('|');
    const std::size_t start = text.size();
    text.append(payload);
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] == '\0' || text[i] == '\x04')
            text[i] = '.';
    }
    return text;
}

} // namespace rc::detect
