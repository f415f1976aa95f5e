#pragma once

#include "jobs/JobRules.h"

#include <QObject>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace rc::jobs {

// A live job window, as the job list reaches it through WorkingForms.
class JobRunner
{
public:
    virtual ~JobRunner() = default;
    virtual bool IsDownloading() const = 0;
    virtual bool IsConvertting() const = 0;
    // Stop: cancels the transfer or the conversion the job runs, and a conversion that is
    // about to start. The job's row and slot are the caller's business.
    virtual void StopJob() = 0;
    // Delete: stops the job as StopJob does and closes its window.
    virtual void CloseJob() = 0;
};

// The job list: one record per row in list order, the scheduler's slots (ProcessCount
// against AllowedProcess) and the windows of running jobs (WorkingForms), all on the
// user-interface thread. Views show the records and follow the signals; job windows find
// their row by key.
//
//   jobs.SetRestarters(restartDownload, restartConvert);  // what brings a row back
//   const std::string key = jobs.NewKey(QTime::currentTime().toString().toStdString());
//   jobs.Append(record);                                  // record.key == key
//   jobs.TakeSlot(key); jobs.Register(key, window);       // the job starts
//   jobs.Update(key, [](JobRecord &r) { r.state = JobState::Finished; });
//   jobs.ReleaseSlot(key); jobs.DoNextJob();              // the job ended
class JobList final : public QObject
{
    Q_OBJECT
public:
    using Restarter = std::function<void(const JobRecord &row)>;

    explicit JobList(QObject *parent = nullptr);
    ~JobList() override;

    const std::vector<JobRecord> &Rows() const { return m_rows; }
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    // -1 when no row has the key.
    int IndexOf(const std::string &key) const;
    const JobRecord *Find(const std::string &key) const;

    // A key for a row made now: "Key" + the time-of-day text without ":", unique among
    // the rows.
    std::string NewKey(const std::string &timeOfDayText) const;
    // False (nothing added) when the key is empty or taken.
    bool Append(JobRecord row);
    // Changes the row with key through change; false when there is none.
    bool Update(const std::string &key, const std::function<void(JobRecord &)> &change);
    // Forgets the row (its slot and window registration are the caller's business).
    bool Remove(const std::string &key);

    // Slots. A key holds at most one slot; releasing a key that holds none does nothing,
    // so every start is released exactly once whoever gets there first.
    int ProcessCount() const { return static_cast<int>(m_slots.size()); }
    int AllowedProcess() const { return m_allowedProcess; }
    void SetAllowedProcess(int allowed) { m_allowedProcess = allowed; }
    bool SlotFree() const { return jobs::SlotFree(ProcessCount(), m_allowedProcess); }
    void TakeSlot(const std::string &key);
    bool ReleaseSlot(const std::string &key);
    bool HoldsSlot(const std::string &key) const { return m_slots.count(key) != 0; }

    // WorkingForms. Register replaces an earlier window under the key; Unregister removes
    // the entry only while it is still runner's (a restarted row's new window stays).
    void Register(const std::string &key, JobRunner *runner);
    void Unregister(const std::string &key, const JobRunner *runner);
    JobRunner *WorkingForm(const std::string &key) const;
    int WorkingFormCount() const { return static_cast<int>(m_working.size()); }

    // Scheduler.
    void SetRestarters(Restarter restartDownload, Restarter restartConvert);
    // Brings the row back through a new hidden job window of its kind; nothing for a row
    // whose job still runs (HoldsWork, or a window registered under its key).
    void Restart(const std::string &key);
    // Starts the topmost pending row when a slot is free; at most one per call.
    void DoNextJob();

Q_SIGNALS:
    void RowAdded(int index);
    void RowChanged(int index);
    void RowRemoved(int index);
    void SlotsChanged(int processCount);

private:
    std::vector<JobRecord> m_rows;
    std::set<std::string> m_slots;
    std::map<std::string, JobRunner *> m_working;
    int m_allowedProcess = 1;
    Restarter m_restartDownload;
    Restarter m_restartConvert;
};

} // namespace rc::jobs
