/*
 * Builds and runs the program's frameless, fixed-size main window: navigation buttons that switch
 * between the job list and a guide picture, a row of command buttons handed to a JobsController, a
 * tray icon with its menu, and a timer that starts capture shortly after Load. Job windows reach
 * the window only through JobHostOfWindow, and offers from the session go through an OfferQueue to
 * a DownloadWindowFactory, which opens their download windows. Actions with side effects outside
 * the window (questions, web pages, capture, conversions, ending the program) go through
 * replaceable hooks, so tests can answer them. The constructor builds the controls, and Load must
 * follow it to read the settings, show the window and arm the start timer. Closing may ask for
 * confirmation while jobs run and finishes with one shutdown sequence guarded by flags.
 */
#include "ui/frmMain.h"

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
#include "jobs/JobHost.h"
#include "jobs/JobList.h"
#include "jobs/JobScheduler.h"
#include "session/Session.h"
#include "support/FileNaming.h"
#include "support/Notifier.h"
#include "support/ProgramFolder.h"
#include "support/ProgramVersion.h"
#include "ui/DownloadWindowFactory.h"
#include "ui/JobListView.h"
#include "ui/JobsController.h"
#include "ui/OfferQueue.h"
#include "ui/frmConvertnew.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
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
#define RC_UPDATE_SERVER "https://www.reelcatch.com"
#endif

// Q_INIT_RESOURCE must be called outside any namespace, so the registration of the compiled-in
// resources lives here at global scope; the constructor calls it before its first art().
static void initArtwork()
{
    Q_INIT_RESOURCE(reelcatch);
}

