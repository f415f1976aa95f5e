#pragma once

#include "support/Rounding.h" // RoundHalfEven, with which the seconds are rounded

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading the converter's diagnostics as they arrive through the pipe, in pieces that are
// not aligned to lines. Text split across two pieces is carried over, so a "time=" cut in
// half by the pipe still gives its sample once the rest has come.
namespace rc {

class ConverterProgressParser
{
public:
    // Feeds one piece of output; returns the progress samples (whole seconds converted so
    // far) that became complete with it, in order.
    std::vector<std::int32_t> Feed(std::string_view piece);
    // The output has ended: whatever is still carried is read as it stands.
    std::vector<std::int32_t> Finish();

    // The input's duration in whole seconds from the first "Duration: "; 0 until read, and 0
    // for good when that text was unreadable ("N/A").
    std::int32_t DurationSeconds() const { return m_durationSeconds; }
    bool DurationSeen() const { return m_durationSeen; }

private:
    std::vector<std::int32_t> Scan(bool final);

    std::string m_carry;
    std::int32_t m_durationSeconds = 0;
    bool m_durationSeen = false;
};

// The figure after "Duration: ": the 8 characters hh:mm:ss (hundredths not taken), each
// part read as its leading decimal number. Empty when there are fewer than three parts or
// a part is no number.
std::optional<std::int32_t> ParseConverterDuration(std::string_view eightChars);

// The figure after "time=": decimal seconds ("4.92") or hh:mm:ss.cc ("00:00:04.92"),
// leading blanks skipped, rounded to whole seconds with a half going to the even
// neighbour. Empty for text that is no number and for values that are not above 0.
std::optional<std::int32_t> ParseConverterTime(std::string_view text);

// Remembers the converter's last diagnostic line (progress lines aside), for the error
// shown when a run fails.
class ConverterDiagnostics
{
public:
    void Feed(std::string_view piece);
    // The last complete or pending line that is not a progress line nor the closing
    // "Conversion failed!"; empty when none.
    std::string LastLine() const;

private:
    std::string m_current;
    std::string m_last;
};

} // namespace rc
