/*
 * Mirrors a job list in a tree widget. The list's added, changed and removed signals each carry a
 * row index, and the item at that same index is created, refilled or deleted, so items stay in
 * record order. Each item also holds its record's key, which turns the selection back into a
 * record through the list's Find and IndexOf.
 */
#include "ui/JobListView.h"

#include "jobs/JobList.h"
#include "support/QtText.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace rc::jobs {

JobListView::JobListView(QTreeWidget *list, JobList &jobs, QObject *parent)
    : QObject(parent)
    , m_list(list)
    , m_jobs(jobs)
{
    connect(&m_jobs, &JobList::RowAdded, this, &JobListView::Added);
    connect(&m_jobs, &JobList::RowChanged, this, &JobListView::Changed);
    connect(&m_jobs, &JobList::RowRemoved, this, &JobListView::Removed);
    // Clearing first and adding every existing row keeps item indexes aligned with records, since
    // later signals name positions in the record list.
    m_list->clear();
    for (int i = 0; i < m_jobs.RowCount(); ++i)
        Added(i);
}

void JobListView::BuildColumns()
{
    // Each column's width is this default size times its factor from kWidthFactors.
    const int w = m_list->header()->defaultSectionSize();
    QStringList headers;
    for (const char *text : kHeaderTexts)
        headers << QString::fromLatin1(text);
    m_list->setColumnCount(ColumnCount);
    m_list->setHeaderLabels(headers);
    for (int i = 0; i < ColumnCount; ++i)
        m_list->setColumnWidth(i, static_cast<int>(w * kWidthFactors[static_cast<std::size_t>(i)]));
}

void JobListView::Fill(QTreeWidgetItem *item, const JobRecord &row) const
{
    // The key is stored in column 0 under KeyRole, where SelectedKey reads it back.
    item->setData(0, KeyRole, Q(row.key));
    for (int c = 0; c < ColumnCount; ++c)
        item->setText(c, Q(ColumnText(row, static_cast<Column>(c))));
}

void JobListView::Added(int index)
{
    auto *item = new QTreeWidgetItem;
    Fill(item, m_jobs.Rows()[static_cast<std::size_t>(index)]);
    m_list->insertTopLevelItem(index, item);
}

void JobListView::Changed(int index)
{
    // topLevelItem gives nullptr for an index outside the list, so a change to a row with no item
    // is ignored.
    if (QTreeWidgetItem *item = m_list->topLevelItem(index))
        Fill(item, m_jobs.Rows()[static_cast<std::size_t>(index)]);
}

void JobListView::Removed(int index)
{
    delete m_list->takeTopLevelItem(index);
}

std::string JobListView::SelectedKey() const
{
    const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return {};
    // With several items selected, only the first one's key is used.
    return selected.first()->data(0, KeyRole).toString().toStdString();
}

const JobRecord *JobListView::SelectedRecord() const
{
    const std::string key = SelectedKey();
    return key.empty() ? nullptr : m_jobs.Find(key);
}

QTreeWidgetItem *JobListView::ItemFor(const std::string &key) const
{
    const int index = m_jobs.IndexOf(key);
    return index < 0 ? nullptr : m_list->topLevelItem(index);
}

void JobListView::Select(const std::string &key)
{
    QTreeWidgetItem *item = ItemFor(key);
    if (!item)
        return;
    m_list->clearSelection();
    m_list->setCurrentItem(item);
    item->setSelected(true);
}

} // namespace rc::jobs
