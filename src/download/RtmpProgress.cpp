#include "download/RtmpProgress.h"

#include <string>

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

RtmpChunk RtmpOutputParser::Feed(std::string_view chunk)
{
    static constexpr std::string_view kCompletion = "download complete";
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
