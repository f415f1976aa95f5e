#pragma once

#include <cstdint>

namespace rc {

// Bytes per millisecond, numerator / denominator rounded to the nearest whole number with
// a half going to the even neighbour, limited to the 32-bit range. When elapsedMs is not
// positive no time has passed and `previous` is kept.
std::int32_t SpeedBytesPerMs(std::int64_t bytes, std::int64_t elapsedMs, std::int32_t previous);

// The same for an RTMP amount in kilobyte ten-thousandths (the fraction of a byte counts).
std::int32_t SpeedFromKiloTenThousandths(
    std::int64_t kiloTenThousandths, std::int64_t elapsedMs, std::int32_t previous);

} // namespace rc
