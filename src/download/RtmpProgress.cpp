/*
 * Reads a download tool's console output in chunks and pulls out the kilobyte count, a completion
 * phrase and the last "ERROR:" line. Feed handles each chunk as it arrives. collectLines splits it
 * into lines to remember the latest error, ParseRtmpChunk finds the count and the phrase within
 * the chunk alone, and m_tail catches a phrase split between chunks. Reset clears all this state
 * for a new run.
 */
#include "download/RtmpProgress.h"

#include "support/TextRules.h"

#include <string>
#include <utility>

namespace rc {
namespace {
// Characters past this many in one line are dropped, bounding memory for output without line
// breaks.
constexpr std::size_t kLineLimit = 1024;
constexpr std::string_view kErrorPrefix = "ERROR:";

// The text after "ERROR:", trimmed; empty when the line is no error line.
std::string errorText(const std::string &line)
{
    if (line.compare(0, kErrorPrefix.size(), kErrorPrefix) != 0)
        return {};
    return TrimBlanks(std::string_view(line).substr(kErrorPrefix.size()));
}
} // namespace

bool ParseDecimalTenThousandths(std::string_view text, std::int64_t &out)
{
    const FixedDecimal number = ReadLeadingDecimal(text);
    if (!number.found || !number.whole || number.held)
        return false;
    out = number.tenThousandths;
    return true;
}

RtmpChunk ParseRtmpChunk(std::string_view chunk)
{
    const std::string text = LowerAscii(chunk);
    RtmpChunk result;
    // The number is the text between the last carriage return before the last " kb" and that "
    // kb". For example, in "...\r1234.5 kb" it reads "1234.5". The kb > 0 test keeps kb - 1 from
    // wrapping.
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
            // An error line replaces any earlier one, so only the latest is kept. NUL characters
            // are skipped.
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
    // An error line not yet ended by a break counts as the latest one.
    if (std::string pending = errorText(m_line); !pending.empty())
        return pending;
    return m_lastError;
}

RtmpChunk RtmpOutputParser::Feed(std::string_view chunk)
{
    static constexpr std::string_view kCompletion = "download complete";
    collectLines(chunk);
    RtmpChunk result = ParseRtmpChunk(chunk);
    const std::string lowered = LowerAscii(chunk);
    if (!result.completed && !m_tail.empty()) {
        // Only a match that runs into this chunk counts; one wholly inside the tail was
        // reported with the previous chunk.
        const std::string joined = m_tail + lowered;
        const std::size_t at = joined.find(kCompletion);
        // Example: tail "download comp" (13 characters) and chunk "lete". The phrase is found at 0
        // and ends at 17 > 13, so it counts.
        result.completed = at != std::string::npos && at + kCompletion.size() > m_tail.size();
    }
    // A completed match must not count again in the next chunk.
    m_tail = result.completed ? std::string() : m_tail + lowered;
    // Keeping one character fewer than the phrase means the tail alone can never hold a whole
    // match.
    const std::size_t keep = kCompletion.size() - 1;
    if (m_tail.size() > keep)
        m_tail.erase(0, m_tail.size() - keep);
    return result;
}

std::int64_t KiloTenThousandthsToBytes(std::int64_t kiloTenThousandths)
{
    // Example: 15000 (1.5 kilobytes of 1024) gives 1536 bytes, rounded down.
    return kiloTenThousandths * 1024 / 10000;
}

} // namespace rc
