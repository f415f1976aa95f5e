/*
 * Builds and runs the program's frameless main window: the navigation and command buttons, the job
 * list view, the guide picture, the tray icon with its menu, and the row context menu. The
 * constructor creates the detection engine, the job list and the host adapter that job windows
 * use, and routes detection offers through a queue into download windows. Load then fixes the
 * size, checks the download folder and applies the settings through SettingChanged. Actions that
 * leave the window (questions, web pages, capture, ending the program, the convert dialog) go
 * through hooks that SetHooks can replace, and closeEvent asks before quitting while jobs run,
 * then shuts everything down once.
 */
#include "app/frmMain.h"

#include "app/DesktopNotifications.h"
#include "app/JobNotifications.h"
#include "app/MessageBoxNotifier.h"
#include "app/ProgramSettings.h"
#include "app/StartupFileTypes.h"
#include "app/SystemIntegration.h"
#include "controls/ListViewHeaderSkin.h"
#include "controls/PictureButton.h"
#include "controls/TrayIconControl.h"
#include "controls/WindowPlacement.h"
#include "convert/AVC.h"
#include "detect/DetectionEngine.h"
#include "jobs/DownloadWindowFactory.h"
#include "jobs/JobFiles.h"
#include "jobs/JobHost.h"
#include "jobs/JobList.h"
#include "jobs/JobListView.h"
#include "jobs/OfferQueue.h"
#include "jobs/frmConvertnew.h"

#include "options/ShellActions.h"
#include "support/FileNaming.h"
#include "support/Notifier.h"
#include "support/ProgramFolder.h"
#include "support/ProgramVersion.h"
#include <QLineEdit>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSvgRenderer>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>
#include <optional>

#ifndef RC_UPDATE_SERVER
// Base address of the tutorial and sites pages, unless the build defines RC_UPDATE_SERVER.
#define RC_UPDATE_SERVER "https://www.reelcatch.com"
#endif

// Registers the compiled-in resources so the ":/reelcatch/" paths used by art() resolve.
// Q_INIT_RESOURCE must be called outside any namespace, which is why this is a free function.
static void initArtwork()
{
    Q_INIT_RESOURCE(reelcatch);
}

namespace rc {
namespace {
// The window's fixed size; Load copies it into FORMWIDTH and FORMHEIGHT, and resizeEvent holds the
// window to it.
constexpr int kWidth = 800;
constexpr int kHeight = 500;
// Painted by paintEvent when no skin bitmap could be loaded.
const QColor kBackground(93, 142, 232);
// Name of the dynamic property that groups objects: "speed" marks the four command buttons and
// "mnu" the row menu entries that mouseMoveEvent disables.
constexpr const char *kTag = "tag";

QIcon art(const char *name)
{
    return QIcon(QStringLiteral(":/reelcatch/") + QLatin1String(name));
}

bool isSpeed(const QObject *o)
{
    return o->property(kTag).toString() == QLatin1String("speed");
}

QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}
} // namespace

// What the job windows use of the main window.
class frmMain::JobHostOfWindow final : public jobs::JobHost
{
public:
    // Each call is forwarded to the main window, so job windows share its job list, settings
    // record, folder history and buttons.
    explicit JobHostOfWindow(frmMain &window)
        : m_window(window)
    {
    }
    jobs::JobList &Jobs() override { return m_window.Jobs(); }
    Settings &Record() override { return m_window.m_settings.Record(); }
    QString DownloadPath() const override { return m_window.DownloadPath(); }
    // Returned by reference, so job windows edit the same list that Load fills with the download
    // folder and "Clear".
    QStringList &FolderHistory() override { return m_window.ComboTargetPath; }
    void ShowDownloadPage() override { m_window.BtnDownloadClick(); }
    void SelectRow(const std::string &key) override
    {
        m_window.JobView().Select(key);
        // A job window is not a click: the context menu stays closed.
        m_window.ItemClick(false);
        m_window.listviewDownload()->setFocus();
    }
    void ReSetBtnState() override { m_window.ReSetBtnState(); }
    // Once a job runs, Stop and Delete make sense and a second Start does not.
    void JobStarted() override
    {
        m_window.SetButtonEnabled("SpeedBtnDelete", true);
        m_window.SetButtonEnabled("SpeedBtnStop", true);
        m_window.SetButtonEnabled("SpeedBtnStart", false);
    }
    void ReleaseOffer(std::int64_t handle) override { m_window.Detection().ReleaseOffer(handle); }

private:
    frmMain &m_window;
};

