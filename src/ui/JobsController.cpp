/*
 * Drives the job list's buttons and context menu. The Start, Stop, Remove and Location buttons,
 * the menu entries and the Delete key all act through the scheduler on the row selected in the
 * view, then set which buttons and entries that row allows. The scheduler's started, pending and
 * ended signals and the list's row changes feed back in: they select an accepted job and refresh
 * the buttons when the selected row changes. m_startedMeanwhile is cleared by Stop and Delete
 * before their scheduler call and set by jobAccepted if a pending job starts meanwhile. The event
 * filter records right-button presses, which ItemClick reads to pop up the menu.
 */
#include "ui/JobsController.h"

#include "controls/PictureButton.h"
#include "jobs/JobList.h"
#include "jobs/JobRules.h"
#include "jobs/JobScheduler.h"
#include "options/ShellActions.h"
#include "support/Notifier.h"
#include "support/QtText.h"
#include "ui/JobListView.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeWidget>

namespace rc {

namespace {

// The property name that marks the menu entries which depend on the selected row.
constexpr const char *kTag = "tag";

// Accepts a null control, which is then simply skipped.
void Enable(QWidget *control, bool enabled)
{
    if (control)
        control->setEnabled(enabled);
}

} // namespace

JobsController::JobsController(jobs::JobScheduler &scheduler, jobs::JobListView &view,
    Controls controls, Services services, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_view(view)
    , m_controls(controls)
    , m_services(std::move(services))
{
    buildMenu(m_controls.menuParent);
    QTreeWidget *list = m_view.List();
    // Kept so eventFilter can tell which object an event came from by pointer alone.
    m_list = list;
    m_viewport = list->viewport();
    // The viewport receives the mouse presses and the list itself the key presses, so both are
    // filtered.
    list->viewport()->installEventFilter(this);
    list->installEventFilter(this);
    // A press on an item with any button refreshes the buttons and may open the menu.
    connect(list, &QTreeWidget::itemPressed, this, [this] { ItemClick(); });
    connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { ListDoubleClick(); });
    connect(m_controls.start, &PictureButton::Click, this, &JobsController::Start);
    connect(m_controls.stop, &PictureButton::Click, this, &JobsController::Stop);
    connect(m_controls.remove, &PictureButton::Click, this, &JobsController::Delete);
    connect(m_controls.location, &PictureButton::Click, this, &JobsController::Location);
    // Filtered for Enter events, to disable Start when no row is selected.
    m_controls.start->installEventFilter(this);
    m_controls.stop->installEventFilter(this);

    // A started job and a waiting one both select their row and set the buttons the same way.
    connect(&m_scheduler, &jobs::JobScheduler::jobStarted, this, &JobsController::jobAccepted);
    connect(&m_scheduler, &jobs::JobScheduler::jobPending, this, &JobsController::jobAccepted);
    connect(&m_scheduler, &jobs::JobScheduler::jobEnded, this, &JobsController::jobEnded);
    // A row's progress, end or failure changes what its buttons may do.
    connect(&m_scheduler.List(), &jobs::JobList::RowChanged, this, [this](int index) {
        const std::vector<jobs::JobRecord> &rows = m_scheduler.List().Rows();
        // The index is bounds-checked against the records, and only a change to the selected row
        // refreshes the buttons.
        if (index >= 0 && index < static_cast<int>(rows.size())
            && rows[static_cast<std::size_t>(index)].key == m_view.SelectedKey())
            followSelectedRow();
    });
}

JobsController::~JobsController() = default;

void JobsController::buildMenu(QWidget *parent)
{
    // Parented to menuParent. Each action added to the menu becomes its child, which is what
    // MenuEntry's findChild searches.
    m_menu = new QMenu(parent);
    m_menu->setObjectName(QStringLiteral("mnuMain"));
    auto entry = [this](const char *name, const QString &text) {
        QAction *action = m_menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        // The entries the selected row decides; the pointer rule of the window disables them.
        action->setProperty(kTag, QStringLiteral("mnu"));
        return action;
    };
    m_mnuResume = entry("mnuResume", QStringLiteral("&Resume"));
    m_mnuStop = entry("mnuStop", QStringLiteral("&Stop"));
    m_mnuDelete = entry("mnuDelete", QStringLiteral("&Delete"));
    m_menu->addSeparator();
    m_mnuLocation = entry("mnuLocation", QStringLiteral("&Location"));
    m_mnuPlay = entry("mnuPlay", QStringLiteral("&Play"));
    m_menu->addSeparator();
    m_mnuConvertSelected = entry("mnuConvertSelected", QStringLiteral("Convert Selected Item"));
    m_menu->addSeparator();
    m_mnuCopyURL = m_menu->addAction(QStringLiteral("&Copy URL to Clipboard    "));
    m_mnuCopyURL->setObjectName(QStringLiteral("mnuCopyURL"));

    connect(m_mnuStop, &QAction::triggered, this, [this] {
        // The entries flip before Stop runs, because Stop may return early without touching them.
        m_mnuStop->setEnabled(false);
        m_mnuResume->setEnabled(true);
        Stop();
    });
    connect(m_mnuResume, &QAction::triggered, this, [this] {
        m_mnuResume->setEnabled(false);
        m_mnuStop->setEnabled(true);
        Start();
    });
    connect(m_mnuDelete, &QAction::triggered, this, [this] {
        // Disabled before Delete, which itself resets only the buttons when no pending row starts.
        for (QAction *a : { m_mnuDelete, m_mnuStop, m_mnuResume, m_mnuLocation })
            a->setEnabled(false);
        Delete();
    });
    connect(m_mnuLocation, &QAction::triggered, this, &JobsController::Location);
    connect(m_mnuPlay, &QAction::triggered, this, &JobsController::Play);
    connect(m_mnuConvertSelected, &QAction::triggered, this, &JobsController::ConvertSelectedItem);
    connect(m_mnuCopyURL, &QAction::triggered, this, &JobsController::CopyURL);
}

QAction *JobsController::MenuEntry(const QString &name) const
{
    // Finds an entry by its object name, such as "mnuPlay"; nullptr when no entry has that name.
    return m_menu->findChild<QAction *>(name);
}

QString JobsController::selectedFilePath() const
{
    const jobs::JobRecord *row = m_view.SelectedRecord();
    if (!row)
        return {};
    // A folder without a trailing slash gets one, so path "/a" and name "b.mp4" give "/a/b.mp4".
    QString folder = Q(row->path);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + Q(row->name);
}

void JobsController::Start()
{
    const jobs::JobRecord *row = m_view.SelectedRecord();
    if (!row || Q(row->name).contains(QLatin1Char('%')))
        return;
    // A job that still holds its transfer runs already; a second start would write a
    // second transfer into the same file.
    if (jobs::HoldsWork(row->state) || m_scheduler.Busy(row->key))
        return;
    const std::string key = row->key;
    // The buttons flip before the scheduler is told; jobAccepted sets them again if the scheduler
    // reports the job.
    Enable(m_controls.stop, true);
    Enable(m_controls.start, false);
    m_scheduler.Start(key);
}

void JobsController::Stop()
{
    const std::string key = m_view.SelectedKey();
    // Cleared so that a job started through jobAccepted during the scheduler call can be told
    // apart from none.
    m_startedMeanwhile.clear();
    // A false result from the scheduler leaves the buttons and menu as they were.
    if (key.empty() || !m_scheduler.Stop(key))
        return;
    // The freed slot started a pending row, which is selected now: the buttons are its.
    if (!m_startedMeanwhile.empty()) {
        followSelectedRow();
        return;
    }
    // The stopped row stays selected, so Start and Resume now reach it.
    Enable(m_controls.stop, false);
    m_mnuStop->setEnabled(false);
    Enable(m_controls.start, true);
    m_mnuResume->setEnabled(true);
}

void JobsController::Delete()
{
    const std::string key = m_view.SelectedKey();
    if (key.empty())
        return;
    // The file on disk stays: Delete only forgets the row, and the unfinished part of a
    // download that nothing will continue now.
    m_startedMeanwhile.clear();
    m_scheduler.Delete(key);
    if (!m_startedMeanwhile.empty()) {
        followSelectedRow(); // a pending row started in the freed slot and is selected
        return;
    }
    // Location stays enabled: with no rows left it shows the download folder.
    Enable(m_controls.remove, false);
    Enable(m_controls.location, true);
    Enable(m_controls.start, false);
    Enable(m_controls.stop, false);
}

void JobsController::Location()
{
    // With no rows the download folder is shown. Otherwise the selected row's file is shown, and
    // nothing happens when no row is selected.
    if (m_scheduler.List().RowCount() == 0) {
        CurrentShellActions().ShowInFileManager(m_services.downloadPath());
        return;
    }
    const QString path = selectedFilePath();
    if (!path.isEmpty())
        CurrentShellActions().ShowInFileManager(path);
}

void JobsController::Play()
{
    const QString path = selectedFilePath();
    // Only an existing file is handed to the desktop; a missing one is ignored without a message.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    if (!CurrentShellActions().OpenWithAssociatedProgram(path)) {
        DefaultNotifier().ShowMessage(MessageIcon::Error, "Reelcatch",
            "No program is set up to open \"" + path.toStdString()
                + "\". Please choose one for this kind of file in your desktop's settings.");
    }
}

