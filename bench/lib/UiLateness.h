#pragma once

// What the benchmark drivers measure of the program's own process: how late a 10 ms timer on
// the user-interface thread fires, and the process's memory.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace rc::bench {

// A field of /proc/self/status in KiB ("VmHWM:" the peak, "VmRSS:" now); -1 when unread.
inline long ProcessStatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The lateness of every tick of a 10 ms timer, from Start (or the last Restart) on.
class UiLateness
{
public:
    UiLateness()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(10);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            if (m_clock.isValid())
                m_lateMs.push_back(std::max(0.0, double(m_clock.nsecsElapsed()) / 1e6 - 10.0));
            m_clock.restart();
        });
    }
    void Start() { m_ticker.start(); }
    void Stop() { m_ticker.stop(); }
    // Forgets the ticks so far: only what follows is measured.
    void Restart()
    {
        m_lateMs.clear();
        m_clock.invalidate();
        m_ticker.start();
    }
    std::size_t Ticks() const { return m_lateMs.size(); }
    double MaxMs() const
    {
        return m_lateMs.empty() ? 0.0 : *std::max_element(m_lateMs.begin(), m_lateMs.end());
    }
    double PercentileMs(double p) const
    {
        if (m_lateMs.empty())
            return 0;
        std::vector<double> sorted = m_lateMs;
        std::sort(sorted.begin(), sorted.end());
        const auto index = static_cast<std::size_t>(p * double(sorted.size() - 1) + 0.5);
        return sorted[std::min(index, sorted.size() - 1)];
    }

private:
    QTimer m_ticker;
    QElapsedTimer m_clock;
    std::vector<double> m_lateMs;
};

// The result line the run scripts read: seconds, the process's peak memory (KiB), the timer's
// p99 and worst lateness (ms) and its tick count.
inline void PrintRunLine(double seconds, const UiLateness &lateness)
{
    std::printf("%.3f %ld %.2f %.2f %zu\n", seconds, ProcessStatusKiB("VmHWM:"),
        lateness.PercentileMs(0.99), lateness.MaxMs(), lateness.Ticks());
}

} // namespace rc::bench
