/*
 * Trims blanks, reads integers and decimals strictly with std::from_chars, and resolves an address
 * against a base, refusing any result that is not http or https.
 */
#include "streams/ManifestText.h"

#include "streams/StreamUrl.h"

#include <charconv>
#include <cmath>

namespace rc::streams {

std::string_view TrimBlanks(std::string_view text)
{
    // Only space, tab, CR and LF count as blanks.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::int64_t> ReadInteger(std::string_view text, bool allowNegative)
{
    // from_chars takes no "+", and "-" is refused unless allowed. Overflow or trailing text such
    // as "12a" gives nullopt.
    if (text.empty() || (text.front() == '-' && !allowNegative) || text.front() == '+')
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> ReadDecimal(std::string_view text)
{
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    double value = 0;
    const auto [end, ec]
        = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string ResolveFetchable(std::string_view base, std::string_view reference, PlanError &error)
{
    std::string url = ResolveUrl(base, reference);
    if (IsFetchableUrl(url))
        return url;
    const UrlParts parts = SplitUrl(url);
    error.refusal = PlanRefusal::SchemeRefused;
    // The scheme is cut to 32 characters; an address with no scheme is reported as having no host.
    error.detail = parts.hasScheme && !parts.scheme.empty()
        ? "refused an address of scheme \"" + parts.scheme.substr(0, 32)
            + "\" (only http and https)"
        : std::string("refused an address without a host");
    return {};
}

} // namespace rc::streams
