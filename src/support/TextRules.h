#pragma once

#include <cstdint>
#include <limits>
#include <string>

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

} // namespace rc