// Order matters: the detection engine comes first because the hooks, the offer factory and the
// queue use it; the job list comes before m_host and BuildControls, because JobListView binds to
// it.
frmMain::frmMain(ProgramSettings &settings, QWidget *parent, const QString &captureFolder)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint)
    , m_settings(settings)
{
    // An empty captureFolder falls back to the user's runtime folder.
    m_detection
        = new DetectionEngine(this, captureFolder.isEmpty() ? UserRuntimeFolder() : captureFolder);
    // Detection reads the record as it is when it acts, applied or not.
    m_detection->ReadSettingsFrom(m_settings.Record());
    connect(&m_detection->Sniffer(), &SnifferVC::CaptureEnded, this, &frmMain::CaptureEnded);
    initArtwork();
    m_activePicture = art("tray_active.svg");
    m_inactivePicture = art("tray_inactive.svg");
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Reelcatch"));
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(9);
    setFont(font);
    setMouseTracking(true);
    setAutoFillBackground(false);
    resize(kWidth, kHeight);

    // The question has no parent: whatever window it would belong to may close first.
    m_hooks.askYesNo
        = [](const QString &caption, const QString &text, std::function<void(bool)> answer) {
              AskYesNo(nullptr, caption, text, std::move(answer));
          };
    m_hooks.stopConverters = [] { StopAllConversions(); };
    m_hooks.openWebPage = [](const QString &url) { QDesktopServices::openUrl(QUrl(url)); };
    m_hooks.endProgram = [] { QCoreApplication::quit(); };
    m_hooks.setCapture = [this](bool on) {
        if (on)
            m_detection->StartCapture();
        else
            m_detection->StopCapture();
    };
    m_hooks.capturing = [this] { return m_detection->Sniffer().Sniffing(); };
    // Each call opens a new non-modal convert dialog; a non-empty inputFile is filled in already.
    m_hooks.openConvertDialog = [this](const QString &inputFile) {
        auto *dialog = new jobs::frmConvertnew(*m_host);
        if (!inputFile.isEmpty())
            dialog->txtInputFile->setText(inputFile);
        dialog->show();
    };

    m_jobs = new jobs::JobList(this);
    // The scheduler's limit is MaxJobs - 1 (see SettingChanged), so 1 is what a MaxJobs of 2 would
    // give.
    m_jobs->SetAllowedProcess(1); // until the settings are applied
    m_host = std::make_unique<JobHostOfWindow>(*this);
    // Offers open download job windows; Start, Resume and the scheduler bring rows back
    // through new hidden windows of their kind.
    m_offerWindows = std::make_unique<jobs::DownloadWindowFactory>(
        *m_host, m_detection->Tables(), m_detection->Sockets());
    // Download rows and convert rows are restarted through the host, each by its own kind of
    // window.
    m_jobs->SetRestarters(
        [this](const jobs::JobRecord &row) { jobs::RestartDownloadRow(*m_host, row); },
        [this](const jobs::JobRecord &row) { jobs::RestartConvertRow(*m_host, row); });
    // Creates m_tray, which the notification and tooltip lambdas below use when they run.
    BuildControls();
    // Jobs that end are told to the desktop; without a notification service, to the tray.
    auto *notices = new DesktopNotifications(
        [this](const JobNotice &notice) { ShowNoticeOnTray(*m_tray, notice); }, this);
    new JobNotifications(*m_jobs, *notices, this);
    // Offers open their windows a few at a time; the tray says how many wait.
    auto *offers = new jobs::OfferQueue(
        [this](const detect::JobOffer &offer, std::int64_t handle) {
            return m_offerWindows->OpenWindow(offer, handle);
        },
        this);
    // The detection engine hands offers to the queue instead of opening windows itself; the queue
    // calls the factory when a window may open.
    m_detection->SetJobWindowFactory(offers);
    // Example: with nothing waiting, WaitingText is empty and the tooltip is just "Reelcatch";
    // otherwise its text goes on a second line.
    connect(offers, &jobs::OfferQueue::WaitingChanged, this, [this](int waiting, int dropped) {
        const QString text = jobs::OfferQueue::WaitingText(waiting, dropped);
        m_tray->SetToolTip(
            QStringLiteral("Reelcatch") + (text.isEmpty() ? QString() : QLatin1Char('\n') + text));
    });
}

frmMain::~frmMain()
{
    // The offer windows call back into the detection; they go before it does.
    m_offerWindows.reset();
}

// Example: hooks with only openWebPage set replace that one hook, and the six others keep their
// current functions.
void frmMain::SetHooks(Hooks hooks)
{
    // A hook left empty keeps the window's own behaviour.
    if (hooks.askYesNo)
        m_hooks.askYesNo = std::move(hooks.askYesNo);
    if (hooks.stopConverters)
        m_hooks.stopConverters = std::move(hooks.stopConverters);
    if (hooks.openWebPage)
        m_hooks.openWebPage = std::move(hooks.openWebPage);
    if (hooks.endProgram)
        m_hooks.endProgram = std::move(hooks.endProgram);
    if (hooks.setCapture)
        m_hooks.setCapture = std::move(hooks.setCapture);
    if (hooks.capturing)
        m_hooks.capturing = std::move(hooks.capturing);
    if (hooks.openConvertDialog)
        m_hooks.openConvertDialog = std::move(hooks.openConvertDialog);
}

QString frmMain::TutorialPageUrl()
{
    return QStringLiteral(RC_UPDATE_SERVER "/tutorial.html");
}
QString frmMain::SitesPageUrl()
{
    return QStringLiteral(RC_UPDATE_SERVER "/sites.html");
}

// Compares cache keys, which copies of one QIcon share, rather than the pictures themselves.
bool frmMain::TrayShowsActivePicture() const
{
    return m_tray->BaseIcon().cacheKey() == m_activePicture.cacheKey();
}

// Finds a PictureButton by object name among all descendants; null when there is none.
PictureButton *frmMain::Button(const QString &name) const
{
    return findChild<PictureButton *>(name);
}