namespace rc {
namespace {
// The only size the window takes: Load fixes it and resizeEvent pulls any other size back to it.
constexpr int kWidth = 800;
constexpr int kHeight = 500;
// Painted behind the controls when the skin bitmap could not be loaded.
const QColor kBackground(93, 142, 232);
// Name of the dynamic property that marks the command buttons; isSpeed and mouseMoveEvent read it.
constexpr const char *kTag = "tag";

QIcon art(const char *name)
{
    return QIcon(QStringLiteral(":/reelcatch/") + QLatin1String(name));
}

// True only when the property holds exactly "speed"; an object without the property yields an
// empty string and so false.
bool isSpeed(const QObject *o)
{
    return o->property(kTag).toString() == QLatin1String("speed");
}

} // namespace

// What the job windows use of the main window.
class frmMain::JobHostOfWindow final : public jobs::JobHost
{
public:
    // Forwards each JobHost call to the window it was made for, so it must not outlive that
    // window; the window keeps it in m_host.
    explicit JobHostOfWindow(frmMain &window)
        : m_window(window)
    {
    }
    jobs::JobScheduler &Scheduler() override { return m_window.Scheduler(); }
    Settings &Record() override { return m_window.m_settings.Record(); }
    QString DownloadPath() const override { return m_window.DownloadPath(); }
    QStringList &FolderHistory() override { return m_window.m_folderHistory; }
    // Switches to the job list page; it does nothing when that page is already shown.
    void ShowDownloadPage() override { m_window.BtnDownloadClick(); }
    void SelectRow(const std::string &key) override { m_window.JobCommands().SelectRow(key); }
    void ReleaseOffer(std::int64_t handle) override { m_window.m_session.ReleaseOffer(handle); }

private:
    frmMain &m_window;
};

// The order matters: the host must exist before the factory that takes it, and BuildControls must
// create the tray before the notification and tooltip lambdas can use it.
frmMain::frmMain(Session &session, ProgramSettings &settings, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint)
    , m_session(session)
    , m_settings(settings)
{
    // A capture that ends with a failure text marks the monitor as failed and switches the tray to
    // the inactive picture.
    connect(&Detection().Sniffer(), &SnifferVC::CaptureEnded, this, &frmMain::CaptureEnded);
    initArtwork();
    m_activePicture = art("tray_active.svg");
    m_inactivePicture = art("tray_inactive.svg");
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Reelcatch"));
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(9);
    setFont(font);
    // Without mouse tracking, mouseMoveEvent would only see moves made while a button is held
    // down.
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
    // Starts or stops capture in the detection engine; closeEvent and the start timer use it
    // through this hook.
    m_hooks.setCapture = [this](bool on) {
        if (on)
            Detection().StartCapture();
        else
            Detection().StopCapture();
    };
    m_hooks.capturing = [this] { return Detection().Sniffer().Sniffing(); };
    // Each call opens a new dialog with no parent; the input field is filled only for a non-empty
    // path, and the Convert button passes an empty one.
    m_hooks.openConvertDialog = [this](const QString &inputFile) {
        auto *dialog = new jobs::frmConvertnew(*m_host);
        if (!inputFile.isEmpty())
            dialog->txtInputFile->setText(inputFile);
        dialog->show();
    };

    m_host = std::make_unique<JobHostOfWindow>(*this);
    // Offers open download windows; the rows they make run in the scheduler.
    m_offerWindows = std::make_unique<jobs::DownloadWindowFactory>(
        *m_host, Detection().Tables(), Detection().Sockets());
    BuildControls();
    // Jobs that end are told to the desktop; without a notification service, to the tray.
    auto *notices = new DesktopNotifications(
        [this](const JobNotice &notice) { ShowNoticeOnTray(*m_tray, notice); }, this);
    // Parented to the window, so it is deleted with it; no pointer to it is kept.
    new JobNotifications(Jobs(), Scheduler(), *notices, this);
    // Offers open their windows a few at a time; the tray says how many wait.
    auto *offers = new jobs::OfferQueue(
        [this](const detect::JobOffer &offer, std::int64_t handle) {
            return m_offerWindows->OpenWindow(offer, handle);
        },
        this);
    m_session.SetOfferWindows(offers);
    // With nothing waiting, WaitingText is empty and the tooltip is the bare program name;
    // otherwise the text follows it on a second line.
    connect(offers, &jobs::OfferQueue::WaitingChanged, this, [this](int waiting, int dropped) {
        const QString text = jobs::OfferQueue::WaitingText(waiting, dropped);
        m_tray->SetToolTip(
            QStringLiteral("Reelcatch") + (text.isEmpty() ? QString() : QLatin1Char('\n') + text));
    });
}

// The session is unhooked first so no offer reaches the queue while the factory its callback uses
// is being destroyed.
frmMain::~frmMain()
{
    // Offers that come later have no window to go to.
    m_session.SetOfferWindows(nullptr);
    m_offerWindows.reset();
}

jobs::JobList &frmMain::Jobs() const
{
    return m_session.Jobs();
}

jobs::JobScheduler &frmMain::Scheduler() const
{
    return m_session.Scheduler();
}

DetectionEngine &frmMain::Detection() const
{
    return m_session.Detection();
}

// Replaces only the hooks that were given, so a test can override one behaviour and keep the rest.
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

// The server part is a build-time macro, so a build can point both pages at another host.
QString frmMain::TutorialPageUrl()
{
    return QStringLiteral(RC_UPDATE_SERVER "/tutorial.html");
}
QString frmMain::SitesPageUrl()
{
    return QStringLiteral(RC_UPDATE_SERVER "/sites.html");
}

// Compares cache keys, which copies of the same QIcon share; an icon loaded again from the same
// file has a different key and would compare false.
bool frmMain::TrayShowsActivePicture() const
{
    return m_tray->BaseIcon().cacheKey() == m_activePicture.cacheKey();
}

// Finds a button by the object name given in BuildControls; returns nullptr for any other name.
PictureButton *frmMain::Button(const QString &name) const
{
    return findChild<PictureButton *>(name);
}

void frmMain::BuildControls()
{
    // Every label gets the window as event filter, but eventFilter reacts only to presses on the
    // two title labels.
    auto makeLabel = [this](const QString &name, const QRect &geometry) {
        auto *label = new QLabel(this);
        label->setObjectName(name);
        label->setGeometry(geometry);
        label->installEventFilter(this);
        return label;
    };
    m_lblTitle = makeLabel(QStringLiteral("lblTitle"), QRect(32, 0, 300, 32));
    m_lblTitle->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    m_lblTitle2 = makeLabel(QStringLiteral("lblTitle2"), QRect(332, 0, 400, 32));

    // The tooltip defaults to the caption; the two caption buttons have no caption, so theirs are
    // set just after.
    auto makeButton = [this](const QString &name, PictureButton::Face face, const char *picture,
                          const QString &caption, const QRect &geometry) {
        auto *button = new PictureButton(face, art(picture), caption, this);
        button->setObjectName(name);
        button->setGeometry(geometry);
        button->setToolTip(caption);
        return button;
    };
    const auto nav = PictureButton::Face::Navigation;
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

    // The order of this table fixes which pointer below receives which button.
    const auto command = PictureButton::Face::Command;
    const struct
    {
        const char *name, *picture, *caption;
    } speed[] = {
        { "SpeedBtnStart", "cmd_start.svg", "Start" },
        { "SpeedBtnStop", "cmd_stop.svg", "Stop" },
        { "SpeedBtnDelete", "cmd_delete.svg", "Delete" },
        { "SpeedBtnLocation", "cmd_location.svg", "Location" },
    };
    // Buttons sit at x = 18, 120, 222 and 324: each is 96 wide, and the 102 step leaves 6 pixels
    // between them.
    int x = 18;
    PictureButton *speedButtons[4] = {};
    for (std::size_t i = 0; i < std::size(speed); ++i) {
        auto *button = makeButton(QLatin1String(speed[i].name), command, speed[i].picture,
            QLatin1String(speed[i].caption), QRect(x, 159, 96, 28));
        // The tag lets SetSpeedControlsVisible find these buttons among all children.
        button->setProperty(kTag, QStringLiteral("speed"));
        speedButtons[i] = button;
        x += 102;
    }
    m_btnStart = speedButtons[0];
    m_btnStop = speedButtons[1];
    m_btnDelete = speedButtons[2];
    m_btnLocation = speedButtons[3];
    m_btnDownload = btnDownload;
    m_btnGuide = btnGuide;
    m_btnAbout = btnAbout;

    // The frame starts at y 192, just below the command button row at y 159.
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
    m_jobView = new jobs::JobListView(m_listviewDownload, Jobs(), this);

    // The guide picture starts at y 156 and covers the command button row too, which is why
    // BtnGUIDEClick hides those buttons.
    m_imgGuide = new QLabel(this);
    m_imgGuide->setObjectName(QStringLiteral("ImgGUIDE"));
    m_imgGuide->setGeometry(10, 156, 780, 334);
    {
        // The SVG is rendered once, onto a white pixmap of the label's size; the painter is ended
        // before the pixmap is handed over.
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
    // Starts checked; SettingChanged, called from Load, sets it from the saved setting.
    m_mnuEnableMonitor = m_mnuTray->addAction(QStringLiteral("Enable video monitor engine"));
    m_mnuEnableMonitor->setCheckable(true);
    m_mnuEnableMonitor->setChecked(true);
    m_mnuOptions = m_mnuTray->addAction(QStringLiteral("Options..."));
    m_mnuTray->addSeparator();
    m_mnuExit = m_mnuTray->addAction(QStringLiteral("Exit"));

    // Not single-shot: StartTimerFired stops it at its first timeout, so it fires once per start.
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
        // Worked case: the entry was checked, Qt unchecks it and passes false, this line checks it
        // again, and MnuEnableMonitorClick then turns it off.
        m_mnuEnableMonitor->setChecked(!checked);
        MnuEnableMonitorClick();
    });
    connect(m_mnuOptions, &QAction::triggered, this, [this] { m_settings.ShowOptions(); });
    connect(m_mnuExit, &QAction::triggered, this, &frmMain::MnuExitClick);
    connect(m_tmrStart, &QTimer::timeout, this, &frmMain::StartTimerFired);

