#pragma once

#include <cstdint>

namespace rc {

struct CivilDate
{
    int year = 1970;
    int month = 1; // 1-12
    int day = 1;   // 1-31
};

// Time seam: components take a Clock so tests can set "now" and "today" without sleeping.
class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale (only differences mean anything).
    virtual std::int64_t NowMs() const = 0;
    // Today's local date.
    virtual CivilDate Today() const = 0;
};

// The real clock (steady clock, local calendar date).
Clock &SystemClock();

// A clock that moves only when told to.
class ManualClock final : public Clock
{
public:
    std::int64_t NowMs() const override { return m_nowMs; }
    CivilDate Today() const override { return m_today; }
    void SetNowMs(std::int64_t ms) { m_nowMs = ms; }
    void AdvanceMs(std::int64_t ms) { m_nowMs += ms; }
    void SetToday(CivilDate date) { m_today = date; }

private:
    std::int64_t m_nowMs = 0;
    CivilDate m_today;
};

} // namespace rc
