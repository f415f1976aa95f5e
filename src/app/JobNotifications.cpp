#include "app/JobNotifications.h"

#include "jobs/JobList.h"
#include "support/QtText.h"

#include <QTimer>

namespace rc {
namespace {

bool Converting(const jobs::JobRecord &row)
{
    return row.kind == jobs::JobKind::Convert || row.state == jobs::JobState::WaitingToConvert
        || row.state == jobs::JobState::Converting;
}

} // namespace

JobNotifications::JobNotifications(const jobs::JobList &jobs, NoticeSink &sink, QObject *parent)
    : QObject(parent)
    , m_jobs(jobs)
    , m_sink(sink)
    , m_group(new QTimer(this))
{
    m_group->setSingleShot(true);
    m_group->setInterval(kGroupingMs);
    connect(m_group, &QTimer::timeout, this, &JobNotifications::flush);
    connect(&jobs, &jobs::JobList::RowAdded, this, &JobNotifications::rowChanged);
    connect(&jobs, &jobs::JobList::RowChanged, this, &JobNotifications::rowChanged);
    connect(&jobs, &jobs::JobList::RowRemoved, this, &JobNotifications::resync);
    resync();
}

JobNotifications::~JobNotifications() = default;

void JobNotifications::rowChanged(int index)
{
    if (index < 0 || index >= m_jobs.RowCount())
        return;
    const jobs::JobRecord &row = m_jobs.Rows()[std::size_t(index)];
    const auto known = m_rows.find(row.key);
    if (known == m_rows.end()) {
        // A row that arrives ended (restored from the saved list) has nothing to tell.
        m_rows[row.key] = { row.state, Converting(row) };
        return;
    }
    Tracked &tracked = known->second;
    const jobs::JobState before = tracked.state;
    tracked.state = row.state;
    if (row.state == jobs::JobState::Pending || row.state == jobs::JobState::Connecting)
        tracked.converted = row.kind == jobs::JobKind::Convert; // a new run of the row
    tracked.converted = tracked.converted || Converting(row);
    if (!EndsWithNotice(before, row.state))
        return;
    // A row that ended, ran again and ended again within the period tells its last end once.
    std::erase_if(m_ended, [&](const auto &item) { return item.first == row.key; });
    m_ended.emplace_back(row.key, row.state);
    if (!m_group->isActive())
        m_group->start();
}

void JobNotifications::resync()
{
    std::map<std::string, Tracked> rows;
    for (const jobs::JobRecord &row : m_jobs.Rows()) {
        const auto known = m_rows.find(row.key);
        rows[row.key]
            = known != m_rows.end() ? known->second : Tracked { row.state, Converting(row) };
    }
    m_rows = std::move(rows);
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
        const auto tracked = m_rows.find(key);
        job.converted = tracked != m_rows.end() && tracked->second.converted;
        job.fileName = row->name;
        job.folder = row->path;
        if (!job.folder.empty() && job.folder.back() != '/')
            job.folder += '/';
        job.reason = row->failure;
        // A live recording that missed pieces says so in its row's progress.
        if (!job.failed && row->progress.find(" missed") != std::string::npos)
            job.note = row->progress;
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