void JobsController::ConvertSelectedItem()
{
    const QString input = selectedFilePath();
    // Only a regular file goes to the convert dialog; a folder or a missing file does nothing.
    if (!input.isEmpty() && QFileInfo(input).isFile())
        m_services.openConvertDialog(input);
}

void JobsController::CopyURL()
{
    const jobs::JobRecord *row = m_view.SelectedRecord();
    if (!row)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(Q(row->url));
}

void JobsController::ListDoubleClick()
{
    const jobs::JobRecord *row = m_view.SelectedRecord();
    // With no row selected the Stop case runs, and Stop returns at once for the empty key.
    switch (row ? jobs::DoubleClickFor(*row) : jobs::DoubleClickAction::Stop) {
    case jobs::DoubleClickAction::Stop:
        Stop();
        break;
    case jobs::DoubleClickAction::Play:
        Play();
        break;
    case jobs::DoubleClickAction::Start:
        Start();
        break;
    }
}

void JobsController::ItemClick(bool popUpMenu)
{
    // An empty list leaves only the Location button enabled, which then shows the download folder.
    if (m_scheduler.List().RowCount() == 0) {
        Enable(m_controls.remove, false);
        Enable(m_controls.start, false);
        Enable(m_controls.stop, false);
        Enable(m_controls.location, true);
        m_mnuPlay->setEnabled(false);
        return;
    }
    ReSetBtnState();
    // Convert is enabled exactly when the Stop entry is not, as ReSetBtnState has just set it.
    m_mnuConvertSelected->setEnabled(!m_mnuStop->isEnabled());
    // The flag comes from the last press on the viewport and is cleared once it has opened the
    // menu.
    if (m_rightButtonDown && popUpMenu) {
        m_rightButtonDown = false;
        m_menu->popup(QCursor::pos());
    }
}

