#pragma once

#include "app/JobNoticeRules.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

class QTimer;

namespace rc::jobs {
class JobList;
}

namespace rc {

// One notification as the desktop shows it.
struct JobNotice
{
    QString summary;
    QString body;
    QString category;
    QStringList files; // finished files; "Open" and "Show in folder" act on them
};

// Where notices go (the desktop's notification service, a tray balloon, a test).
class NoticeSink
{
public:
    virtual ~NoticeSink() = default;
    virtual void Show(const JobNotice &notice) = 0;
};

// Watches the job list for rows that end (EndsWithNotice) and tells the sink, once for all
// the rows that end within one grouping period. A row the user stops or deletes before the
// period is over is left out: its end was the user's own doing.
class JobNotifications final : public QObject
{
    Q_OBJECT
public:
    JobNotifications(const jobs::JobList &jobs, NoticeSink &sink, QObject *parent = nullptr);
    ~JobNotifications() override;

    static constexpr int kGroupingMs = 1000;

private:
    struct Tracked
    {
        jobs::JobState state = jobs::JobState::New;
        bool converted = false;
    };
    void rowChanged(int index);
    void resync();
    void flush();

    const jobs::JobList &m_jobs;
    NoticeSink &m_sink;
    QTimer *m_group = nullptr;
    std::map<std::string, Tracked> m_rows; // by key
    std::vector<std::pair<std::string, jobs::JobState>> m_ended; // key, the end it reached
};

} // namespace rc