// Every control is placed at absolute coordinates inside the fixed 800 by 500 window.
void frmMain::BuildControls()
{
    auto makeLabel = [this](const QString &name, const QRect &geometry) {
        auto *label = new QLabel(this);
        label->setObjectName(name);
        label->setGeometry(geometry);
        label->installEventFilter(this);
        return label;
    };
    // The title labels get this window's event filter, so a press on them starts a window move.
    m_lblTitle = makeLabel(QStringLiteral("lblTitle"), QRect(32, 0, 300, 32));
    m_lblTitle->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    m_lblTitle2 = makeLabel(QStringLiteral("lblTitle2"), QRect(332, 0, 400, 32));

    auto makeButton = [this](const QString &name, PictureButton::Face face, const char *picture,
                          const QString &caption, const QRect &geometry) {
        auto *button = new PictureButton(face, art(picture), caption, this);
        button->setObjectName(name);
        button->setGeometry(geometry);
        button->setToolTip(caption);
        return button;
    };
    const auto nav = PictureButton::Face::Navigation;
    // The two caption buttons end at x 766 and 794, inside the 800-pixel width.
    auto *btnMinimize = makeButton(QStringLiteral("btnMinimize"), PictureButton::Face::Caption,
        "caption_minimize.svg", {}, QRect(740, 5, 26, 22));
    btnMinimize->setToolTip(QStringLiteral("Minimize"));
    auto *btnExit = makeButton(QStringLiteral("btnExit"), PictureButton::Face::Caption,
        "caption_close.svg", {}, QRect(768, 5, 26, 22));
    btnExit->setToolTip(QStringLiteral("Close"));
    auto *btnDownload = makeButton(QStringLiteral("BtnDownload"), nav, "nav_download.svg",
        QStringLiteral("Downloads"), QRect(14, 40, 84, 74));
    auto *btnGuide = makeButton(QStringLiteral("BtnGUIDE"), nav, "nav_guide.svg",
        QStringLiteral("Guide"), QRect(100, 40, 84, 74));
    auto *btnConvert = makeButton(QStringLiteral("BtnConvert"), nav, "nav_convert.svg",
        QStringLiteral("Convert"), QRect(186, 40, 84, 74));
    auto *btnOptions = makeButton(QStringLiteral("BtnOptions"), nav, "nav_options.svg",
        QStringLiteral("Options"), QRect(272, 40, 84, 74));
    auto *btnAbout = makeButton(QStringLiteral("BtnAbout"), nav, "nav_tutorial.svg",
        QStringLiteral("Tutorial"), QRect(372, 40, 84, 74));
    auto *btnSites = makeButton(QStringLiteral("BtnSites"), nav, "nav_sites.svg",
        QStringLiteral("Sites"), QRect(458, 40, 84, 74));
    btnConvert->setToolTip(QStringLiteral("Convert a video or audio file"));
    btnOptions->setToolTip(QStringLiteral("Options"));
    btnAbout->setToolTip(QStringLiteral("Open the tutorial web page"));
    btnSites->setToolTip(QStringLiteral("Open the list of supported sites"));

    const auto command = PictureButton::Face::Command;
    // Laid out from x 18 in steps of 102 at y 159: 18, 120, 222, 324, each 96 wide and 28 high.
    // The "speed" property lets SetSpeedControlsVisible and mouseMoveEvent find them.
    const struct
    {
        const char *name, *picture, *caption;
    } speed[] = {
        { "SpeedBtnStart", "cmd_start.svg", "Start" },
        { "SpeedBtnStop", "cmd_stop.svg", "Stop" },
        { "SpeedBtnDelete", "cmd_delete.svg", "Delete" },
        { "SpeedBtnLocation", "cmd_location.svg", "Location" },
    };
    int x = 18;
    for (const auto &s : speed) {
        auto *button = makeButton(QLatin1String(s.name), command, s.picture,
            QLatin1String(s.caption), QRect(x, 159, 96, 28));
        button->setProperty(kTag, QStringLiteral("speed"));
        x += 102;
    }

    // Starts at y 192, just below the command buttons, which end at y 187.
    m_frameDownload = new QWidget(this);
    m_frameDownload->setObjectName(QStringLiteral("frameDownload"));
    m_frameDownload->setGeometry(10, 192, 780, 298);
    auto *frameLayout = new QVBoxLayout(m_frameDownload);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    m_listviewDownload = new QTreeWidget(m_frameDownload);
    m_listviewDownload->setObjectName(QStringLiteral("listviewDownload"));
    m_listviewDownload->setRootIsDecorated(false);
    m_listviewDownload->setUniformRowHeights(true);
    m_listviewDownload->setAlternatingRowColors(true);
    m_listviewDownload->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listviewDownload->setFrameShape(QFrame::NoFrame);
    m_listviewDownload->setStyleSheet(QStringLiteral(
        "QTreeWidget { background: white; alternate-background-color: #f5f8fd; border: none; }"
        "QTreeWidget::item { height: 22px; }"
        "QTreeWidget::item:selected { background: #cfe0f8; color: #10336f; }"));
    frameLayout->addWidget(m_listviewDownload);
    m_jobView = new jobs::JobListView(m_listviewDownload, *m_jobs, this);
    // The viewport sees a press before the tree handles it, so RightButtonDown is already set when
    // itemPressed calls ItemClick.
    m_listviewDownload->viewport()->installEventFilter(this);
    connect(m_listviewDownload, &QTreeWidget::itemPressed, this, [this] { ItemClick(); });
    connect(
        m_listviewDownload, &QTreeWidget::itemDoubleClicked, this, [this] { ListDoubleClick(); });

    m_imgGuide = new QLabel(this);
    m_imgGuide->setObjectName(QStringLiteral("ImgGUIDE"));
    m_imgGuide->setGeometry(10, 156, 780, 334);
    {
        // The SVG is rendered once onto a white pixmap of the label's size, 780 by 334.
        QPixmap guide(m_imgGuide->size());
        guide.fill(Qt::white);
        QPainter painter(&guide);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer(QStringLiteral(":/reelcatch/guide.svg"))
            .render(&painter, QRectF(QPointF(0, 0), guide.size()));
        painter.end();
        m_imgGuide->setPixmap(guide);
    }
    m_imgGuide->hide();

    m_tray = new TrayIconControl(this);
    m_tray->SetToolTip(QStringLiteral("Reelcatch"));
    m_mnuTray = new QMenu(this);
    m_mnuTray->setObjectName(QStringLiteral("mnuTray"));
    m_mnuShowHide = m_mnuTray->addAction(QStringLiteral("Show/Hide Main Window"));
    // Starts checked; SettingChanged then sets it from the record.
    m_mnuEnableMonitor = m_mnuTray->addAction(QStringLiteral("Enable video monitor engine"));
    m_mnuEnableMonitor->setCheckable(true);
    m_mnuEnableMonitor->setChecked(true);
    m_mnuOptions = m_mnuTray->addAction(QStringLiteral("Options..."));
    m_mnuTray->addSeparator();
    m_mnuExit = m_mnuTray->addAction(QStringLiteral("Exit"));

    // Started by Load and stopped on its first timeout, so capture begins about two seconds after
    // Load.
    m_tmrStart = new QTimer(this);
    m_tmrStart->setObjectName(QStringLiteral("tmrStart"));
    m_tmrStart->setInterval(2000);

    connect(btnMinimize, &PictureButton::Click, this, &frmMain::BtnMinimizeClick);
    connect(btnExit, &PictureButton::Click, this, &frmMain::BtnExitClick);
    connect(btnDownload, &PictureButton::Click, this, &frmMain::BtnDownloadClick);
    connect(btnGuide, &PictureButton::Click, this, &frmMain::BtnGUIDEClick);
    connect(btnOptions, &PictureButton::Click, this, [this] { m_settings.ShowOptions(); });
    connect(
        btnAbout, &PictureButton::Click, this, [this] { m_hooks.openWebPage(TutorialPageUrl()); });
    connect(btnSites, &PictureButton::Click, this, [this] { m_hooks.openWebPage(SitesPageUrl()); });
    connect(m_tray, &TrayIconControl::LeftClick, this, &frmMain::TrayLeftClick);
    connect(m_tray, &TrayIconControl::RightClick, this, &frmMain::TrayRightClick);
    connect(m_mnuShowHide, &QAction::triggered, this, &frmMain::MnuShowHideClick);
    // The entry's own toggling is undone first: the handler decides the new state.
    connect(m_mnuEnableMonitor, &QAction::triggered, this, [this](bool checked) {
        // Example: with the entry checked, a click unchecks it (checked is false), this line
        // checks it again, and MnuEnableMonitorClick reads checked and turns the monitor off.
        m_mnuEnableMonitor->setChecked(!checked);
        MnuEnableMonitorClick();
    });
    connect(m_mnuOptions, &QAction::triggered, this, [this] { m_settings.ShowOptions(); });
    connect(m_mnuExit, &QAction::triggered, this, &frmMain::MnuExitClick);
    connect(m_tmrStart, &QTimer::timeout, this, &frmMain::StartTimerFired);

    connect(btnConvert, &PictureButton::Click, this, [this] { m_hooks.openConvertDialog({}); });
    connect(Button(QStringLiteral("SpeedBtnStart")), &PictureButton::Click, this, &frmMain::Start);
    connect(Button(QStringLiteral("SpeedBtnStop")), &PictureButton::Click, this, &frmMain::Stop);
    connect(
        Button(QStringLiteral("SpeedBtnDelete")), &PictureButton::Click, this, &frmMain::Delete);
    connect(Button(QStringLiteral("SpeedBtnLocation")), &PictureButton::Click, this,
        &frmMain::Location);
    // These two get the filter so that eventFilter sees the pointer entering them.
    for (const char *name : { "SpeedBtnStart", "SpeedBtnStop" })
        Button(QLatin1String(name))->installEventFilter(this);
    BuildJobMenu();
}

