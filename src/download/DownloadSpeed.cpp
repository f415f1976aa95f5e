/*
 * Turns a byte amount and elapsed milliseconds into a speed in bytes per millisecond, keeping the
 * earlier speed while no time has passed.
 */
#include "download/DownloadSpeed.h"

#include "support/Rounding.h"
#include "support/TextRules.h"

#include <cstdint>
#include <limits>

namespace rc {
std::int32_t SpeedBytesPerMs(std::int64_t bytes, std::int64_t elapsedMs, std::int32_t previous)
{
    if (elapsedMs <= 0)
        return previous;
    return ClampToInt32(DivideRoundHalfEven(bytes, elapsedMs));
}

std::int32_t SpeedFromKiloTenThousandths(
    std::int64_t kiloTenThousandths, std::int64_t elapsedMs, std::int32_t previous)
{
    if (elapsedMs <= 0)
        return previous;
    // amount * 1024 / 10000 / elapsed in whole numbers, reduced by 8 to keep far from overflow.
    if (elapsedMs > std::numeric_limits<std::int64_t>::max() / 1250)
        return 0;
    // 1024/10000 reduces to 128/1250, so one kilobyte (10000 units) over 1 ms gives 1280000/1250 =
    // 1024 bytes per ms.
    return ClampToInt32(DivideRoundHalfEven(kiloTenThousandths * 128, elapsedMs * 1250));
}

} // namespace rc
