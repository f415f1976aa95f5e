#pragma once

#include "jobs/JobRules.h"

#include <QObject>

#include <string>

class QTreeWidget;
class QTreeWidgetItem;

namespace rc::jobs {

class JobList;

// Keeps a list view in step with a job list: one item per record in the same order, the
// record's column texts, its key in the item (KeyRole). The records stay the truth; the view
// is only read back for which row the user selected.
class JobListView final : public QObject
{
    Q_OBJECT
public:
    static constexpr int KeyRole = Qt::UserRole;

    JobListView(QTreeWidget *list, JobList &jobs, QObject *parent = nullptr);

    // The eleven columns with their header texts; W is the list's default column width, the
    // width it gives a column added without one.
    void BuildColumns();

    QTreeWidget *List() const { return m_list; }
    // The selected row's key, empty when no row is selected.
    std::string SelectedKey() const;
    // The selected row's record, nullptr when no row is selected.
    const JobRecord *SelectedRecord() const;
    // Makes the row with key the current and only selected one (no effect for an unknown key).
    void Select(const std::string &key);
    QTreeWidgetItem *ItemFor(const std::string &key) const;

private:
    void Added(int index);
    void Changed(int index);
    void Removed(int index);
    void Fill(QTreeWidgetItem *item, const JobRecord &row) const;

    QTreeWidget *m_list;
    JobList &m_jobs;
};

} // namespace rc::jobs
