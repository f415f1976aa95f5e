/*
 * Holds the job rows in a vector in list order and finds each one by a linear search of its key.
 * Append refuses an empty or taken key, which keeps keys unique for every later Update, Annotate
 * and Remove. Each of these calls except Annotate emits the matching signal with the row's index.
 */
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

bool JobList::Append(JobRecord row)
{
    if (row.key.empty() || IndexOf(row.key) >= 0)
        return false;
    m_rows.push_back(std::move(row));
    // The new row is last, so its index is the count less one.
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

bool JobList::Annotate(const std::string &key, const std::function<void(JobRecord &)> &change)
{
    const int index = IndexOf(key);
    if (index < 0)
        return false;
    change(m_rows[static_cast<std::size_t>(index)]);
    return true;
}

bool JobList::Remove(const std::string &key)
{
    const int index = IndexOf(key);
    if (index < 0)
        return false;
    // The signal carries the index the row had; by the time it is emitted, the rows after it have
    // already moved up by one.
    m_rows.erase(m_rows.begin() + index);
    Q_EMIT RowRemoved(index);
    return true;
}

} // namespace rc::jobs