    connect(btnConvert, &PictureButton::Click, this, [this] { m_hooks.openConvertDialog({}); });
    // RunningJobCount delegates to this controller, so closeEvent depends on it having been built
    // here.
    m_jobCommands = new JobsController(Scheduler(), *m_jobView,
        { m_btnStart, m_btnStop, m_btnDelete, m_btnLocation, this },
        { [this] { return DownloadPath(); },
            [this](const QString &inputFile) { m_hooks.openConvertDialog(inputFile); } },
        this);
}

// Must run after the constructor; it reads the settings, shows the window and arms the start
// timer.
void frmMain::Load()
{
    // The single-instance test ran in the start-up sequence, which holds the lock for the run.
    m_skin = QPixmap(ProgramFolder() + QStringLiteral("skin/bg_rcx.bmp"));
    m_tray->SetBaseIcon(ActiveTrayPicture());
    m_tray->SetEnabled(true);
    m_appPath = ProgramFolder();
    setWindowIcon(QIcon());
    CutWindowFrame(this);
    CenterWindow(this);
    // The version name is compared case-insensitively, and the call runs only when it matches.
    if (QString::fromStdString(WindowsVersionName()).toLower() == QLatin1String("vista"))
        AllowWindowMessage(12, 1);
    // Once both sizes are positive, resizeEvent starts pinning the window to them.
    m_formHeight = kHeight;
    m_formWidth = kWidth;
    setFixedSize(m_formWidth, m_formHeight);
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
        // The folder from the initial setting is created in the same one-level way.
        QDir().mkdir(QString::fromStdString(ExcludeBackSlash(record.Get(setting::DownloadPath))));
    }
    m_folderHistory.clear();
    // The history starts with the current download folder and ends with the "Clear" entry.
    m_folderHistory << DownloadPath() << QStringLiteral("Clear");
    setWindowTitle(QStringLiteral("Reelcatch"));
    BuildJobListColumns();
    m_lblTitle->setText(
        QStringLiteral("Reelcatch ") + QString::fromStdString(ProgramVersionText()));
    // Shows the job list page, or does nothing if the download button is already checked; the next
    // line checks that button either way.
    BtnDownloadClick();
    m_btnDownload->SetChecked(true);
    // Capture starts two seconds later, in StartTimerFired, unless it is already running.
    m_tmrStart->start();
    SetSpeedControlsVisible(true);
    setVisible(true);
    SkinListViewHeader(m_listviewDownload,
        HeaderSkin { QColor(227, 235, 245), QColor(0, 144, 212), QColor(255, 0, 0), 20 });
    // Applies the loaded settings: detection, start with the system, tray picture and monitor menu
    // entry.
    SettingChanged();
    Detection().SetStartupFileTypes(QString::fromStdString(StartupFileTypes()));
}

