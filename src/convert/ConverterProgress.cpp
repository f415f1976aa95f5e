#include "convert/ConverterProgress.h"

#include "support/TextRules.h"

namespace rc {

namespace {

constexpr std::string_view kDuration = "Duration: ";
constexpr std::string_view kTime = "time=";
// A value longer than this is not waited on any further: the converter never writes one.
constexpr std::size_t kMaxTimeToken = 32;

bool IsTimeChar(char c)
{
    return IsAsciiDigit(c) || c == ':' || c == '.' || c == '-' || c == '+';
}

// The leading decimal number of text (LeadingDecimalText); empty when text does not begin
// with one. Kept in full precision: the seconds are rounded only once, after adding up.
std::optional<double> LeadingDecimal(std::string_view text)
{
    const std::string_view number = LeadingDecimalText(text);
    if (number.empty())
        return std::nullopt;
    // Parsed by hand: the converter always writes a point, whatever the user's locale says.
    double value = 0;
    double scale = 1;
    bool fraction = false;
    bool negative = false;
    for (char c : number) {
        if (c == '-')
            negative = true;
        else if (c == '.')
            fraction = true;
        else if (IsAsciiDigit(c)) {
            if (fraction) {
                scale /= 10;
                value += (c - '0') * scale;
            } else {
                value = value * 10 + (c - '0');
            }
        }
    }
    return negative ? -value : value;
}

std::vector<std::string_view> SplitColon(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t p = text.find(':', start);
        if (p == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, p - start));
        start = p + 1;
    }
}

} // namespace

std::optional<std::int32_t> ParseConverterDuration(std::string_view eightChars)
{
    const auto parts = SplitColon(eightChars.substr(0, 8));
    if (parts.size() < 3)
        return std::nullopt;
    const auto h = LeadingDecimal(parts[0]);
    const auto m = LeadingDecimal(parts[1]);
    const auto s = LeadingDecimal(parts[2]);
    if (!h || !m || !s)
        return std::nullopt;
    return ClampToInt32(RoundHalfEven(*h * 3600 + *m * 60 + *s));
}

std::optional<std::int32_t> ParseConverterTime(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    std::size_t end = i;
    while (end < text.size() && IsTimeChar(text[end]))
        ++end;
    const std::string_view token = text.substr(i, end - i);
    if (!token.empty() && token.front() == '-')
        return std::nullopt; // before the start of the input: nothing converted yet
    double seconds = 0;
    if (token.find(':') != std::string_view::npos) {
        const auto parts = SplitColon(token);
        if (parts.size() > 3)
            return std::nullopt;
        for (std::string_view part : parts) {
            const auto v = LeadingDecimal(part);
            if (!v || *v < 0)
                return std::nullopt;
            seconds = seconds * 60 + *v;
        }
    } else {
        const auto v = LeadingDecimal(token);
        if (!v)
            return std::nullopt;
        seconds = *v;
    }
    const std::int64_t rounded = RoundHalfEven(seconds);
    if (rounded <= 0)
        return std::nullopt;
    return ClampToInt32(rounded);
}

std::vector<std::int32_t> ConverterProgressParser::Feed(std::string_view piece)
{
    for (char c : piece)
        if (c != '\0')
            m_carry += c;
    return Scan(false);
}

std::vector<std::int32_t> ConverterProgressParser::Finish()
{
    auto samples = Scan(true);
    m_carry.clear();
    return samples;
}

std::vector<std::int32_t> ConverterProgressParser::Scan(bool final)
{
    std::vector<std::int32_t> samples;
    std::size_t cursor = 0;
    for (;;) {
        const bool wantDuration = !m_durationSeen && m_durationSeconds == 0;
        const std::size_t d = wantDuration ? m_carry.find(kDuration, cursor) : std::string::npos;
        const std::size_t t = m_carry.find(kTime, cursor);
        if (d == std::string::npos && t == std::string::npos) {
            // Keep just enough of the tail for a keyword the next piece may complete.
            const std::size_t keep = kDuration.size() - 1;
            if (!final && m_carry.size() > cursor + keep)
                cursor = m_carry.size() - keep;
            else if (final)
                cursor = m_carry.size();
            break;
        }
        if (d < t) {
            const std::size_t start = d + kDuration.size();
            if (m_carry.size() < start + 8 && !final) {
                cursor = d;
                break;
            }
            m_durationSeen = true;
            m_durationSeconds
                = ParseConverterDuration(std::string_view(m_carry).substr(start)).value_or(0);
            cursor = start;
            continue;
        }
        const std::size_t start = t + kTime.size();
        std::size_t end = start;
        while (end < m_carry.size() && IsBlank(m_carry[end]))
            ++end;
        while (end < m_carry.size() && IsTimeChar(m_carry[end]))
            ++end;
        if (end == m_carry.size() && !final && end - start < kMaxTimeToken) {
            cursor = t; // the value may go on in the next piece
            break;
        }
        if (const auto v = ParseConverterTime(std::string_view(m_carry).substr(start, end - start)))
            samples.push_back(*v);
        cursor = end > start ? end : start;
    }
    m_carry.erase(0, cursor);
    return samples;
}

namespace {
// Progress lines, and the converter's closing "Conversion failed!" that names no cause,
// tell the user nothing; the line before them does (a full disk, a bad input).
bool isDiagnosis(const std::string &line)
{
    return !line.empty() && line.find("time=") == std::string::npos && line != "Conversion failed!";
}
} // namespace

void ConverterDiagnostics::Feed(std::string_view piece)
{
    for (char c : piece) {
        if (c == '\r' || c == '\n') {
            if (isDiagnosis(m_current))
                m_last = m_current;
            m_current.clear();
        } else if (c != '\0' && m_current.size() < 1024) {
            m_current += c;
        }
    }
}

std::string ConverterDiagnostics::LastLine() const
{
    if (isDiagnosis(m_current))
        return m_current;
    return m_last;
}

} // namespace rc
