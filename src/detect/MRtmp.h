#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace rc::detect {

// Recognises RTMP streams on port 1935 from the AMF0 text of a player's commands: a
// "connect" names the server application (remembered per server address, first one
// stays), a later "play" to the same address names the stream.
class MRtmp
{
public:
    struct Stream
    {
        std::string url; // rtmp://address/app/playpath
        std::string playPath; // the stream name as the player sent it
    };

    // Application name (ending in "/") of a connect text on port 1935.
    static bool ParseRtmpConnect(std::string_view packet, std::string &appName);
    // Stream name of a play text on port 1935 (see PlayPathAt).
    static bool ParseRtmpPlay(std::string_view packet, std::string &playPath);

    // Feeds one packet text. A connect is remembered (never a stream by itself); a play to
    // an address with a remembered application yields the stream.
    bool DetectRtmpStream(std::string_view packet, Stream &stream);

private:
    std::unordered_map<std::string, std::string> m_rtmpApps; // "K" + address -> "app/"
};

// The play path of a play command whose "." of ".play" stands at index dot: the AMF0
// string whose 2-byte length stands before it. A length byte that reads "." may have
// been 0x00, 0x04 or "." itself; then the smallest candidate length whose next character
// is an AMF0 marker (or the end of the text) is taken. When no candidate fits, the rest
// of the text is taken.
std::string PlayPathAt(std::string_view packet, std::size_t dot);

} // namespace rc::detect
