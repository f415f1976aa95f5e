#pragma once

#include <QIcon>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QTreeWidget;

namespace rc::jobs {
class JobHost;
class DownloadWindowFactory;
class JobList;
class JobListView;
class JobScheduler;
} // namespace rc::jobs

namespace rc {

class DetectionEngine;
class JobsController;
class Session;
class ProgramSettings;
class PictureButton;
class TrayIconControl;

// The program's main window: a frameless, skinned 800 x 500 window with its own title,
// the page buttons, the download page (job list) and the guide page, and the tray icon
// with its menu. It is a view of the session (detection, the job list and its scheduler),
// and holds the jobs controller that runs the list's commands.
class frmMain : public QWidget
{
    Q_OBJECT
public:
    // What the window does to the world outside itself; tests replace these.
    struct Hooks
    {
        // Asks a Yes/No question without waiting for it; answer(true) for Yes, called once,
        // at once or later.
        std::function<void(
            const QString &caption, const QString &text, std::function<void(bool yes)> answer)>
            askYesNo;
        std::function<void()> stopConverters; // ends the converter processes this program started
        std::function<void(const QString &url)> openWebPage;
        std::function<void()> endProgram; // after the shutdown has run
        std::function<void(bool on)> setCapture; // switches capture on or off
        std::function<bool()> capturing;
        // Opens a new convert dialog; inputFile is the file to convert, or empty.
        std::function<void(const QString &inputFile)> openConvertDialog;
    };

    // session must outlive the window.
    frmMain(Session &session, ProgramSettings &settings, QWidget *parent = nullptr);
    ~frmMain() override;

    void SetHooks(Hooks hooks);

    // The load sequence. A download folder that cannot be made is said in a message, and
    // the run saves to the initial folder instead (the options can choose another); the
    // load always goes on.
    void Load();

    // Applies the settings record to the window and the detection (called by the load and
    // by the options window after Apply).
    void SettingChanged();

    QString AppPath() const { return m_appPath; }
    int FormHeight() const { return m_formHeight; }
    int FormWidth() const { return m_formWidth; }
    // The folder history the job windows list under "Save  to:" (lives for the run).
    const QStringList &FolderHistory() const { return m_folderHistory; }

    // The download folder of the settings, ending in "/".
    QString DownloadPath() const;
    // The monitor as the tray shows it: switched on in the settings, and capture not failed.
    bool MonitorOn() const;

    QTreeWidget *listviewDownload() const { return m_listviewDownload; }
    TrayIconControl *TaskBarIcon1() const { return m_tray; }
    QMenu *mnuTray() const { return m_mnuTray; }
    QAction *mnuEnableMonitor() const { return m_mnuEnableMonitor; }
    QTimer *tmrStart() const { return m_tmrStart; }
    QWidget *frameDownload() const { return m_frameDownload; }
    QLabel *ImgGUIDE() const { return m_imgGuide; }
    QLabel *lblTitle() const { return m_lblTitle; }
    // By object name ("BtnGUIDE", "SpeedBtnStart" ...), for tests and screenshots.
    PictureButton *Button(const QString &name) const;

    // The tray pictures (monitor on / off), so callers can tell which one is shown.
    QIcon ActiveTrayPicture() const { return m_activePicture; }
    QIcon InactiveTrayPicture() const { return m_inactivePicture; }
    bool TrayShowsActivePicture() const;

    // Actions of the window's own controls.
    void BtnDownloadClick();
    void BtnGUIDEClick();
    void BtnMinimizeClick();
    void BtnExitClick();
    void TrayLeftClick();
    void TrayRightClick();
    void MnuShowHideClick();
    void MnuEnableMonitorClick();
    void MnuExitClick();

    // The web pages behind the tutorial and supported-sites buttons.
    static QString TutorialPageUrl();
    static QString SitesPageUrl();

    // Counts the rows whose Status holds "Pending..." plus those holding "%".
    int RunningJobCount() const;

    Session &session() const { return m_session; }
    // The session's job list (its rows, shown in listviewDownload) and the scheduler that
    // runs them.
    jobs::JobList &Jobs() const;
    jobs::JobScheduler &Scheduler() const;
    // The list's commands, buttons and context menu.
    JobsController &JobCommands() const { return *m_jobCommands; }
    jobs::JobListView &JobView() const { return *m_jobView; }
    // What the job windows use of this window.
    jobs::JobHost &Host() const { return *m_host; }
    // Opens the download job window of each offer.
    jobs::DownloadWindowFactory &OfferWindows() const { return *m_offerWindows; }

    bool ShutdownDone() const { return m_shutdownDone; }

    // The session's detection: capture control, packet analysis and offers.
    DetectionEngine &Detection() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildControls();
    void BuildJobListColumns();
    void ApplyTrayPicture();
    void StartTimerFired();
    void StartDrag();
    void SetSpeedControlsVisible(bool visible);
    void CaptureEnded(const QString &failure);
    void ExitAnswered(bool yes);
    void KeepRunning();
    class JobHostOfWindow;

    Session &m_session;
    ProgramSettings &m_settings;
    QString m_appPath;
    int m_formHeight = 0;
    int m_formWidth = 0;
    QStringList m_folderHistory;
    bool m_exitConfirmed = false; // "Some jobs are running?" was answered Yes
    bool m_asking = false; // that question is up
    Hooks m_hooks;
    QPixmap m_skin;
    QIcon m_activePicture;
    QIcon m_inactivePicture;
    QLabel *m_lblTitle = nullptr;
    QLabel *m_lblTitle2 = nullptr;
    QWidget *m_frameDownload = nullptr;
    QTreeWidget *m_listviewDownload = nullptr;
    QLabel *m_imgGuide = nullptr;
    PictureButton *m_btnDownload = nullptr;
    PictureButton *m_btnGuide = nullptr;
    PictureButton *m_btnAbout = nullptr;
    PictureButton *m_btnStart = nullptr;
    PictureButton *m_btnStop = nullptr;
    PictureButton *m_btnDelete = nullptr;
    PictureButton *m_btnLocation = nullptr;
    TrayIconControl *m_tray = nullptr;
    QMenu *m_mnuTray = nullptr;
    QAction *m_mnuShowHide = nullptr;
    QAction *m_mnuEnableMonitor = nullptr;
    QAction *m_mnuOptions = nullptr;
    QAction *m_mnuExit = nullptr;
    QTimer *m_tmrStart = nullptr;
    bool m_shutdownDone = false;
    bool m_captureFailed = false; // capture ended with a failure and was not retried yet
    std::unique_ptr<jobs::DownloadWindowFactory> m_offerWindows;
    jobs::JobListView *m_jobView = nullptr;
    std::unique_ptr<jobs::JobHost> m_host;
    JobsController *m_jobCommands = nullptr;
};

} // namespace rc
