/*
 * Holds a fixed window of values beside a parallel vector of stamps. Push shifts values and stamps
 * the newest slot, and Peek(0) walks a cursor round the slots, restamping each slot it reads.
 * Create must come first.
 */
#include "support/CQueueCurrency.h"

namespace rc {

CQueueCurrency::CQueueCurrency(const Clock &clock)
    : m_clock(clock)
{
}

void CQueueCurrency::Create(long lngCount)
{
    const std::size_t n = lngCount > 0 ? static_cast<std::size_t>(lngCount) : 0;
    m_values.assign(n, 0);
    m_stamps.assign(n, 0);
    m_cursor = 0;
}

void CQueueCurrency::Push(std::int64_t value)
{
    if (m_values.empty())
        return;
    // Only the values shift; each stamp stays with its slot.
    for (std::size_t i = 0; i + 1 < m_values.size(); ++i)
        m_values[i] = m_values[i + 1];
    m_values.back() = value;
    m_stamps.back() = m_clock.NowMs();
}

std::int64_t CQueueCurrency::Peek(long lngIndex)
{
    if (m_values.empty())
        return 0;
    if (lngIndex >= 1 && static_cast<std::size_t>(lngIndex) <= m_values.size())
        return m_values[static_cast<std::size_t>(lngIndex) - 1];
    if (lngIndex != 0)
        return 0;
    const std::int64_t now = m_clock.NowMs();
    // A slot not pushed or read since Create still has stamp 0, so elapsed is the whole clock
    // reading.
    m_elapsed = now - m_stamps[m_cursor];
    m_stamps[m_cursor] = now;
    const std::int64_t value = m_values[m_cursor];
    m_cursor = (m_cursor + 1) % m_values.size();
    return value;
}

} // namespace rc
