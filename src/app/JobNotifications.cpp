#include "app/JobNotifications.h"

#include "jobs/JobList.h"
#include "jobs/JobScheduler.h"
#include "support/QtText.h"
#include "support/RunResult.h"

#include <QTimer>

namespace rc {

JobNotifications::JobNotifications(const jobs::JobList &jobs, const jobs::JobScheduler &scheduler,
    NoticeSink &sink, QObject *parent)
    : QObject(parent)
    , m_jobs(jobs)
    , m_sink(sink)
    , m_group(new QTimer(this))
{
    m_group->setSingleShot(true);
    m_group->setInterval(kGroupingMs);
    connect(m_group, &QTimer::timeout, this, &JobNotifications::flush);
    connect(&scheduler, &jobs::JobScheduler::jobEnded, this, &JobNotifications::runEnded);
    connect(&scheduler, &jobs::JobScheduler::jobStopped, this,
        [this](const std::string &key) { m_stopped.insert(key); });
    connect(&scheduler, &jobs::JobScheduler::jobStarted, this, &JobNotifications::runHandedOver);
    connect(&scheduler, &jobs::JobScheduler::jobPending, this, &JobNotifications::runHandedOver);
}

JobNotifications::~JobNotifications() = default;

void JobNotifications::runHandedOver(const std::string &key)
{
    // A new run of the row: what an earlier one of it did is the past.
    m_stopped.erase(key);
}

void JobNotifications::runEnded(const std::string &key, const RunResult &result)
{
    if (m_stopped.erase(key) != 0 || result.IsCancelled())
        return;
    // A row that ended, ran again and ended again within the period tells its last end once.
    std::erase_if(m_ended, [&](const auto &item) { return item.first == key; });
    m_ended.emplace_back(
        key, result.IsFailed() ? jobs::JobState::Failed : jobs::JobState::Finished);
    if (!m_group->isActive())
        m_group->start();
}

void JobNotifications::flush()
{
    std::vector<EndedJob> ended;
    for (const auto &[key, end] : m_ended) {
        const jobs::JobRecord *row = m_jobs.Find(key);
        // Deleted, stopped or started again since it ended: no longer news.
        if (!row || row->state != end)
            continue;
        EndedJob job;
        job.failed = end == jobs::JobState::Failed;
        job.converted = row->kind == jobs::JobKind::Convert || row->converted;
        job.fileName = row->name;
        job.folder = row->path;
        if (!job.folder.empty() && job.folder.back() != '/')
            job.folder += '/';
        if (job.failed)
            job.reason = jobs::FailureText(*row);
        // A live recording that missed pieces says so.
        if (!job.failed && row->recorded && row->recorded->piecesMissed > 0)
            job.note = jobs::RecordedText(*row->recorded);
        ended.push_back(std::move(job));
    }
    m_ended.clear();
    if (ended.empty())
        return;
    const JobNoticeText text = NoticeFor(ended);
    JobNotice notice { Q(text.summary), Q(text.body), Q(text.category), {} };
    for (const std::string &file : text.files)
        notice.files << Q(file);
    m_sink.Show(notice);
}

} // namespace rc
