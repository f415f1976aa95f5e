#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rc {

// What one chunk of the RTMP tool's output says. Amounts are kilobytes kept in
// ten-thousandths (four decimal places, like the tool's figures allow), so that
// conversions to bytes are exact.
struct RtmpChunk
{
    std::int64_t kiloTenThousandths = 0; // 0 when the chunk holds no readable figure
    bool completed = false; // the chunk contains "download complete"
};

// Reads a chunk as the RTMP downloader does: the figure between the last carriage return
// and the last " kb" (any case) after it, and whether "download complete" (any case) is in
// the chunk. A figure that is not a decimal number counts as 0.
RtmpChunk ParseRtmpChunk(std::string_view chunk);

// ParseRtmpChunk over a run's chunks in order, with one mend: the completion text is also
// recognised when the 256-byte reads cut it in two (it then counts for the chunk that
// holds its end). Everything else is judged per chunk.
//
// It also keeps the tool's latest error line ("ERROR: ..." as rtmpdump writes them), so a
// failed run can say why, wherever the reads cut the line.
class RtmpOutputParser
{
public:
    RtmpChunk Feed(std::string_view chunk);
    void Reset();
    // The text of the latest complete or pending line that begins with "ERROR:", without
    // that prefix and trimmed; empty when the run wrote none.
    std::string LastError() const;

private:
    void collectLines(std::string_view chunk);

    std::string m_tail; // the previous chunk's last characters, lower case
    std::string m_line; // the line being written, bounded
    std::string m_lastError;
};

// Parses "  1234.567 " (blanks around, optional sign, point as separator, at most four
// decimals kept, the fifth rounds half to even; ReadLeadingDecimal) into ten-thousandths.
// False when the text is not such a number, or is above 10^11, where its bytes would no
// longer fit in 64 bits.
bool ParseDecimalTenThousandths(std::string_view text, std::int64_t &out);

// Kilobytes (in ten-thousandths) to bytes, 1 kB = 1024 bytes, without the fraction of a byte.
std::int64_t KiloTenThousandthsToBytes(std::int64_t kiloTenThousandths);

} // namespace rc
