#include "download/RtmpProgress.h"

#include <string>
#include <utility>

namespace rc {
namespace {
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
constexpr std::size_t kLineLimit = 1024;
constexpr std::string_view kErrorPrefix = "ERROR:";

// The text after "ERROR:", trimmed; empty when the line is no error line.
std::string errorText(const std::string &line)
{
    if (line.compare(0, kErrorPrefix.size(), kErrorPrefix) != 0)
        return {};
    const std::size_t first = line.find_first_not_of(" \t", kErrorPrefix.size());
    if (first == std::string::npos)
        return {};
    const std::size_t last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1);
}
constexpr std::int64_t kLimit = INT64_C(900000000000000); // keeps * 1024 far from overflow
} // namespace

bool ParseDecimalTenThousandths(std::string_view text, std::int64_t &out)
{
    std::size_t i = 0;
    std::size_t end = text.size();
    while (i < end && isBlank(text[i]))
        ++i;
    while (end > i && isBlank(text[end - 1]))
        --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t whole = 0;
    int digits = 0;
    while (i < end && text[i] >= '0' && text[i] <= '9') {
        whole = whole * 10 + (text[i] - '0');
        if (whole > kLimit)
            return false;
        ++i;
        ++digits;
    }
    std::int64_t fraction = 0;
    int places = 0;
    int nextDigit = -1;
    bool restNonZero = false;
    if (i < end && text[i] == '.') {
        ++i;
        while (i < end && text[i] >= '0' && text[i] <= '9') {
            const int d = text[i] - '0';
            if (places < 4) {
                fraction = fraction * 10 + d;
                ++places;
            } else if (nextDigit < 0) {
                nextDigit = d;
            } else if (d != 0) {
                restNonZero = true;
            }
            ++i;
            ++digits;
        }
    }
    if (digits == 0 || i != end)
        return false;
    while (places < 4) {
        fraction *= 10;
        ++places;
    }
    std::int64_t value = whole * 10000 + fraction;
    if (nextDigit > 5 || (nextDigit == 5 && (restNonZero || value % 2 == 1)))
        ++value;
    out = negative ? -value : value;
    return true;
}

RtmpChunk ParseRtmpChunk(std::string_view chunk)
{
    std::string text(chunk);
    for (char &c : text)
        c = lower(c);
    RtmpChunk result;
    const std::size_t kb = text.rfind(" kb");
    if (kb != std::string::npos && kb > 0) {
        const std::size_t cr = text.rfind('\r', kb - 1);
        if (cr != std::string::npos) {
            std::int64_t value = 0;
            if (ParseDecimalTenThousandths(
                    std::string_view(text).substr(cr + 1, kb - cr - 1), value))
                result.kiloTenThousandths = value;
        }
    }
    result.completed = text.find("download complete") != std::string::npos;
    return result;
}

void RtmpOutputParser::Reset()
{
    m_tail.clear();
    m_line.clear();
    m_lastError.clear();
}

void RtmpOutputParser::collectLines(std::string_view chunk)
{
    for (char c : chunk) {
        if (c == '\r' || c == '\n') {
            if (std::string text = errorText(m_line); !text.empty())
                m_lastError = std::move(text);
            m_line.clear();
        } else if (c != '\0' && m_line.size() < kLineLimit) {
            m_line += c;
        }
    }
}

std::string RtmpOutputParser::LastError() const
{
    if (std::string pending = errorText(m_line); !pending.empty())
        return pending;
    return m_lastError;
}

RtmpChunk RtmpOutputParser::Feed(std::string_view chunk)
{
    static constexpr std::string_view kCompletion = "download complete";
    collectLines(chunk);
    RtmpChunk result = ParseRtmpChunk(chunk);
    std::string lowered(chunk);
    for (char &c : lowered)
        c = lower(c);
    if (!result.completed && !m_tail.empty()) {
        // Only a match that runs into this chunk counts; one wholly inside the tail was
        // reported with the previous chunk.
        const std::string joined = m_tail + lowered;
        const std::size_t at = joined.find(kCompletion);
        result.completed = at != std::string::npos && at + kCompletion.size() > m_tail.size();
    }
    // A completed match must not count again in the next chunk.
    m_tail = result.completed ? std::string() : m_tail + lowered;
    const std::size_t keep = kCompletion.size() - 1;
    if (m_tail.size() > keep)
        m_tail.erase(0, m_tail.size() - keep);
    return result;
}

std::int64_t KiloTenThousandthsToBytes(std::int64_t kiloTenThousandths)
{
    return kiloTenThousandths * 1024 / 10000;
}

} // namespace rc
