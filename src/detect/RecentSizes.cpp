/*
 * Keeps a window of N sizes. Push drops the oldest value at slot 1 and appends the new one at slot
 * N. Peek(0) walks the slots in a cycle, measuring the milliseconds since each slot's last stamp.
 */
#include "detect/RecentSizes.h"

namespace rc::detect {

void RecentSizes::Create(int count)
{
    // A count of zero or less leaves both vectors empty, so Push does nothing and every Peek
    // returns 0.
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    m_values.assign(n, 0);
    m_stamps.assign(n, 0);
    m_cursor = 0;
    m_elapsed = 0;
}

void RecentSizes::Push(std::int64_t value)
{
    if (m_values.empty())
        return;
    for (std::size_t i = 0; i + 1 < m_values.size(); ++i)
        m_values[i] = m_values[i + 1];
    m_values.back() = value;
    m_stamps.back() = m_clock->NowMs();
}

std::int64_t RecentSizes::Peek(int index)
{
    if (m_values.empty())
        return 0;
    if (index >= 1 && static_cast<std::size_t>(index) <= m_values.size())
        return m_values[static_cast<std::size_t>(index) - 1];
    if (index != 0)
        return 0;
    const std::int64_t now = m_clock->NowMs();
    m_elapsed = now - m_stamps[m_cursor];
    m_stamps[m_cursor] = now;
    const std::int64_t value = m_values[m_cursor];
    m_cursor = (m_cursor + 1) % m_values.size();
    return value;
}

} // namespace rc::detect
