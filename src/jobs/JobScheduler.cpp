#include "jobs/JobScheduler.h"

#include "jobs/ConvertJob.h"
#include "jobs/DownloadJob.h"
#include "jobs/JobFiles.h"
#include "jobs/JobList.h"

#include <QTime>

#include <vector>

namespace rc::jobs {

namespace {

} // namespace

JobScheduler::JobScheduler(JobList &list, QObject *parent)
    : QObject(parent)
    , m_list(list)
{
    m_makeJob = [this](JobList &jobs, const JobRecord &row, QObject *owner) -> Job * {
        if (row.kind == JobKind::Convert)
            return new ConvertJob(jobs, row.key, owner);
        return new DownloadJob(jobs, row.key, m_deleteOriginal, owner);
    };
}

JobScheduler::~JobScheduler()
{
    // Jobs still running at the program's end are cancelled (their part files stay for a
    // resume) and never report into a list that may be gone.
    for (const auto &[key, job] : m_running)
        disconnect(job, nullptr, this, nullptr);
    for (const auto &[job, ending] : m_ending)
        disconnect(job, nullptr, this, nullptr);
    for (const auto &[key, job] : m_running)
        job->Stop();
}

std::string JobScheduler::NewKey(const std::string &timeOfDayText) const
{
    std::vector<std::string> taken;
    for (const JobRecord &row : m_list.Rows())
        taken.push_back(row.key);
    // A key still held by an ending job of a deleted row is not handed out again.
    for (const auto &[job, ending] : m_ending)
        taken.push_back(ending.key);
    for (const std::string &key : m_slots)
        taken.push_back(key);
    return MakeRowKey(timeOfDayText, taken);
}

std::string JobScheduler::NewKey() const
{
    return NewKey(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).toStdString());
}

bool JobScheduler::Busy(const std::string &key) const
{
    if (m_running.count(key) != 0)
        return true;
    for (const auto &[job, ending] : m_ending)
        if (ending.key == key)
            return true;
    return false;
}

Job *JobScheduler::RunningJob(const std::string &key) const
{
    const auto it = m_running.find(key);
    return it == m_running.end() ? nullptr : it->second;
}

bool JobScheduler::AnyConverting() const
{
    for (const auto &[key, job] : m_running)
        if (job->Converting())
            return true;
    return false;
}

void JobScheduler::takeSlot(const std::string &key)
{
    if (m_slots.insert(key).second)
        Q_EMIT SlotsChanged(ProcessCount());
}

bool JobScheduler::releaseSlot(const std::string &key)
{
    if (m_slots.erase(key) == 0)
        return false;
    Q_EMIT SlotsChanged(ProcessCount());
    return true;
}

bool JobScheduler::Start(const std::string &key)
{
    const JobRecord *row = m_list.Find(key);
    // A row whose job still runs is never started a second time: two transfers would write
    // into one file, and its slot would be taken twice under one key.
    if (!row || HoldsWork(row->state) || Busy(key))
        return false;
    if (!SlotFree()) {
        m_list.Update(key, [](JobRecord &r) {
            r.state = JobState::Pending;
            r.speed.reset();
        });
        Q_EMIT jobPending(key);
        return true;
    }
    const JobRecord snapshot = *row;
    takeSlot(key);
    Job *job = m_makeJob(m_list, snapshot, this);
    m_running[key] = job;
    connect(job, &Job::finished, this,
        [this, job](const RunResult &result) { onFinished(job, result); });
    Q_EMIT jobStarted(key);
    // The job may end inside Start (a name the file system refuses, a missing input).
    job->Start();
    return true;
}

void JobScheduler::onFinished(Job *job, const RunResult &result)
{
    job->deleteLater();
    const auto ending = m_ending.find(job);
    if (ending != m_ending.end()) {
        // Stopped or deleted: the row and the slot were dealt with then; what a deleted row
        // leaves behind goes now that nothing writes it any more.
        if (ending->second.deleted)
            RemoveLeftovers(*ending->second.deleted);
        m_ending.erase(ending);
        return;
    }
    const std::string key = job->Key();
    const auto it = m_running.find(key);
    if (it == m_running.end() || it->second != job)
        return;
    m_running.erase(it);
    releaseSlot(key);
    Q_EMIT jobEnded(key, result);
    StartNextPending();
}

bool JobScheduler::detach(const std::string &key, bool deleted)
{
    const auto it = m_running.find(key);
    if (it == m_running.end())
        return false;
    Job *job = it->second;
    m_running.erase(it);
    Ending ending { key, {} };
    if (deleted)
        if (const JobRecord *row = m_list.Find(key))
            ending.deleted = *row;
    m_ending[job] = ending;
    job->Stop(); // may end inside the call (onFinished then forgets it)
    return true;
}

bool JobScheduler::Stop(const std::string &key)
{
    if (Job *job = RunningJob(key); job && job->RecordsUntilStopped()) {
        // A live recording keeps its job and slot while it joins what it has; the row
        // reads "Cancelled!" until then and ends "Finished! ".
        m_list.Update(key, [](JobRecord &r) {
            r.state = JobState::Cancelled;
            r.speed.reset();
        });
        Q_EMIT jobStopped(key);
        job->EndRecording();
        return true;
    }
    if (!detach(key, false))
        return false;
    Q_EMIT jobStopped(key);
    // Overwrites whatever the cancellation may have written meanwhile ("Finished! ").
    m_list.Update(key, [](JobRecord &r) {
        r.state = JobState::Cancelled;
        r.speed.reset();
    });
    releaseSlot(key);
    Q_EMIT jobEnded(key, RunResult::Cancelled());
    StartNextPending();
    return true;
}

bool JobScheduler::Delete(const std::string &key)
{
    const JobRecord *row = m_list.Find(key);
    if (!row)
        return false;
    const JobRecord gone = *row;
    const bool running = detach(key, true);
    // Without a job, nothing holds the row's files: they go now.
    if (!running)
        RemoveLeftovers(gone);
    else
        Q_EMIT jobStopped(key);
    m_list.Remove(key);
    releaseSlot(key);
    if (running)
        Q_EMIT jobEnded(key, RunResult::Cancelled());
    StartNextPending();
    return true;
}

void JobScheduler::StartNextPending()
{
    const auto next = NextJobRow(m_list.Rows(), ProcessCount(), m_allowedProcess);
    if (next)
        Start(m_list.Rows()[*next].key);
}

} // namespace rc::jobs
