#pragma once

#include "jobs/FailureReason.h"
#include "jobs/JobRules.h"
#include "support/RunResult.h"

#include <QObject>

#include <functional>
#include <string>

namespace rc::jobs {

class JobList;

// One run of a row of the job list (a download with its optional conversion, or a
// conversion). It writes its progress into its row by key and ends with exactly one
// finished(RunResult). After Stop() it never writes into the list again (the row may be
// gone, or its key may already name another row); the end of a stopped run is Cancelled.
// QtCore only: no window ever holds a job.
class Job : public QObject
{
    Q_OBJECT
public:
    Job(JobList &list, std::string key, QObject *parent = nullptr);
    ~Job() override;

    const std::string &Key() const { return m_key; }
    // Begins the run from the row as it is now. A run that cannot begin ends inside the
    // call.
    virtual void Start() = 0;
    // Cancels the run; finished(Cancelled) follows at once or once the work has let go of
    // its files (a transfer thread, a converter process).
    void Stop();
    bool Stopped() const { return m_stopped; }
    bool Ended() const { return m_ended; }
    // The run holds a converter (for the "jobs running" question of the main window).
    virtual bool Converting() const { return false; }
    // A recording without an end of its own (a live stream): Stop means "enough", and the
    // run then ends as a finished one with what it has, through EndRecording.
    virtual bool RecordsUntilStopped() const { return false; }
    virtual void EndRecording() { }

Q_SIGNALS:
    void finished(const rc::RunResult &result);

protected:
    virtual void cancelWork() = 0;
    // Changes this job's row; nothing (false) once stopped or when the row is gone.
    bool updateRow(const std::function<void(JobRecord &)> &change);
    // Changes what no view shows (see JobList::Annotate), an ended job's row too; nothing
    // once stopped.
    bool annotateRow(const std::function<void(JobRecord &)> &change);
    // The row as it is now; nullptr once stopped or when the row is gone.
    const JobRecord *row() const;
    // Ends the run once: a failure writes its reason into the row first.
    void end(const RunResult &result);
    void fail(const RunResult &result, FailedWork work);

private:
    JobList &m_list;
    std::string m_key;
    bool m_stopped = false;
    bool m_ended = false;
};

} // namespace rc::jobs