void JobsController::ReSetBtnState()
{
    const jobs::JobRecord *row = m_view.SelectedRecord();
    if (!row)
        return;
    // Start and Stop, and the Resume and Stop entries, are set opposite each other from whether
    // the row runs.
    const bool running = jobs::IsRunning(*row);
    Enable(m_controls.start, !running);
    Enable(m_controls.stop, running);
    Enable(m_controls.location, true);
    Enable(m_controls.remove, true);
    m_mnuPlay->setEnabled(!running);
    m_mnuResume->setEnabled(!running);
    m_mnuStop->setEnabled(running);
    m_mnuLocation->setEnabled(!running);
    m_mnuDelete->setEnabled(true);
    // A stopped row keeps the Location button but loses the Play and Location entries.
    if (jobs::IsStopped(*row)) {
        Enable(m_controls.location, true);
        m_mnuPlay->setEnabled(false);
        m_mnuLocation->setEnabled(false);
    }
}

void JobsController::SelectRow(const std::string &key)
{
    m_view.Select(key);
    // The program's own selection is not a click: the context menu stays closed.
    ItemClick(false);
    // Focus goes to the list, so the Delete key reaches the list's event filter.
    m_view.List()->setFocus();
}

void JobsController::jobAccepted(const std::string &key)
{
    // Stop and Delete read this after their scheduler call to learn that a pending row took the
    // freed slot.
    m_startedMeanwhile = key;
    SelectRow(key);
    // A job just started or waits for its slot: Delete and Stop reach it, Start does not.
    Enable(m_controls.remove, true);
    Enable(m_controls.stop, true);
    Enable(m_controls.start, false);
}

void JobsController::jobEnded(const std::string &, const RunResult &result)
{
    // Stop and Delete set the buttons themselves.
    if (!result.IsCancelled())
        followSelectedRow();
}

void JobsController::followSelectedRow()
{
    const jobs::JobRecord *row = m_view.SelectedRecord();
    if (!row)
        return;
    ReSetBtnState();
    if (m_scheduler.RunningJob(row->key)) {
        // A connecting row and a download of unknown length read as stopped, but their job
        // runs: Stop reaches it, Start would find it running.
        Enable(m_controls.start, false);
        Enable(m_controls.stop, true);
        m_mnuResume->setEnabled(false);
        m_mnuStop->setEnabled(true);
    }
    // Evaluated after the running-job override, so Convert follows the final state of the Stop
    // entry.
    m_mnuConvertSelected->setEnabled(!m_mnuStop->isEnabled());
}

int JobsController::RunningJobCount() const
{
    return jobs::RunningJobCount(m_scheduler.List().Rows());
}

bool JobsController::eventFilter(QObject *watched, QEvent *event)
{
    // Only pointers are compared here: the list sends events while it is being destroyed.
    if (watched == m_list && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        // The Delete key is the Delete button.
        Delete();
        // Returning true keeps the key from the list's own handling.
        return true;
    }
    if (watched == m_viewport && event->type() == QEvent::MouseButtonPress) {
        // Recorded before the list handles the press, so ItemClick, which itemPressed triggers,
        // sees it. Returning false lets the list still select the item.
        m_rightButtonDown = static_cast<QMouseEvent *>(event)->button() == Qt::RightButton;
        return false;
    }
    if (event->type() == QEvent::Enter
        && (watched == m_controls.start || watched == m_controls.stop)) {
        // Pointing at Start or Stop with no row selected leaves nothing to start.
        if (static_cast<QWidget *>(watched)->isEnabled() && m_view.SelectedKey().empty())
            Enable(m_controls.start, false);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace rc
