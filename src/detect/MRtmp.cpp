#include "detect/MRtmp.h"

#include "detect/PacketText.h"

#include <algorithm>
#include <vector>

namespace rc::detect {
namespace {

constexpr int RtmpPort = 1935;

// AMF0 type markers run from 0x00 to 0x10; 0x00 and 0x04 arrive as ".".
bool IsAmf0Marker(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x10 || c == '.';
}

std::vector<unsigned> ByteCandidates(char c)
{
    if (c == '.')
        return { 0x00, 0x04, '.' };
    return { static_cast<unsigned char>(c) };
}

} // namespace

std::string PlayPathAt(std::string_view packet, std::size_t dot)
{
    const std::size_t nameStart = dot + 18;
    if (nameStart > packet.size())
        return {};
    const std::size_t available = packet.size() - nameStart;
    const std::string_view rest = packet.substr(nameStart);
    std::vector<std::size_t> lengths;
    for (unsigned hi : ByteCandidates(packet[dot + 16]))
        for (unsigned lo : ByteCandidates(packet[dot + 17]))
            lengths.push_back(hi * 256 + lo);
    std::sort(lengths.begin(), lengths.end());
    if (lengths.size() == 1) {
        // The length is known exactly: trust it when the text holds that many characters.
        if (lengths[0] >= 1 && lengths[0] <= available)
            return std::string(rest.substr(0, lengths[0]));
        return std::string(rest);
    }
    for (std::size_t length : lengths) {
        if (length < 1 || length > available)
            continue;
        if (length == available || IsAmf0Marker(rest[length]))
            return std::string(rest.substr(0, length));
    }
    return std::string(rest);
}

bool MRtmp::ParseRtmpConnect(std::string_view packet, std::string &appName)
{
    if (PeerPortOf(packet) != RtmpPort)
        return false;
    const std::size_t p = packet.find("connect.?");
    const std::size_t q = packet.find("flashVer");
    if (p == std::string_view::npos || q == std::string_view::npos)
        return false;
    // The name runs from p + 25 up to the 2-byte key length before "flashVer".
    if (q < p + 27)
        return false;
    std::string name(packet.substr(p + 25, q - p - 27));
    if (name.empty() || name.back() != '/')
        name.push_back('/');
    appName = std::move(name);
    return true;
}

bool MRtmp::ParseRtmpPlay(std::string_view packet, std::string &playPath)
{
    if (PeerPortOf(packet) != RtmpPort)
        return false;
    const std::size_t s = packet.find(".play");
    if (s == std::string_view::npos)
        return false;
    playPath = PlayPathAt(packet, s);
    return true;
}

bool MRtmp::DetectRtmpStream(std::string_view packet, Stream &stream)
{
    stream.url.clear();
    if (PeerPortOf(packet) == RtmpPort) {
        // Both connect markers present in the wrong order (or too close): the name cannot be
        // cut, and the whole detection of this text ends without a stream.
        const std::size_t p = packet.find("connect.?");
        const std::size_t q = packet.find("flashVer");
        if (p != std::string_view::npos && q != std::string_view::npos && q < p + 27)
            return false;
    }
    std::string app;
    if (ParseRtmpConnect(packet, app)) {
        m_rtmpApps.emplace("K" + PeerAddressOf(packet), app); // the first name stays
        return false;
    }
    std::string playPath;
    if (!ParseRtmpPlay(packet, playPath) || playPath.empty())
        return false;
    const std::string address = PeerAddressOf(packet);
    auto it = m_rtmpApps.find("K" + address);
    if (it == m_rtmpApps.end() || it->second.empty())
        return false;
    stream.url = "rtmp://" + address + "/" + it->second + playPath;
    stream.playPath = std::move(playPath);
    return true;
}

} // namespace rc::detect
