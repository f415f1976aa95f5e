#include "NativeMessageReader.h"

#include <cstring>

namespace rc::browser {

void NativeMessageReader::Feed(const char *data, std::size_t size)
{
    // Only bytes that can still be part of a message are kept.
    if (m_at > 0 && m_at == m_buffer.size()) {
        m_buffer.clear();
        m_at = 0;
    }
    m_buffer.append(data, size);
}

bool NativeMessageReader::Next(Item &item)
{
    for (;;) {
        const std::size_t available = m_buffer.size() - m_at;
        if (m_skip > 0) {
            const std::size_t dropped
                = available < m_skip ? available : static_cast<std::size_t>(m_skip);
            m_at += dropped;
            m_skip -= dropped;
            if (m_skip > 0) {
                m_buffer.clear();
                m_at = 0;
                return false;
            }
            continue;
        }
        if (available < sizeof(std::uint32_t))
            break;
        std::uint32_t length = 0;
        std::memcpy(&length, m_buffer.data() + m_at, sizeof length);
        if (length > MaxMessageBytes) {
            m_at += sizeof length;
            m_skip = length;
            item = Item { true, length, {} };
            return true;
        }
        if (available - sizeof length < length)
            break;
        item = Item { false, length, m_buffer.substr(m_at + sizeof length, length) };
        m_at += sizeof length + length;
        return true;
    }
    // Keep the partial message at the front, so the buffer never grows past one message.
    if (m_at > 0) {
        m_buffer.erase(0, m_at);
        m_at = 0;
    }
    return false;
}

} // namespace rc::browser
