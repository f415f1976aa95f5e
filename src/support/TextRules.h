#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

// Small text rules every layer shares. Texts are byte strings; nothing here assumes an
// encoding beyond ASCII.
namespace rc {

// Every occurrence of what (non-empty) replaced by with, left to right, case-sensitively;
// replaced text is not searched again.
inline std::string ReplaceAll(std::string text, const std::string &what, const std::string &with)
{
    if (what.empty())
        return text;
    std::string::size_type pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
    return text;
}

// A 64-bit value limited to the 32-bit signed range.
inline std::int32_t ClampToInt32(std::int64_t v)
{
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

inline bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Blanks (spaces and tabs) removed from both ends.
inline std::string TrimBlanks(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// ASCII lower case, byte by byte (bytes above 0x7F are left alone).
inline std::string LowerAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Equal without regard to ASCII case.
inline bool EqualNoCaseAscii(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

// The number at the start of text as it is written there: blanks skipped, an optional sign,
// digits with an optional "." fraction ("8s" gives "8", " -2.5x" gives "-2.5"); empty when
// text does not begin with a number ("", "s8", "." and "-1" with a blank after the sign).
inline std::string_view LeadingDecimalText(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size() && IsBlank(text[begin]))
        ++begin;
    std::size_t i = begin;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool digits = false;
    for (; i < text.size() && IsAsciiDigit(text[i]); ++i)
        digits = true;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && IsAsciiDigit(text[i]); ++i)
            digits = true;
    }
    return digits ? text.substr(begin, i - begin) : std::string_view();
}

// A number read from the start of a text, as a fixed-point value with four decimals.
struct FixedDecimal
{
    static constexpr std::int64_t kScale = 10000;
    std::int64_t tenThousandths = 0; // 0 when the text does not begin with a number
    bool found = false; // the text began with a number
    bool whole = false; // ... and nothing but blanks followed it
    bool held = false; // ... and its whole part was above 10^11, so the value was held there
};

// The number at the start of text (LeadingDecimalText): "8", "8s", " 2.5", ".5" and "-3"
// are numbers; "", "s8" and "." are not. Digits beyond the fourth decimal are rounded half
// to even; very large values are held at 10^11 so products with byte rates stay inside 64
// bits. The one reader for numbers the user types or a tool writes, so a text means the same
// wherever it is read.
inline FixedDecimal ReadLeadingDecimal(std::string_view text)
{
    constexpr std::int64_t kMaxWhole = 100000000000LL;
    FixedDecimal result;
    const std::string_view number = LeadingDecimalText(text);
    if (number.empty())
        return result;
    std::size_t i = 0;
    const bool negative = number[0] == '-';
    if (number[0] == '+' || number[0] == '-')
        ++i;
    std::int64_t whole = 0;
    for (; i < number.size() && IsAsciiDigit(number[i]); ++i) {
        whole = whole * 10 + (number[i] - '0');
        if (whole > kMaxWhole) {
            whole = kMaxWhole;
            result.held = true;
        }
    }
    // What is left is empty or "." and the fraction's digits.
    const std::string_view fraction = i < number.size() ? number.substr(i + 1) : std::string_view();
    std::int64_t value = whole * FixedDecimal::kScale;
    std::int64_t kept = 0;
    for (std::size_t d = 0; d < 4; ++d)
        kept = kept * 10 + (d < fraction.size() ? fraction[d] - '0' : 0);
    value += kept;
    if (fraction.size() > 4) {
        const std::string_view rest = fraction.substr(4);
        const bool moreAfterFive = rest.find_first_not_of('0', 1) != std::string_view::npos;
        const bool aboveHalf = rest[0] > '5' || (rest[0] == '5' && moreAfterFive);
        const bool exactlyHalf = rest[0] == '5' && !moreAfterFive;
        if (aboveHalf || (exactlyHalf && value % 2 != 0))
            ++value;
    }
    const std::size_t after = static_cast<std::size_t>(number.data() - text.data()) + number.size();
    result.tenThousandths = negative ? -value : value;
    result.found = true;
    result.whole = text.find_first_not_of(" \t", after) == std::string_view::npos;
    return result;
}

} // namespace rc
