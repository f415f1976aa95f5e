/*
 * Formats a byte count as mebibytes with two decimals, in whole-number arithmetic.
 */
#include "support/SizeText.h"

namespace rc {

std::string MegabytesText(std::int64_t bytes)
{
    const bool negative = bytes < 0;
    const std::uint64_t magnitude
        = negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    constexpr std::uint64_t MiB = 1024 * 1024;
    std::uint64_t whole = magnitude / MiB;
    // Adding MiB before dividing by 2*MiB rounds half up. For 1536000 bytes, whole is 1 and the
    // remainder is 487424, so (487424*200 + 1048576) / 2097152 = 46, giving "1.46MB".
    std::uint64_t hundredths = ((magnitude % MiB) * 200 + MiB) / (2 * MiB);
    // A remainder just under a full MiB rounds to 100 hundredths and carries into the whole part.
    if (hundredths == 100) {
        ++whole;
        hundredths = 0;
    }
    std::string text;
    if (negative && (whole != 0 || hundredths != 0))
        text += '-';
    text += std::to_string(whole) + "." + (hundredths < 10 ? "0" : "") + std::to_string(hundredths)
        + "MB";
    return text;
}

} // namespace rc
