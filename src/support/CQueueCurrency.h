#pragma once

#include "support/Clock.h"

#include <cstdint>
#include <vector>

namespace rc {

// A fixed window of the most recent values, each with the tick it was pushed or last read
// at. The detection's size decision uses it to drop a size offered a few seconds ago.
class CQueueCurrency
{
public:
    explicit CQueueCurrency(const Clock &clock = SystemClock());

    // Makes lngCount slots (1..N) holding 0 with stamp 0; the read cursor goes to slot 1.
    // A count below 1 leaves no slots.
    void Create(long lngCount);
    // Shifts every value one slot down, stores value in slot N stamped now.
    void Push(std::int64_t value);
    // 1..N: that slot's value. 0: cyclic read (ElapsedTime = now - the cursor slot's
    // stamp, the slot is stamped now, its value returned, the cursor moves on, N wraps to
    // 1). Anything else, or before Create: 0.
    std::int64_t Peek(long lngIndex = 0);
    long Count() const { return static_cast<long>(m_values.size()); }
    // Milliseconds computed by the last cyclic read.
    std::int64_t ElapsedTime() const { return m_elapsed; }

private:
    const Clock &m_clock;
    std::vector<std::int64_t> m_values;
    std::vector<std::int64_t> m_stamps;
    std::size_t m_cursor = 0;
    std::int64_t m_elapsed = 0;
};

} // namespace rc
