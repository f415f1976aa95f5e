#pragma once

#include "support/RunResult.h"

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QAction;
class QMenu;
class QTreeWidget;
class QWidget;

namespace rc::jobs {
class JobListView;
class JobScheduler;
} // namespace rc::jobs

namespace rc {

class PictureButton;

// The job list's commands (Start, Stop, Delete, Location, Play, Convert Selected Item,
// Copy URL, double click, the Delete key, the context menu) on the selected row, and the
// command buttons and menu entries, which follow the selected row whenever it or the
// scheduler changes. The main window builds the controls and wires them here.
class JobsController final : public QObject
{
    Q_OBJECT
public:
    struct Controls
    {
        PictureButton *start = nullptr;
        PictureButton *stop = nullptr;
        PictureButton *remove = nullptr; // "Delete"
        PictureButton *location = nullptr;
        QWidget *menuParent = nullptr; // owns the context menu
    };
    struct Services
    {
        std::function<QString()> downloadPath; // ending in "/"
        std::function<void(const QString &inputFile)> openConvertDialog;
    };

    JobsController(jobs::JobScheduler &scheduler, jobs::JobListView &view, Controls controls,
        Services services, QObject *parent = nullptr);
    ~JobsController() override;

    // The list's context menu and its entries by object name ("mnuResume", "mnuStop",
    // "mnuDelete", "mnuLocation", "mnuPlay", "mnuConvertSelected", "mnuCopyURL").
    QMenu *Menu() const { return m_menu; }
    QAction *MenuEntry(const QString &name) const;

    // The commands; each works on the selected row and does nothing without one
    // (Location opens the download folder when the list is empty).
    void Start();
    void Stop();
    void Delete();
    void Location();
    void Play();
    void ConvertSelectedItem();
    void CopyURL();
    void ListDoubleClick();
    // The buttons and menu entries from the selected row; popUpMenu also opens the context
    // menu after a right-button press (a user's click, not the program's own selection).
    void ItemClick(bool popUpMenu = true);
    void ReSetBtnState();
    // Makes the row current, the buttons and entries follow it, the list gets the focus.
    void SelectRow(const std::string &key);

    // The last mouse press on the list was the right button.
    bool RightButtonDown() const { return m_rightButtonDown; }
    void SetRightButtonDown(bool down) { m_rightButtonDown = down; }
    // Rows whose Status holds "Pending..." plus those holding "%".
    int RunningJobCount() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenu(QWidget *parent);
    void jobAccepted(const std::string &key);
    void jobEnded(const std::string &key, const RunResult &result);
    // The buttons and entries from the selected row after a change the user did not make:
    // the row's status as ReSetBtnState reads it, and Stop (not Start) while its job runs.
    void followSelectedRow();
    QString selectedFilePath() const;

    jobs::JobScheduler &m_scheduler;
    jobs::JobListView &m_view;
    Controls m_controls;
    const QObject *m_list = nullptr;
    const QObject *m_viewport = nullptr;
    Services m_services;
    bool m_rightButtonDown = false;
    std::string m_startedMeanwhile; // the row a command's freed slot started, if any
    QMenu *m_menu = nullptr;
    QAction *m_mnuResume = nullptr;
    QAction *m_mnuStop = nullptr;
    QAction *m_mnuDelete = nullptr;
    QAction *m_mnuLocation = nullptr;
    QAction *m_mnuPlay = nullptr;
    QAction *m_mnuConvertSelected = nullptr;
    QAction *m_mnuCopyURL = nullptr;
};

} // namespace rc
