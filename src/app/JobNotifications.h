#pragma once

#include "app/JobNoticeRules.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <set>
#include <string>
#include <vector>

class QTimer;

namespace rc {
struct RunResult;
}
namespace rc::jobs {
class JobList;
class JobScheduler;
} // namespace rc::jobs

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

// Follows the scheduler's ends of runs and tells the sink of the finished and failed ones,
// once for all the runs that end within one grouping period, in words its rows give (name,
// folder, reason). A run the user stopped or deleted is left out, and so is one whose row
// is deleted, stopped or started again before the period is over: its end was the user's
// own doing, or is no longer news.
class JobNotifications final : public QObject
{
    Q_OBJECT
public:
    JobNotifications(const jobs::JobList &jobs, const jobs::JobScheduler &scheduler,
        NoticeSink &sink, QObject *parent = nullptr);
    ~JobNotifications() override;

    static constexpr int kGroupingMs = 1000;

private:
    void runEnded(const std::string &key, const RunResult &result);
    void runHandedOver(const std::string &key);
    void flush();

    const jobs::JobList &m_jobs;
    NoticeSink &m_sink;
    QTimer *m_group = nullptr;
    // Runs the user stopped whose end is still to come (a live recording ends by itself).
    std::set<std::string> m_stopped;
    std::vector<std::pair<std::string, jobs::JobState>> m_ended; // key, the end its row shows
};

} // namespace rc
