#pragma once

#include "jobs/JobRules.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>
#include <vector>

namespace rc {
class Notifier;
}

namespace rc::jobs {

class JobList;

// Keeps the job list across runs in one JSON file (jobs.json in the user's data folder).
// Every field of every row is kept except the page's request headers, which stay in memory
// (a cookie or a Referer on disk would outlive the session it belongs to).
//
//   JobListStore store(jobs, JobListStore::DefaultPath());
//   store.Restore();   // once, on the empty list, before anything else adds rows
//
// From Restore on, a change of the list is written at most kSaveDelayMs later (changes in
// between are written together), when the application quits and when the store ends. Each
// write replaces the file whole (a temporary file renamed over it), so a crash or a full
// disk leaves the previous list, never half of one. Only one running program may own the
// file: the start-up sequence hands a second start over to the first before any store
// exists.
class JobListStore final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFormatVersion = 1;
    static constexpr int kSaveDelayMs = 900;
    // A larger file is no list this program wrote: it goes aside as jobs.bad.
    static constexpr qint64 kMaxListBytes = 64 << 20;

    // $XDG_DATA_HOME/reelcatch/jobs.json, else ~/.local/share/reelcatch/jobs.json.
    static QString DefaultPath();
    // Where an unreadable list is kept aside: jobs.bad beside the list.
    static QString BadPath(const QString &listPath);

    // notifier: where the one message about an unreadable file goes (the default notifier
    // when null).
    JobListStore(
        JobList &jobs, QString listPath, Notifier *notifier = nullptr, QObject *parent = nullptr);
    ~JobListStore() override;

    // Appends the saved rows in their order, each as RestoredRow makes it. A missing file
    // is an empty list. A file that is not a list of this version is renamed to jobs.bad,
    // one message says so, and the list starts empty.
    void Restore();
    // Writes the list now when it changed since Restore and differs from what was last
    // written. False when the write failed (the next change tries again).
    bool Save();
    bool SavePending() const { return m_timer.isActive(); }
    QString ListPath() const { return m_path; }

    // The file's text for rows, and rows from such a text (nullopt when it is not JSON of
    // this version and shape: every row needs a unique non-empty key, a known kind and
    // state, and fields of the right types).
    static QByteArray Encode(const std::vector<JobRecord> &rows);
    // Rows whose names are not valid (SavedRowNamesValid) are left out and counted in
    // `dropped`, when given.
    static std::optional<std::vector<JobRecord>> Decode(
        const QByteArray &text, int *dropped = nullptr);

    // A saved row as it comes back: a job that was running or waiting is stopped
    // ("Cancelled!", speed " - ") so that Start resumes it from its kept work; stopped,
    // finished and failed rows come back as they were.
    static JobRecord RestoredRow(JobRecord saved);

private:
    void changed();
    // Renames the unreadable list to jobs.bad and says so once.
    void keepAside();
    void reportDropped(int dropped);

    QPointer<JobList> m_jobs;
    QString m_path;
    Notifier *m_notifier;
    QTimer m_timer;
    QByteArray m_written; // what the file holds, as far as this store knows
    bool m_restored = false;
    bool m_changed = false; // the list changed since Restore
    bool m_mayWrite = true;
};

} // namespace rc::jobs