void frmMain::BuildJobListColumns()
{
    m_jobView->BuildColumns();
}

void frmMain::SettingChanged()
{
    const Settings &record = m_settings.Record();
    Detection().SettingChanged();
    SetStartWithWindows(record.Get(setting::StartOnStartup));
    ApplyTrayPicture();
    // The menu entry follows the saved setting even after a failed capture, while the tray picture
    // still shows the failure through MonitorOn.
    m_mnuEnableMonitor->setChecked(record.Get(setting::EnableVideoMonitor));
}

QString frmMain::DownloadPath() const
{
    return m_session.DownloadPath();
}

// The monitor counts as on only when the setting enables it and no capture has failed since it was
// last switched on.
bool frmMain::MonitorOn() const
{
    return m_settings.Record().Get(setting::EnableVideoMonitor) && !m_captureFailed;
}

void frmMain::ApplyTrayPicture()
{
    m_tray->SetBaseIcon(MonitorOn() ? ActiveTrayPicture() : InactiveTrayPicture());
}

void frmMain::CaptureEnded(const QString &failure)
{
    // An empty text means the capture ended normally, which changes neither the tray nor the menu.
    if (failure.isEmpty())
        return;
    // Nothing is captured: the tray and the menu say so instead of claiming a monitor.
    m_captureFailed = true;
    m_mnuEnableMonitor->setChecked(false);
    ApplyTrayPicture();
}

void frmMain::SetSpeedControlsVisible(bool visible)
{
    // Searches all descendants on every call, matching by the tag property rather than by stored
    // pointers.
    for (QWidget *w : findChildren<QWidget *>())
        if (isSpeed(w))
            w->setVisible(visible);
}

// The three navigation buttons act as one group by hand: the clicked one is checked, the other two
// are cleared, and a click on the current page does nothing.
void frmMain::BtnDownloadClick()
{
    if (m_btnDownload->Checked())
        return;
    m_btnDownload->SetChecked(true);
    m_btnGuide->SetChecked(false);
    m_btnAbout->SetChecked(false);
    m_imgGuide->hide();
    m_frameDownload->show();
    SetSpeedControlsVisible(true);
}

void frmMain::BtnGUIDEClick()
{
    if (m_btnGuide->Checked())
        return;
    m_btnGuide->SetChecked(true);
    m_btnDownload->SetChecked(false);
    m_btnAbout->SetChecked(false);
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
    // close() runs closeEvent, which may ask first when jobs are running.
    if (m_settings.Record().Get(setting::CloseToTray) && m_tray->Present())
        hide();
    else
        close();
}

