#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Rounding to whole numbers, a half going to the even neighbour (12.5 -> 12, 13.5 -> 14),
// for every figure the program shows or stores: seconds of a conversion, transfer speeds,
// window edges.
namespace rc {

// value rounded; 0 for NaN and infinities, values beyond the 64-bit range held at its ends.
// Worked out by hand, so the result does not hang on the floating-point rounding mode.
inline std::int64_t RoundHalfEven(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value > 9.0e18)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -9.0e18)
        return std::numeric_limits<std::int64_t>::min();
    const double lower = std::floor(value);
    const double diff = value - lower;
    double result = lower;
    if (diff > 0.5)
        result = lower + 1;
    else if (diff == 0.5)
        result = std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
    return static_cast<std::int64_t>(result);
}

// n / d (d > 0) rounded, in whole numbers so no precision is lost on large amounts.
inline std::int64_t DivideRoundHalfEven(std::int64_t n, std::int64_t d)
{
    const bool negative = n < 0;
    const std::uint64_t un
        = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const std::uint64_t ud = static_cast<std::uint64_t>(d);
    std::uint64_t q = un / ud;
    const std::uint64_t r = un % ud;
    if (r * 2 > ud || (r * 2 == ud && q % 2 == 1))
        ++q;
    return negative ? -static_cast<std::int64_t>(q) : static_cast<std::int64_t>(q);
}

} // namespace rc