void frmMain::BuildJobMenu()
{
    m_mnuMain = new QMenu(this);
    m_mnuMain->setObjectName(QStringLiteral("mnuMain"));
    auto entry = [this](const char *name, const QString &text) {
        QAction *action = m_mnuMain->addAction(text);
        action->setObjectName(QLatin1String(name));
        // The entries the selected row decides; the pointer rule of the window disables them.
        action->setProperty(kTag, QStringLiteral("mnu"));
        return action;
    };
    m_mnuResume = entry("mnuResume", QStringLiteral("&Resume"));
    m_mnuStop = entry("mnuStop", QStringLiteral("&Stop"));
    m_mnuDelete = entry("mnuDelete", QStringLiteral("&Delete"));
    m_mnuMain->addSeparator();
    m_mnuLocation = entry("mnuLocation", QStringLiteral("&Location"));
    m_mnuPlay = entry("mnuPlay", QStringLiteral("&Play"));
    m_mnuMain->addSeparator();
    m_mnuConvertSelected = entry("mnuConvertSelected", QStringLiteral("Convert Selected Item"));
    m_mnuMain->addSeparator();
    // Not tagged "mnu", so mouseMoveEvent never disables it.
    m_mnuCopyURL = m_mnuMain->addAction(QStringLiteral("&Copy URL to Clipboard    "));
    m_mnuCopyURL->setObjectName(QStringLiteral("mnuCopyURL"));

    // The menu entries are switched before Stop runs; Stop then sets the buttons and the same
    // entries itself when a job is stopped.
    connect(m_mnuStop, &QAction::triggered, this, [this] {
        SetEntryEnabled(m_mnuStop, false);
        SetEntryEnabled(m_mnuResume, true);
        Stop();
    });
    connect(m_mnuResume, &QAction::triggered, this, [this] {
        SetEntryEnabled(m_mnuResume, false);
        SetEntryEnabled(m_mnuStop, true);
        Start();
    });
    // Delete leaves nothing selected to act on, so every row entry goes off first.
    connect(m_mnuDelete, &QAction::triggered, this, [this] {
        for (QAction *a : { m_mnuDelete, m_mnuStop, m_mnuResume, m_mnuLocation })
            SetEntryEnabled(a, false);
        Delete();
    });
    connect(m_mnuLocation, &QAction::triggered, this, &frmMain::Location);
    connect(m_mnuPlay, &QAction::triggered, this, &frmMain::Play);
    connect(m_mnuConvertSelected, &QAction::triggered, this, &frmMain::ConvertSelectedItem);
    connect(m_mnuCopyURL, &QAction::triggered, this, &frmMain::CopyURL);
}

