#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rc::browser {

// The largest message the host takes from the browser. The extension's messages are a few
// KiB; a longer one is skipped unread (its bytes are drained, never held), and the messages
// after it are read as usual.
inline constexpr std::uint32_t MaxMessageBytes = 1024 * 1024;

// Incremental reader of the browser's native-messaging stream: each message is a 4-byte
// length in this machine's byte order, then that many bytes of JSON. Feed bytes as they
// come, take messages out in order. Holds at most one partial message.
class NativeMessageReader
{
public:
    struct Item
    {
        bool oversized = false; // announced more than MaxMessageBytes; body left empty
        std::uint32_t length = 0; // the announced length
        std::string body;
    };

    void Feed(const char *data, std::size_t size);
    // The next message (or oversize notice); false when none is complete yet.
    bool Next(Item &item);
    // Bytes of an oversized message still to be thrown away.
    std::uint64_t Skipping() const { return m_skip; }

private:
    std::string m_buffer;
    std::size_t m_at = 0;
    std::uint64_t m_skip = 0;
};

} // namespace rc::browser
