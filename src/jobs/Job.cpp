/*
 * Implements the base run's flags: m_stopped, set by Stop before cancelWork, and m_ended, set by
 * the first end. Row writes by key are refused once stopped, and updates also stop after the end.
 */
#include "jobs/Job.h"

#include "jobs/JobList.h"

namespace rc::jobs {

Job::Job(JobList &list, std::string key, QObject *parent)
    : QObject(parent)
    , m_list(list)
    , m_key(std::move(key))
{
}

Job::~Job() = default;

void Job::Stop()
{
    // Repeated calls, and calls after the end, return here, so cancelWork runs at most once.
    if (m_stopped || m_ended)
        return;
    m_stopped = true;
    cancelWork();
}

bool Job::updateRow(const std::function<void(JobRecord &)> &change)
{
    return !m_stopped && !m_ended && m_list.Update(m_key, change);
}

bool Job::annotateRow(const std::function<void(JobRecord &)> &change)
{
    return !m_stopped && m_list.Annotate(m_key, change);
}

const JobRecord *Job::row() const
{
    return m_stopped ? nullptr : m_list.Find(m_key);
}

void Job::end(const RunResult &result)
{
    if (m_ended)
        return;
    m_ended = true;
    // A stopped run reports Cancelled whatever result it passes.
    Q_EMIT finished(m_stopped ? RunResult::Cancelled() : result);
}

void Job::fail(const RunResult &result, FailedWork work)
{
    updateRow([&](JobRecord &r) {
        r.state = JobState::Failed;
        r.failure = result;
        r.failedWork = work;
        r.speed.reset();
    });
    end(result);
}

} // namespace rc::jobs