// Looks the entry up by object name among the menu's children; null when there is none.
QAction *frmMain::MenuEntry(const QString &name) const
{
    return m_mnuMain->findChild<QAction *>(name);
}

void frmMain::SetButtonEnabled(const char *name, bool enabled)
{
    if (PictureButton *button = Button(QLatin1String(name)))
        button->setEnabled(enabled);
}

void frmMain::SetEntryEnabled(QAction *entry, bool enabled)
{
    entry->setEnabled(enabled);
}

// Example: a path of "/data/Videos" and a name of "a.mp4" give "/data/Videos/a.mp4"; the result is
// empty when no row is selected.
QString frmMain::SelectedFilePath() const
{
    const jobs::JobRecord *row = m_jobView->SelectedRecord();
    if (!row)
        return {};
    QString folder = qs(row->path);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + qs(row->name);
}

void frmMain::Start()
{
    const jobs::JobRecord *row = m_jobView->SelectedRecord();
    // A row with no selection, or with a "%" in its name, is not started.
    if (!row || qs(row->name).contains(QLatin1Char('%')))
        return;
    // A job that still holds its transfer or its window runs already; a second start would
    // write a second transfer into the same file.
    if (jobs::HoldsWork(row->state) || m_jobs->WorkingForm(row->key))
        return;
    const std::string key = row->key;
    SetButtonEnabled("SpeedBtnStop", true);
    SetButtonEnabled("SpeedBtnStart", false);
    // The list's restarter brings the row back through a new hidden window of its kind, as set in
    // the constructor.
    m_jobs->Restart(key);
}

void frmMain::Stop()
{
    const std::string key = m_jobView->SelectedKey();
    if (key.empty())
        return;
    jobs::JobRunner *runner = m_jobs->WorkingForm(key);
    if (!runner)
        return;
    // The steps run in order: stop the runner, mark the row Cancelled with no speed, free its
    // slot, then let the scheduler start the next waiting job.
    runner->StopJob();
    // Overwrites whatever the cancellation may have written meanwhile ("Finished! ").
    m_jobs->Update(key, [](jobs::JobRecord &r) {
        r.state = jobs::JobState::Cancelled;
        r.speed = jobs::kNoValue;
    });
    m_jobs->ReleaseSlot(key);
    m_jobs->DoNextJob();
    SetButtonEnabled("SpeedBtnStop", false);
    SetEntryEnabled(m_mnuStop, false);
    SetButtonEnabled("SpeedBtnStart", true);
    SetEntryEnabled(m_mnuResume, true);
}

void frmMain::Delete()
{
    const jobs::JobRecord *row = m_jobView->SelectedRecord();
    if (!row)
        return;
    // A copy taken before the job is closed and the row removed, so RemoveLeftovers still sees all
    // of the row's fields.
    const jobs::JobRecord gone = *row;
    const std::string key = row->key;
    // A window still registered (a stopped converter may still be ending) still holds work.
    jobs::JobRunner *runner = m_jobs->WorkingForm(key);
    // Null when no window is registered; RemoveLeftovers gets it so that removal can wait for that
    // job to end.
    QObject *endingJob = dynamic_cast<QObject *>(runner);
    // Only a runner whose status does not count as ended is closed and gives back its slot.
    if (runner && !jobs::IsEndedStatus(jobs::StatusText(*row))) {
        runner->CloseJob();
        m_jobs->ReleaseSlot(key);
    }
    // Nothing will continue the row's work now: its unfinished files and its empty
    // reservations go with it (once its job has ended); a finished file stays.
    jobs::RemoveLeftovers(gone, endingJob);
    m_jobs->Remove(key);
    m_jobs->DoNextJob();
    SetButtonEnabled("SpeedBtnDelete", false);
    SetButtonEnabled("SpeedBtnLocation", true);
    SetButtonEnabled("SpeedBtnStart", false);
    SetButtonEnabled("SpeedBtnStop", false);
}

void frmMain::Location()
{
    // With no rows, the download folder itself is shown; with rows but none selected, nothing
    // happens.
    if (m_jobs->RowCount() == 0) {
        CurrentShellActions().ShowInFileManager(DownloadPath());
        return;
    }
    const QString path = SelectedFilePath();
    if (!path.isEmpty())
        CurrentShellActions().ShowInFileManager(path);
}

void frmMain::Play()
{
    const QString path = SelectedFilePath();
    // Nothing happens for an empty path or a file that does not exist; an error message appears
    // only when no program opens an existing file.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    if (!CurrentShellActions().OpenWithAssociatedProgram(path)) {
        DefaultNotifier().ShowMessage(MessageIcon::Error, "Reelcatch",
            "No program is set up to open \"" + path.toStdString()
                + "\". Please choose one for this kind of file in your desktop's settings.");
    }
}

