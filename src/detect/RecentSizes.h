#pragma once

#include <cstdint>
#include <vector>

#include "support/Clock.h"

namespace rc::detect {

// A fixed window of recently offered sizes with the time each slot was last touched, so
// the same file reported twice within a few seconds is offered once.
// Slots are numbered 1..N. Push shifts the values down and stamps only slot N; a cyclic
// Peek(0) measures the time since the cursor slot's stamp, re-stamps it and moves on.
class RecentSizes
{
public:
    explicit RecentSizes(Clock &clock = SystemClock())
        : m_clock(&clock)
    {
    }

    void Create(int count);
    void Push(std::int64_t value);
    // 1..N: that slot's value; 0: cyclic read (sets ElapsedTime). 0 before Create.
    std::int64_t Peek(int index);
    int Count() const { return static_cast<int>(m_values.size()); }
    std::int64_t ElapsedTime() const { return m_elapsed; }

private:
    Clock *m_clock;
    std::vector<std::int64_t> m_values;
    std::vector<std::int64_t> m_stamps;
    std::size_t m_cursor = 0;
    std::int64_t m_elapsed = 0;
};

} // namespace rc::detect
