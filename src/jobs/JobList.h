#pragma once

#include "jobs/JobRules.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

namespace rc::jobs {

// The job list: one record per row in list order, on the user-interface thread. Views
// show the records and follow the signals; jobs write their row by key. Which rows run is
// the scheduler's business (JobScheduler).
//
//   jobs.Append(record);  // record.key unique (JobScheduler::NewKey)
//   jobs.Update(key, [](JobRecord &r) { r.state = JobState::Finished; });
class JobList final : public QObject
{
    Q_OBJECT
public:
    explicit JobList(QObject *parent = nullptr);
    ~JobList() override;

    const std::vector<JobRecord> &Rows() const { return m_rows; }
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    // -1 when no row has the key.
    int IndexOf(const std::string &key) const;
    const JobRecord *Find(const std::string &key) const;

    // False (nothing added) when the key is empty or taken.
    bool Append(JobRecord row);
    // Changes the row with key through change; false when there is none.
    bool Update(const std::string &key, const std::function<void(JobRecord &)> &change);
    // Changes bookkeeping of the row that no view shows, without RowChanged: it is saved
    // with the row's next change.
    bool Annotate(const std::string &key, const std::function<void(JobRecord &)> &change);
    // Forgets the row (its job is the scheduler's business).
    bool Remove(const std::string &key);

Q_SIGNALS:
    void RowAdded(int index);
    void RowChanged(int index);
    void RowRemoved(int index);

private:
    std::vector<JobRecord> m_rows;
};

} // namespace rc::jobs
