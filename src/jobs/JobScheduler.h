#pragma once

#include "jobs/JobRules.h"
#include "support/RunResult.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rc::jobs {

class Job;
class JobList;

// The one owner of the job slots and of the running jobs. It starts a row (or leaves it
// "Pending..." while every slot is taken), stops, restarts and deletes rows by key, and
// when a job ends, releases its slot and starts the topmost pending row. Windows hand rows
// in and show the list; no job ever lives in a window. QtCore only.
//
//   JobScheduler scheduler(list);
//   scheduler.SetMaxJobs(3);
//   list.Append(row);             // row.key from scheduler.NewKey(...)
//   scheduler.Start(row.key);     // runs, or "Pending..." until a slot is free
//   scheduler.Stop(row.key);      // "Cancelled!", slot back, next pending row starts
class JobScheduler final : public QObject
{
    Q_OBJECT
public:
    // Makes the job that runs a row (tests may give stand-ins for the commands' tests).
    using JobMaker = std::function<Job *(JobList &list, const JobRecord &row, QObject *parent)>;

    explicit JobScheduler(JobList &list, QObject *parent = nullptr);
    ~JobScheduler() override;

    JobList &List() const { return m_list; }

    // "Max simultaneous jobs"; the rule compares with the list position (MaxJobs - 1).
    void SetMaxJobs(int maxJobs) { m_allowedProcess = maxJobs - 1; }
    int AllowedProcess() const { return m_allowedProcess; }
    int ProcessCount() const { return static_cast<int>(m_slots.size()); }
    bool SlotFree() const { return jobs::SlotFree(ProcessCount(), m_allowedProcess); }
    bool HoldsSlot(const std::string &key) const { return m_slots.count(key) != 0; }

    // A key for a row made now (time-of-day text "10:35:12"), never one a row or a job
    // that is still ending holds.
    std::string NewKey(const std::string &timeOfDayText) const;
    std::string NewKey() const;

    // Start, Resume and the pending order: runs the row's job, or leaves the row
    // "Pending..." when no slot is free. False (nothing done) for an unknown row or one
    // whose job still runs or is still ending.
    bool Start(const std::string &key);
    // Cancels the row's job: the row reads "Cancelled!", the slot comes back at once and
    // the topmost pending row starts. False when no job runs for the row.
    bool Stop(const std::string &key);
    // Forgets the row: its job is cancelled, its slot released, the unfinished part of a
    // download removed once the job has let go of it (the downloaded file stays), and the
    // topmost pending row starts. False for an unknown row.
    bool Delete(const std::string &key);
    // Starts the topmost pending row when a slot is free; at most one per call.
    void StartNextPending();

    // The job running for key (nullptr when none runs; a stopped job that is still
    // ending is no longer the row's).
    Job *RunningJob(const std::string &key) const;
    // A job runs for key, or a stopped one has not let go of the row's files yet.
    bool Busy(const std::string &key) const;
    int RunningCount() const { return static_cast<int>(m_running.size()); }
    bool AnyConverting() const;

    void SetDeleteOriginal(std::function<bool()> deleteOriginal)
    {
        m_deleteOriginal = std::move(deleteOriginal);
    }
    void SetJobMaker(JobMaker maker) { m_makeJob = std::move(maker); }

Q_SIGNALS:
    // A row was handed a run: it started (jobStarted) or waits for a slot (jobPending).
    void jobStarted(const std::string &key);
    void jobPending(const std::string &key);
    // The user stopped or deleted the run of key: its end, whatever it is, is the user's
    // doing (a live recording ends later, with the file of what it recorded).
    void jobStopped(const std::string &key);
    // The run of key ended: by itself (its typed result), or by Stop or Delete (Cancelled).
    void jobEnded(const std::string &key, const rc::RunResult &result);
    void SlotsChanged(int processCount);

private:
    void takeSlot(const std::string &key);
    bool releaseSlot(const std::string &key);
    void onFinished(Job *job, const RunResult &result);
    // Cancels the job of key and keeps it until it ends; false when none runs.
    bool detach(const std::string &key, bool deleted);

    JobList &m_list;
    int m_allowedProcess = 0;
    std::set<std::string> m_slots;
    std::map<std::string, Job *> m_running;
    // Stopped or deleted jobs that have not ended yet, with the row whose files go at
    // their end (deleted rows only).
    struct Ending
    {
        std::string key;
        std::optional<JobRecord> deleted;
    };
    std::map<Job *, Ending> m_ending;
    std::function<bool()> m_deleteOriginal;
    JobMaker m_makeJob;
};

} // namespace rc::jobs
