#include "jobs/JobList.h"

#include <algorithm>

namespace rc::jobs {

JobList::JobList(QObject *parent)
    : QObject(parent)
{
}

JobList::~JobList() = default;

int JobList::IndexOf(const std::string &key) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].key == key)
            return static_cast<int>(i);
    }
    return -1;
}

const JobRecord *JobList::Find(const std::string &key) const
{
    const int index = IndexOf(key);
    return index < 0 ? nullptr : &m_rows[static_cast<std::size_t>(index)];
}

std::string JobList::NewKey(const std::string &timeOfDayText) const
{
    std::vector<std::string> taken;
    taken.reserve(m_rows.size() + m_slots.size() + m_working.size());
    for (const JobRecord &row : m_rows)
        taken.push_back(row.key);
    // A key still held by a window or a slot of a deleted row is not handed out again.
    for (const std::string &key : m_slots)
        taken.push_back(key);
    for (const auto &[key, runner] : m_working)
        taken.push_back(key);
    return MakeRowKey(timeOfDayText, taken);
}

bool JobList::Append(JobRecord row)
{
    if (row.key.empty() || IndexOf(row.key) >= 0)
        return false;
    m_rows.push_back(std::move(row));
    Q_EMIT RowAdded(RowCount() - 1);
    return true;
}

bool JobList::Update(const std::string &key, const std::function<void(JobRecord &)> &change)
{
    const int index = IndexOf(key);
    if (index < 0)
        return false;
    change(m_rows[static_cast<std::size_t>(index)]);
    Q_EMIT RowChanged(index);
    return true;
}

bool JobList::Remove(const std::string &key)
{
    const int index = IndexOf(key);
    if (index < 0)
        return false;
    m_rows.erase(m_rows.begin() + index);
    Q_EMIT RowRemoved(index);
    return true;
}

void JobList::TakeSlot(const std::string &key)
{
    if (m_slots.insert(key).second)
        Q_EMIT SlotsChanged(ProcessCount());
}

bool JobList::ReleaseSlot(const std::string &key)
{
    if (m_slots.erase(key) == 0)
        return false;
    Q_EMIT SlotsChanged(ProcessCount());
    return true;
}

void JobList::Register(const std::string &key, JobRunner *runner)
{
    m_working[key] = runner;
}

void JobList::Unregister(const std::string &key, const JobRunner *runner)
{
    auto it = m_working.find(key);
    if (it != m_working.end() && it->second == runner)
        m_working.erase(it);
}

JobRunner *JobList::WorkingForm(const std::string &key) const
{
    auto it = m_working.find(key);
    return it == m_working.end() ? nullptr : it->second;
}

void JobList::SetRestarters(Restarter restartDownload, Restarter restartConvert)
{
    m_restartDownload = std::move(restartDownload);
    m_restartConvert = std::move(restartConvert);
}

void JobList::Restart(const std::string &key)
{
    const JobRecord *row = Find(key);
    // A row whose job still runs is never started a second time: two transfers would write
    // into one file, and its slot would be taken twice under one key.
    if (!row || HoldsWork(row->state) || WorkingForm(key))
        return;
    // A copy: the restart writes into the row it reads.
    const JobRecord snapshot = *row;
    const Restarter &restart
        = snapshot.kind == JobKind::Download ? m_restartDownload : m_restartConvert;
    if (restart)
        restart(snapshot);
}

void JobList::DoNextJob()
{
    const auto next = NextJobRow(m_rows, ProcessCount(), m_allowedProcess);
    if (next)
        Restart(m_rows[*next].key);
}

} // namespace rc::jobs