void frmMain::TrayLeftClick()
{
    // show() brings back a window hidden to the tray, and showNormal() brings back a minimised
    // one.
    show();
    showNormal();
}

void frmMain::TrayRightClick()
{
    // Raising and activating the window first lets the menu take focus; it opens at the pointer.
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
    // A normal window is minimised, and a minimised or maximised one is restored.
    if (windowState() == Qt::WindowNoState)
        showMinimized();
    else
        showNormal();
}

void frmMain::MnuEnableMonitorClick()
{
    // The entry's own toggle was undone by the connected lambda, so this flip is the only change.
    const bool on = !m_mnuEnableMonitor->isChecked();
    m_mnuEnableMonitor->setChecked(on);
    m_settings.SetEnableVideoMonitorUnapplied(on);
    // Switching on without an earlier failure only changes the setting and the picture; capture is
    // left as it is.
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
    // The icon goes before the close; if the user then declines to exit, KeepRunning brings it
    // back.
    m_tray->SetEnabled(false);
    close();
}

void frmMain::StartTimerFired()
{
    // Stopping first makes the timer act as a one-shot; capture is not started a second time if it
    // already runs.
    m_tmrStart->stop();
    if (!m_hooks.capturing())
        m_hooks.setCapture(true);
}

int frmMain::RunningJobCount() const
{
    return m_jobCommands->RunningJobCount();
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // After shutdown has begun, any further close (from endProgram or another window) is simply
    // accepted.
    if (m_shutdownDone) {
        event->accept();
        return;
    }
    // ExitAnswered sets m_exitConfirmed after a "yes", so the second close skips the question; an
    // empty job list never reaches the controller.
    if (!m_exitConfirmed && Jobs().RowCount() > 0 && RunningJobCount() > 0) {
        // The question is answered later, by the main loop; the window closes again then.
        event->ignore();
        // A close requested while the question is still open is ignored and does not ask again.
        if (m_asking)
            return;
        m_asking = true;
        // A question answered at once (tests) is handled here, inside this close.
        struct Asked
        {
            bool inside = true;
            std::optional<bool> answer;
        };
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
        asked->inside = false;
        // No answer yet: the close stays ignored and m_asking stays true until ExitAnswered runs.
        if (!asked->answer)
            return;
        m_asking = false;
        if (!*asked->answer) {
            KeepRunning();
            return;
        }
        // An immediate "yes" continues into the shutdown below within this same close.
        event->accept();
    }
    // m_shutdownDone is set before the other windows are closed and the program is ended, so any
    // close that comes back into this function is accepted at once.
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

// Handles an answer given after closeEvent returned: "no" keeps the program running, and "yes"
// closes again with the question skipped.
void frmMain::ExitAnswered(bool yes)
{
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
    // The skin is drawn at its own size from the top-left corner and is not scaled.
    if (m_skin.isNull())
        p.fillRect(rect(), kBackground);
    else
        p.drawPixmap(0, 0, m_skin);
}

void frmMain::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The size is forced back only after Load has set it, and never while the window is minimised.
    if (m_formWidth > 0 && m_formHeight > 0 && !isMinimized()
        && (width() != m_formWidth || height() != m_formHeight))
        resize(m_formWidth, m_formHeight);
}

void frmMain::StartDrag()
{
    // Before the window has a native handle there is nothing to move, so nothing happens.
    if (QWindow *handle = windowHandle())
        handle->startSystemMove();
}

void frmMain::mousePressEvent(QMouseEvent *event)
{
    // A press on the window's own background starts a system move; presses on child controls go to
    // those controls instead.
    StartDrag();
    QWidget::mousePressEvent(event);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    // Presses on the two title labels move the window and are consumed; all other events take the
    // default path.
    if ((watched == m_lblTitle || watched == m_lblTitle2)
        && event->type() == QEvent::MouseButtonPress) {
        StartDrag();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (pos.x() < 360 && pos.y() < 145) {
        for (QWidget *w : findChildren<QWidget *>())
            if (isSpeed(w) && w != m_btnLocation)
                w->setEnabled(false);
        for (QAction *a : findChildren<QAction *>())
            if (a->property(kTag).toString() == QLatin1String("mnu") || isSpeed(a))
                a->setEnabled(false);
    }
    QWidget::mouseMoveEvent(event);
}

} // namespace rc
