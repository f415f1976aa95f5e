/*
 * Supplies the process-wide real clock: monotonic milliseconds from the steady clock and today's
 * date from the local calendar.
 */
#include "support/Clock.h"

#include <chrono>
#include <ctime>

namespace rc {
namespace {
class RealClock final : public Clock
{
public:
    std::int64_t NowMs() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    CivilDate Today() const override
    {
        const std::time_t t = std::time(nullptr);
        std::tm local {};
        // localtime_r is the POSIX reentrant form, so concurrent callers do not share one static
        // tm.
        localtime_r(&t, &local);
        return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    }
};
} // namespace

Clock &SystemClock()
{
    static RealClock clock;
    return clock;
}
} // namespace rc