void frmMain::ConvertSelectedItem()
{
    const QString input = SelectedFilePath();
    // Only an existing regular file opens the convert dialog; a folder or a missing file does
    // nothing.
    if (!input.isEmpty() && QFileInfo(input).isFile())
        m_hooks.openConvertDialog(input);
}

void frmMain::CopyURL()
{
    const jobs::JobRecord *row = m_jobView->SelectedRecord();
    if (!row)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qs(row->url));
}

void frmMain::ListDoubleClick()
{
    const jobs::JobRecord *row = m_jobView->SelectedRecord();
    // With no selection the status is empty, and DoubleClickFor decides from that too; any action
    // not listed here does nothing.
    const std::string status = row ? jobs::StatusText(*row) : std::string();
    switch (jobs::DoubleClickFor(status)) {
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

// popUpMenu is false when a job window selects the row, so only a real right-click opens the
// context menu.
void frmMain::ItemClick(bool popUpMenu)
{
    if (m_jobs->RowCount() == 0) {
        SetButtonEnabled("SpeedBtnDelete", false);
        SetButtonEnabled("SpeedBtnStart", false);
        SetButtonEnabled("SpeedBtnStop", false);
        SetButtonEnabled("SpeedBtnLocation", true);
        SetEntryEnabled(m_mnuPlay, false);
        return;
    }
    ReSetBtnState();
    // ReSetBtnState has just set m_mnuStop from the row's running state, so Convert is offered
    // only for a row that is not running.
    SetEntryEnabled(m_mnuConvertSelected, !m_mnuStop->isEnabled());
    if (RightButtonDown && popUpMenu) {
        // Cleared here, so the menu opens once per right press.
        RightButtonDown = false;
        m_mnuMain->popup(QCursor::pos());
    }
}

// Does nothing without a selected row. Otherwise a running row enables Stop, and any other row
// enables Start, Play, Resume and Location.
void frmMain::ReSetBtnState()
{
    const jobs::JobRecord *row = m_jobView->SelectedRecord();
    if (!row)
        return;
    const std::string status = jobs::StatusText(*row);
    const bool running = jobs::IsRunningStatus(status);
    SetButtonEnabled("SpeedBtnStart", !running);
    SetButtonEnabled("SpeedBtnStop", running);
    SetButtonEnabled("SpeedBtnLocation", true);
    SetButtonEnabled("SpeedBtnDelete", true);
    SetEntryEnabled(m_mnuPlay, !running);
    SetEntryEnabled(m_mnuResume, !running);
    SetEntryEnabled(m_mnuStop, running);
    SetEntryEnabled(m_mnuLocation, !running);
    SetEntryEnabled(m_mnuDelete, true);
    // An exactly stopped row keeps the Location button but loses Play and Location in the menu.
    if (jobs::IsStoppedExactly(status)) {
        SetButtonEnabled("SpeedBtnLocation", true);
        SetEntryEnabled(m_mnuPlay, false);
        SetEntryEnabled(m_mnuLocation, false);
    }
}

void frmMain::Load()
{
    // The single-instance test ran in the start-up sequence, which holds the lock for the run.
    m_skin = QPixmap(ProgramFolder() + QStringLiteral("skin/bg_rcx.bmp"));
    m_tray->SetBaseIcon(ActiveTrayPicture());
    m_tray->SetEnabled(true);
    appPath = ProgramFolder();
    setWindowIcon(QIcon());
    // The frame is cut and the window centred before it is first shown.
    CutWindowFrame(this);
    CenterWindow(this);
    m_jobs->SetAllowedProcess(1); // until the settings are applied below
    // Compared in lower case, so "Vista" matches too.
    if (QString::fromStdString(WindowsVersionName()).toLower() == QLatin1String("vista"))
        AllowWindowMessage(12, 1);
    // FORMWIDTH and FORMHEIGHT are zero until here, and resizeEvent enforces nothing while they
    // are zero.
    FORMHEIGHT = kHeight;
    FORMWIDTH = kWidth;
    setFixedSize(FORMWIDTH, FORMHEIGHT);
    show();

    Settings &record = m_settings.Record();
    const QString folder
        = QString::fromStdString(ExcludeBackSlash(record.Get(setting::DownloadPath)));
    // One level only: a folder whose parent is missing (an unplugged drive) is not usable.
    if (folder.contains(QLatin1Char('/')) && !QFileInfo::exists(folder) && !QDir().mkdir(folder)) {
        DefaultNotifier().ShowMessage(MessageIcon::Critical, "Load",
            "'" + folder.toStdString() + "' is Invalid Save Directory!");
        // The run goes on with the initial folder; the options can choose another.
        record.SetForThisRun(SettingField::DownloadPath, RowOf(SettingField::DownloadPath).initial);
        QDir().mkdir(QString::fromStdString(ExcludeBackSlash(record.Get(setting::DownloadPath))));
    }
    ComboTargetPath.clear();
    // The folder history starts with the download folder, followed by a "Clear" entry.
    ComboTargetPath << DownloadPath() << QStringLiteral("Clear");
    setWindowTitle(QStringLiteral("Reelcatch"));
    BuildJobListColumns();
    m_lblTitle->setText(
        QStringLiteral("Reelcatch ") + QString::fromStdString(ProgramVersionText()));
    // BtnDownloadClick returns at once if the Downloads button is already checked; the SetChecked
    // after it makes sure the button shows as checked either way.
    BtnDownloadClick();
    Button(QStringLiteral("BtnDownload"))->SetChecked(true);
    m_tmrStart->start();
    SetSpeedControlsVisible(true);
    setVisible(true);
    SkinListViewHeader(m_listviewDownload,
        HeaderSkin { QColor(227, 235, 245), QColor(0, 144, 212), QColor(255, 0, 0), 20 });
    // Applies the record only now, after the window and its list are set up; this replaces the
    // allowed-process value of 1 set above.
    SettingChanged();
    m_detection->SetStartupFileTypes(QString::fromStdString(StartupFileTypes()));
}

void frmMain::BuildJobListColumns()
{
    m_jobView->BuildColumns();
}

void frmMain::SettingChanged()
{
    const Settings &record = m_settings.Record();
    m_detection->SettingChanged();
    // The result is ignored: failing to change the session autostart does not stop the settings
    // from applying.
    SetStartWithWindows(record.Get(setting::StartOnStartup));
    ApplyTrayPicture();
    m_mnuEnableMonitor->setChecked(record.Get(setting::EnableVideoMonitor));
    // The scheduler compares with the list position (MaxJobs - 1).
    m_jobs->SetAllowedProcess(record.Get(setting::MaxJobs) - 1);
}

QString frmMain::DownloadPath() const
{
    return QString::fromStdString(
        SanitizeFolderPath(m_settings.Record().Get(setting::DownloadPath)));
}

bool frmMain::MonitorOn() const
{
    // A failed capture makes the monitor count as off even when the setting says on.
    return m_settings.Record().Get(setting::EnableVideoMonitor) && !m_captureFailed;
}

void frmMain::ApplyTrayPicture()
{
    m_tray->SetBaseIcon(MonitorOn() ? ActiveTrayPicture() : InactiveTrayPicture());
}

void frmMain::CaptureEnded(const QString &failure)
{
    // An empty failure text is a normal end and changes nothing. m_captureFailed stays set until
    // MnuEnableMonitorClick turns the monitor on again.
    if (failure.isEmpty())
        return;
    // Nothing is captured: the tray and the menu say so instead of claiming a monitor.
    m_captureFailed = true;
    m_mnuEnableMonitor->setChecked(false);
    ApplyTrayPicture();
}

void frmMain::SetSpeedControlsVisible(bool visible)
{
    for (QWidget *w : findChildren<QWidget *>())
        if (isSpeed(w))
            w->setVisible(visible);
}

// Works like a radio group with the Guide and Tutorial buttons: clicking the page already shown
// does nothing.
void frmMain::BtnDownloadClick()
{
    PictureButton *download = Button(QStringLiteral("BtnDownload"));
    if (download->Checked())
        return;
    download->SetChecked(true);
    Button(QStringLiteral("BtnGUIDE"))->SetChecked(false);
    Button(QStringLiteral("BtnAbout"))->SetChecked(false);
    m_imgGuide->hide();
    m_frameDownload->show();
    SetSpeedControlsVisible(true);
}

void frmMain::BtnGUIDEClick()
{
    PictureButton *guide = Button(QStringLiteral("BtnGUIDE"));
    if (guide->Checked())
        return;
    guide->SetChecked(true);
    Button(QStringLiteral("BtnDownload"))->SetChecked(false);
    Button(QStringLiteral("BtnAbout"))->SetChecked(false);
    m_imgGuide->show();
    m_frameDownload->hide();
    SetSpeedControlsVisible(false);
}

void frmMain::BtnMinimizeClick()
{
    // Hiding without a notification area would leave no way back to the window.
    if (m_settings.Record().Get(setting::MinimizeToTray) && m_tray->Present())
        hide();
    else
        showMinimized();
}

void frmMain::BtnExitClick()
{
    // close() goes through closeEvent, which may ask before ending.
    if (m_settings.Record().Get(setting::CloseToTray) && m_tray->Present())
        hide();
    else
        close();
}

void frmMain::TrayLeftClick()
{
    // show() brings back a hidden window, and showNormal() restores a minimised one.
    show();
    showNormal();
}

void frmMain::TrayRightClick()
{
    raise();
    activateWindow();
    m_mnuTray->popup(QCursor::pos());
}

void frmMain::MnuShowHideClick()
{
    // A window hidden to the tray comes back in its normal size; minimising it first would
    // already show it here, minimised.
    if (isHidden()) {
        showNormal();
        return;
    }
    if (windowState() == Qt::WindowNoState)
        showMinimized();
    else
        showNormal();
}

void frmMain::MnuEnableMonitorClick()
{
    // Flips the entry, because the triggered handler in BuildControls has restored the state it
    // had before the click.
    const bool on = !m_mnuEnableMonitor->isChecked();
    m_mnuEnableMonitor->setChecked(on);
    // Records the choice without applying the whole settings record.
    m_settings.SetEnableVideoMonitorUnapplied(on);
    if (on && m_captureFailed) {
        // Switching the monitor on after a failed capture tries the capture again.
        m_captureFailed = false;
        if (!m_hooks.capturing())
            m_hooks.setCapture(true);
    }
    ApplyTrayPicture();
}

void frmMain::MnuExitClick()
{
    // The tray icon goes first; KeepRunning brings it back if the user decides not to exit.
    m_tray->SetEnabled(false);
    close();
}

void frmMain::StartTimerFired()
{
    m_tmrStart->stop();
    if (!m_hooks.capturing())
        m_hooks.setCapture(true);
}

// Counts one for a status containing "Pending..." and one more for a status containing "%".
int frmMain::RunningJobCount() const
{
    int count = 0;
    for (const jobs::JobRecord &row : m_jobs->Rows()) {
        const std::string status = jobs::StatusText(row);
        if (status.find("Pending...") != std::string::npos)
            ++count;
        if (status.find('%') != std::string::npos)
            ++count;
    }
    return count;
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // A close after shutdown has run is simply accepted.
    if (m_shutdownDone) {
        event->accept();
        return;
    }
    // Asks only when the exit is not already confirmed and some job is running. A question already
    // open just ignores further closes.
    if (!m_exitConfirmed && m_jobs->RowCount() > 0 && RunningJobCount() > 0) {
        // The question is answered later, by the main loop; the window closes again then.
        event->ignore();
        if (m_asking)
            return;
        m_asking = true;
        // A question answered at once (tests) is handled here, inside this close.
        struct Asked
        {
            bool inside = true;
            std::optional<bool> answer;
        };
        // Shared, because the callback may run after this function returns; QPointer lets a late
        // answer find that the window is already gone.
        const auto asked = std::make_shared<Asked>();
        QPointer<frmMain> self(this);
        m_hooks.askYesNo(QString(),
            QStringLiteral("Some jobs are running?\r\nAre you sure you want to exit?"),
            [self, asked](bool yes) {
                if (asked->inside) {
                    asked->answer = yes;
                    return;
                }
                if (self)
                    self->ExitAnswered(yes);
            });
        // From here on, an answer goes to ExitAnswered, which closes the window again with the
        // exit confirmed.
        asked->inside = false;
        if (!asked->answer)
            return;
        m_asking = false;
        if (!*asked->answer) {
            KeepRunning();
            return;
        }
        // A yes given at once falls through to the shutdown below in this same close.
        event->accept();
    }
    // The shutdown steps: stop converters, the start timer and capture; restore the list header;
    // close every other top-level window; remove the tray icon; then end the program.
    m_asking = false;
    m_exitConfirmed = false;
    m_shutdownDone = true;
    m_hooks.stopConverters();
    m_tmrStart->stop();
    if (m_hooks.capturing())
        m_hooks.setCapture(false);
    UnskinListViewHeader(m_listviewDownload);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != this && w->isWindow())
            w->close();
    m_tray->SetEnabled(false);
    event->accept();
    m_hooks.endProgram();
}

void frmMain::ExitAnswered(bool yes)
{
    // A yes sets m_exitConfirmed, so the close() below skips the question.
    m_asking = false;
    if (!yes) {
        KeepRunning();
        return;
    }
    m_exitConfirmed = true;
    close();
}

void frmMain::KeepRunning()
{
    // "Exit" in the tray menu removed the icon before asking; the program stays, so does
    // its icon.
    m_tray->SetEnabled(true);
}

void frmMain::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The skin is drawn at its own size from the top-left corner; when the bitmap is missing, the
    // plain background colour fills the window.
    if (m_skin.isNull())
        p.fillRect(rect(), kBackground);
    else
        p.drawPixmap(0, 0, m_skin);
}

