/*
 * Checks a header value byte by byte and trims it, or gives empty when it is too long or holds
 * control bytes.
 */
#include "support/RequestHeaders.h"

#include "support/TextRules.h"

namespace rc {

std::string HeaderValueOrEmpty(std::string_view value)
{
    if (value.size() > kMaxHeaderValueBytes)
        return {};
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F)
            return {};
    }
    return TrimBlanks(value);
}

} // namespace rc