void frmMain::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Before Load sets the sizes, and while the window is minimised, any size is allowed.
    if (FORMWIDTH > 0 && FORMHEIGHT > 0 && !isMinimized()
        && (width() != FORMWIDTH || height() != FORMHEIGHT))
        resize(FORMWIDTH, FORMHEIGHT);
}

void frmMain::StartDrag()
{
    // Hands the move to the window system, since the frameless window has no title bar to drag;
    // without a native window handle, nothing happens.
    if (QWindow *handle = windowHandle())
        handle->startSystemMove();
}

void frmMain::mousePressEvent(QMouseEvent *event)
{
    // A press on the window's own background starts a move; presses on child controls go to those
    // controls.
    StartDrag();
    QWidget::mousePressEvent(event);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    // Events reach here while the controls are still being built.
    if (!m_jobView)
        return QWidget::eventFilter(watched, event);
    if (watched == m_listviewDownload->viewport() && event->type() == QEvent::MouseButtonPress) {
        RightButtonDown = static_cast<QMouseEvent *>(event)->button() == Qt::RightButton;
        // Returns false, so the tree still handles the press and sends itemPressed.
        return false;
    }
    if (event->type() == QEvent::Enter) {
        // Pointing at Start or Stop with no row selected leaves nothing to start.
        auto *button = qobject_cast<PictureButton *>(watched);
        // Start is turned off whether the pointer enters Start or Stop.
        if (button && button->isEnabled() && m_jobView->SelectedKey().empty()
            && (button->objectName() == QLatin1String("SpeedBtnStart")
                || button->objectName() == QLatin1String("SpeedBtnStop")))
            SetButtonEnabled("SpeedBtnStart", false);
    }
    if ((watched == m_lblTitle || watched == m_lblTitle2)
        && event->type() == QEvent::MouseButtonPress) {
        StartDrag();
        // The press is consumed, so the label does nothing else with it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // Mouse tracking makes this run on plain moves over the window's own background. Inside the
    // top-left area (x below 360, y below 145, where the navigation buttons sit), every speed
    // control except Location and every "mnu" menu entry is disabled; the next row click enables
    // them again.
    if (pos.x() < 360 && pos.y() < 145) {
        for (QWidget *w : findChildren<QWidget *>())
            if (isSpeed(w) && w->objectName() != QLatin1String("SpeedBtnLocation"))
                w->setEnabled(false);
        for (QAction *a : findChildren<QAction *>())
            if (a->property(kTag).toString() == QLatin1String("mnu") || isSpeed(a))
                a->setEnabled(false);
    }
    QWidget::mouseMoveEvent(event);
}

} // namespace rc
