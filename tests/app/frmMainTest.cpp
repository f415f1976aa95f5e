/*
 * Tests for the main window, run under gtest with a live Qt event loop. Each test builds
 * ProgramSettings, a Session and a frmMain over a program folder of its own, in that order, then
 * calls Load, and tears them down again in the reverse order. The window's hooks are replaced by
 * lambdas that answer yes/no questions from `answer` and record page opens, converter stops,
 * program ends and capture switches. Capture traffic is fed by writing encoded frames to
 * SnifferVC's local endpoint, and media files are served by nginx on loopback. Reads of
 * setting.ini are counted through inotify.
 */
#include "ui/frmMain.h"
#include "app/ProgramSettings.h"
#include "controls/ListViewHeaderSkin.h"
#include "controls/PictureButton.h"
#include "controls/TrayIconControl.h"
#include "detect/CaptureFrame.h"
#include "detect/DetectionEngine.h"
#include "detect/SnifferVC.h"
#include "jobs/JobList.h"
#include "jobs/JobScheduler.h"
#include "options/OptionsWindow.h"
#include "options/frmOptions.h"
#include "session/Session.h"
#include "settings/cInifile.h"
#include "support/ProgramVersion.h"
#include "ui/frmDownload.h"

#include "frmMainTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QtEndian>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

namespace rc {
namespace {

using test::RecordingNotifier;
using test::TestProgramFolder;

// One main window over a program folder of its own, with the world outside replaced:
// questions are answered from `answer`, and what the window asks of the outside is counted.
class MainWindowTest : public ::testing::Test
{
protected:
    // The tray is forced to count as available, so the tray tests do not depend on the desktop
    // they run on. Tests that want no tray override this again before building their window.
    void SetUp() override { TrayIconControl::SetAvailableForTesting(true); }
    void TearDown() override
    {
        // The run is torn down before the tray override is cleared, so the window is destroyed
        // while the availability it was built with still holds.
        NewRun();
        TrayIconControl::SetAvailableForTesting(std::nullopt);
    }

    // The run's settings, loaded from the folder's setting.ini when first asked for.
    ProgramSettings &Program()
    {
        // Settings are loaded lazily, so a test can edit the folder's setting.ini before the first
        // call and the load will see the edit. The object is then kept until NewRun drops it.
        // Loading can itself write the file, because it counts the day of use. Tests that compare
        // bytes therefore call this before taking their snapshot.
        if (!program) {
            program = std::make_unique<ProgramSettings>();
            program->LoadSettings();
        }
        return *program;
    }
    // What a new run of the program sees: the window goes first, as it reads the settings.
    void NewRun()
    {
        // The window holds references to the session and the settings, and the session is built
        // from the settings' record. Resetting them in this order leaves no object pointing at one
        // already gone.
        window.reset();
        session.reset();
        program.reset();
    }

    frmMain &Make()
    {
        window.reset(); // the view goes before the session it shows
        // The session takes the settings' record and the runtime folder, which is also where the
        // capture endpoint is created (see ConnectAgent).
        session = std::make_unique<Session>(Program().Record(), folder.RuntimeFolder());
        window = std::make_unique<frmMain>(*session, Program());
        // This ties the settings to this window, so that Apply in the options window reaches the
        // window's SettingChanged.
        Program().ConnectMainWindow(*window);
        frmMain::Hooks hooks;
        // Each question is recorded as "caption|text" and answered at once with `answer`. Replies
        // are therefore synchronous, and the shutdown test can expect "|Some jobs…" when the
        // caption is empty.
        hooks.askYesNo
            = [this](const QString &caption, const QString &text, std::function<void(bool)> reply) {
                  questions.push_back(caption + QLatin1Char('|') + text);
                  reply(answer);
              };
        hooks.stopConverters = [this] { ++converterStops; };
        hooks.openWebPage = [this](const QString &url) { pagesOpened << url; };
        hooks.endProgram = [this] { ++programEnds; };
        // The requested state is stored in `capturing`, which the `capturing` hook reports back.
        // The window thus sees its own switch, and every call is also kept in order in
        // captureCalls.
        hooks.setCapture = [this](bool on) {
            capturing = on;
            captureCalls << on;
        };
        hooks.capturing = [this] { return capturing; };
        window->SetHooks(hooks);
        return *window;
    }

    // Load is what shows the window and starts tmrStart. Tests that must change the folder's
    // settings between Make and Load call those two themselves.
    frmMain &Loaded()
    {
        frmMain &w = Make();
        w.Load();
        return w;
    }

    // A row of the job list whose Status reads status.
    void AddRow(const QString &status)
    {
        // The key comes from the scheduler, so it does not clash with rows the test adds before or
        // after this one.
        jobs::JobRecord row;
        row.key = window->Scheduler().NewKey("12:00:00");
        row.name = "clip.flv";
        const std::string text = status.toStdString();
        // The state is found by asking StatusText for each candidate and keeping the one whose
        // text matches. If several match, the last one wins. A text none of them produce leaves
        // the default state and fails the round-trip assert below.
        for (jobs::JobState state : { jobs::JobState::Finished, jobs::JobState::Cancelled,
                 jobs::JobState::Connecting, jobs::JobState::Pending }) {
            jobs::JobRecord probe;
            probe.state = state;
            if (jobs::StatusText(probe) == text)
                row.state = state;
        }
        // Progress texts are matched by prefix. The first letter picks Downloading or Converting,
        // and stoi parses the digits after the prefix and stops at '%'. For example, "Downloading
        // (45%)" skips 13 characters to reach "45%)" and gives 45.
        for (const char *progressing : { "Downloading (", "Converting (" }) {
            if (text.starts_with(progressing) && text.ends_with(")")) {
                row.state
                    = text[0] == 'D' ? jobs::JobState::Downloading : jobs::JobState::Converting;
                row.percent = std::stoi(text.substr(std::string(progressing).size()));
            }
        }
        // ASSERT in a void helper only ends the helper. The round-trip check makes sure the row
        // really shows the text the test asked for.
        ASSERT_TRUE(window->Jobs().Append(row));
        ASSERT_EQ(jobs::StatusText(*window->Jobs().Find(row.key)), text);
    }

    // Looked up again on every call rather than kept, since closing the options window can delete
    // it (the settings-read test checks this) and a later call must reach the current one.
    frmOptions &Options() { return *Program().Options().Window(); }

    // Connects as the capture agent does, to the capture control's endpoint.
    void ConnectAgent(QLocalSocket &agent)
    {
        // The endpoint path is the runtime folder joined to SnifferVC::EndpointName with '/'. The
        // ASSERT ends only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        agent.connectToServer(
            folder.RuntimeFolder() + QLatin1Char('/') + QLatin1String(SnifferVC::EndpointName));
        ASSERT_TRUE(agent.waitForConnected(3000));
    }

    TestProgramFolder folder;
    // Collects every message box the program would have shown, with its icon, caption and text.
    RecordingNotifier notifier;
    std::unique_ptr<ProgramSettings> program;
    std::unique_ptr<Session> session;
    std::unique_ptr<frmMain> window;
    // The reply given to every yes/no question. False, that is No, unless a test sets it.
    bool answer = false;
    QStringList questions;
    QStringList pagesOpened;
    int converterStops = 0;
    int programEnds = 0;
    // Starts false so a test can set it to true and see the shutdown switch capture off through
    // setCapture(false).
    bool capturing = false;
    QList<bool> captureCalls;
};

TEST_F(MainWindowTest, LoadBuildsTheSkinnedWindow)
{
    frmMain &w = Loaded();
    EXPECT_TRUE(w.isVisible());
    // The window keeps this fixed size; SizeStaysFixed shows that resizing cannot change it.
    EXPECT_EQ(w.size(), QSize(800, 500));
    EXPECT_EQ(w.FormWidth(), 800);
    EXPECT_EQ(w.FormHeight(), 500);
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Reelcatch"));
    EXPECT_EQ(w.lblTitle()->text(),
        QStringLiteral("Reelcatch ") + QString::fromStdString(ProgramVersionText()));
    EXPECT_EQ(w.AppPath(), folder.Path());
    EXPECT_EQ(w.DownloadPath(), folder.Path() + QStringLiteral("Downloads/"));
    // The folder history holds the download path, followed by a trailing "Clear" entry.
    EXPECT_EQ(w.FolderHistory(), QStringList({ w.DownloadPath(), QStringLiteral("Clear") }));
    EXPECT_TRUE(w.TaskBarIcon1()->Enabled());
    EXPECT_TRUE(w.TrayShowsActivePicture());
    EXPECT_TRUE(notifier.messages.empty());

    // The skin from beside the program is what the window shows: its title band is dark.
    const QImage shot = w.grab().toImage();
    // (400, 36) lies in the title band. The check asks only that blue exceed red by more than 60,
    // so small colour changes in the skin still pass.
    const QColor band = shot.pixelColor(400, 36);
    EXPECT_GT(band.blue(), band.red() + 60) << "skin not drawn";

    // The job list: the columns with their exact header texts, W being the default width.
    QTreeWidget *list = w.listviewDownload();
    const QStringList headers = { QStringLiteral("Name               "), QStringLiteral("Size"),
        QStringLiteral("Completed"),
        QStringLiteral("Status                                        "), QStringLiteral("Speed"),
        QStringLiteral("Path"), QStringLiteral("URL"), QStringLiteral("OrignalName"),
        QStringLiteral("ConvertType"), QStringLiteral("ActionType"), QStringLiteral("SizeSave") };
    // Asserted, not expected, so the loop below never indexes past the real column count.
    ASSERT_EQ(list->columnCount(), headers.size());
    for (int i = 0; i < headers.size(); ++i)
        EXPECT_EQ(list->headerItem()->text(i), headers[i]) << i;
    // Widths are multiples of the header's default section size. If that size were 100, the name
    // column would be 150, size 100 and status 160.
    const int wide = list->header()->defaultSectionSize();
    EXPECT_EQ(list->columnWidth(0), wide * 3 / 2);
    EXPECT_EQ(list->columnWidth(1), wide);
    EXPECT_EQ(list->columnWidth(3), wide * 8 / 5);
    EXPECT_TRUE(IsListViewHeaderSkinned(list));
    EXPECT_EQ(list->header()->height(), 20);

    // The download page is shown, with its command buttons.
    EXPECT_TRUE(w.Button(QStringLiteral("BtnDownload"))->Checked());
    EXPECT_TRUE(w.frameDownload()->isVisible());
    EXPECT_FALSE(w.ImgGUIDE()->isVisible());
    for (const char *name :
        { "SpeedBtnStart", "SpeedBtnStop", "SpeedBtnDelete", "SpeedBtnLocation" })
        EXPECT_TRUE(w.Button(QLatin1String(name))->isVisible()) << name;
}

// Each case sets "Default location" and starts a fresh run. The first three load as they are: one
// missing level is created, and a path without a trailing slash gets one. The last three fall back
// to the home folder's Downloads/.
TEST_F(MainWindowTest, LoadCreatesOneMissingFolderLevelAndFallsBackToTheInitialFolderBeyond)
{
    // A folder that cannot be made (its parent missing, an unplugged drive) is said once;
    // the run goes on and saves to the initial folder, which the options then show.
    const struct
    {
        QString setting;
        bool loads; // the folder is used as it is
        bool created;
    } cases[] = {
        { folder.Path() + QStringLiteral("new/"), true, true },
        { folder.Path() + QStringLiteral("new-without-slash"), true, true },
        { folder.Path(), true, false },
        { folder.Path() + QStringLiteral("missing/deeper/"), false, false },
        { QStringLiteral("/no-such-drive-7f3a/Downloads/"), false, false },
        { QStringLiteral("Q:/Downloads/"), false, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting.toStdString());
        // A fresh run is needed so the new "Default location" is read, since settings are loaded
        // only once per run.
        NewRun();
        folder.SetSetting(QStringLiteral("Default location"), c.setting);
        notifier.messages.clear();
        // Loading the settings here lets the day count be written first. The `before` snapshot
        // then only catches what the window or the options write.
        Program(); // counts the day of use
        const QByteArray before = folder.SettingsBytes();
        frmMain &w = Make();
        w.Load();
        // The trailing slash is dropped for the message and for the folder checks: "…/new/"
        // becomes "…/new", while "…/new-without-slash" stays as it is.
        QString bare = c.setting;
        if (bare.endsWith(QLatin1Char('/')))
            bare.chop(1);
        if (c.loads) {
            EXPECT_TRUE(notifier.messages.empty());
            EXPECT_TRUE(QFileInfo(bare).isDir());
            EXPECT_TRUE(w.DownloadPath().endsWith(QLatin1Char('/')));
            // For the case without a slash, this shows the window appends one:
            // "…/new-without-slash" becomes "…/new-without-slash/".
            EXPECT_EQ(w.DownloadPath(), QFileInfo(bare).filePath() + QLatin1Char('/'));
        } else {
            ASSERT_EQ(notifier.messages.size(), 1u);
            EXPECT_EQ(notifier.messages[0].icon, MessageIcon::Critical);
            EXPECT_EQ(notifier.messages[0].caption, "Load");
            EXPECT_EQ(notifier.messages[0].text,
                "'" + bare.toStdString() + "' is Invalid Save Directory!");
            EXPECT_FALSE(QFileInfo::exists(bare));
            // The fallback is the home folder's Downloads/, created if needed, and not the folder
            // the settings named.
            const QString initial = folder.HomePath() + QStringLiteral("Downloads/");
            EXPECT_EQ(w.DownloadPath(), initial);
            EXPECT_TRUE(QFileInfo(initial).isDir());
            EXPECT_EQ(w.FolderHistory(), QStringList({ initial, QStringLiteral("Clear") }));
            EXPECT_TRUE(w.tmrStart()->isActive()) << "the load goes on";
            EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(Options().txtDownloadPath->text(), initial) << "the options show it";
            EXPECT_FALSE(Options().cmdApply->isEnabled());
            EXPECT_EQ(folder.SettingsBytes(), before) << "nothing written until Apply";
            // Closing with the close box discards edits. The window keeps the fallback, since no
            // folder from the settings was ever in use.
            Options().close(); // the close box undoes edits; the run's folder is none
            EXPECT_EQ(w.DownloadPath(), initial);
            // And the options can choose a folder that exists.
            Options().txtDownloadPath->setText(folder.Path());
            // folder.Path() already ends in '/', so the download path equals it unchanged once
            // Apply succeeds.
            ASSERT_TRUE(Options().Apply());
            EXPECT_EQ(w.DownloadPath(), folder.Path());
        }
        window.reset();
    }
}

TEST_F(MainWindowTest, EmptyDownloadFolderShowsItsErrorAndTheLoadGoesOn)
{
    // An empty location does not take the fallback path above: it gives a different error caption,
    // and the start timer still runs.
    folder.SetSetting(QStringLiteral("Default location"), QString());
    frmMain &w = Make();
    w.Load();
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].caption, "Error in ExcludeBackSlash");
    EXPECT_TRUE(w.tmrStart()->isActive());
}

TEST_F(MainWindowTest, SettingChangedAppliesTheOptions)
{
    frmMain &w = Loaded();
    // The test's own installed setting for simultaneous jobs yields an allowed count of 2 here.
    EXPECT_EQ(w.Scheduler().AllowedProcess(), 2) << "Max simultaneous jobs=3 installed";
    EXPECT_TRUE(w.MonitorOn());

    Options().chkEnableEngine->setChecked(false);
    // Index 4 of the jobs combo gives an allowed count of 4 once applied.
    Options().cboJobs->setCurrentIndex(4);
    ASSERT_TRUE(Options().Apply()); // the options window calls SettingChanged

    EXPECT_FALSE(w.MonitorOn());
    EXPECT_FALSE(w.TrayShowsActivePicture());
    EXPECT_FALSE(w.mnuEnableMonitor()->isChecked());
    EXPECT_EQ(w.Scheduler().AllowedProcess(), 4);

    Options().chkEnableEngine->setChecked(true);
    // Called without Apply: the checkbox edit is read straight from the options window, so
    // monitor, tray picture and menu check all follow it.
    w.SettingChanged();
    EXPECT_TRUE(w.MonitorOn());
    EXPECT_TRUE(w.TrayShowsActivePicture());
    EXPECT_TRUE(w.mnuEnableMonitor()->isChecked());
}

// The tray switch changes the monitor for this run and mirrors it into the options checkbox. It
// leaves Apply disabled, writes nothing to setting.ini and never calls setCapture.
TEST_F(MainWindowTest, TrayMonitorSwitchChangesTheRunButWritesNothing)
{
    frmMain &w = Loaded();
    const QByteArray before = folder.SettingsBytes();
    ASSERT_TRUE(w.mnuEnableMonitor()->isChecked());

    w.mnuEnableMonitor()->trigger();
    EXPECT_FALSE(w.mnuEnableMonitor()->isChecked());
    EXPECT_FALSE(w.MonitorOn());
    EXPECT_FALSE(w.TrayShowsActivePicture());
    EXPECT_FALSE(Options().chkEnableEngine->isChecked());
    EXPECT_FALSE(Options().ApplyEnabled());
    EXPECT_FALSE(Options().cmdApply->isEnabled());

    w.mnuEnableMonitor()->trigger();
    EXPECT_TRUE(w.mnuEnableMonitor()->isChecked());
    EXPECT_TRUE(w.MonitorOn());
    EXPECT_TRUE(w.TrayShowsActivePicture());
    EXPECT_TRUE(Options().chkEnableEngine->isChecked());
    EXPECT_FALSE(Options().ApplyEnabled());
    EXPECT_EQ(folder.SettingsBytes(), before);
    EXPECT_EQ(captureCalls.size(), 0) << "capture itself is not touched by the switch";
}

TEST_F(MainWindowTest, MinimiseAndCloseGoToTheTrayWhenChosen)
{
    frmMain &w = Loaded();
    Options().chkMinimizetoTray->setChecked(true);
    Options().chkClosetoTray->setChecked(true);

    // With minimise-to-tray on, the window is hidden rather than minimised. A left click on the
    // tray icon shows it again.
    w.Button(QStringLiteral("btnMinimize"))->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    w.TaskBarIcon1()->LeftClick();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());

    // With close-to-tray on, the close button only hides the window: no shutdown, and endProgram
    // is not called.
    w.Button(QStringLiteral("btnExit"))->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.ShutdownDone());
    EXPECT_EQ(programEnds, 0);

    // "Show/Hide Main Window" brings a hidden window back in its normal size, then
    // minimises and restores a shown one.
    w.MnuShowHideClick();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    w.MnuShowHideClick();
    EXPECT_TRUE(w.isMinimized());
    w.MnuShowHideClick();
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(w.isVisible());

    // "Exit" in the tray menu still ends the program.
    w.mnuTray()->actions().last()->trigger();
    EXPECT_TRUE(w.ShutdownDone());
    EXPECT_EQ(programEnds, 1);
    EXPECT_FALSE(w.TaskBarIcon1()->Enabled());
}

TEST_F(MainWindowTest, WithoutANotificationAreaMinimiseAndCloseStayOrdinary)
{
    // Without a notification area, minimise and close behave as usual even though the tray options
    // are checked.
    TrayIconControl::SetAvailableForTesting(false);
    frmMain &w = Loaded();
    Options().chkMinimizetoTray->setChecked(true);
    Options().chkClosetoTray->setChecked(true);

    w.Button(QStringLiteral("btnMinimize"))->click();
    EXPECT_TRUE(w.isMinimized());
    EXPECT_FALSE(w.isHidden()) << "hidden without a tray icon would be unreachable";
    // Restored first so the close button is clicked on a normal window.
    w.showNormal();

    w.Button(QStringLiteral("btnExit"))->click();
    EXPECT_TRUE(w.ShutdownDone());
}

TEST_F(MainWindowTest, CloseAfterUncheckingCloseToTrayAndCancelClosesTheProgram)
{
    // Close-to-tray is on in the file, so only the unapplied edit made below can turn it off.
    folder.SetSetting(QStringLiteral("Close to system tray"), QStringLiteral("1"));
    frmMain &w = Loaded();
    const QByteArray before = folder.SettingsBytes();

    Options().show();
    Options().chkClosetoTray->setChecked(false);
    Options().cmdCancel->click();
    EXPECT_FALSE(Options().isVisible());
    EXPECT_EQ(folder.SettingsBytes(), before) << "Cancel writes nothing";

    // The edit stays in effect for this run.
    w.Button(QStringLiteral("btnExit"))->click();
    EXPECT_TRUE(w.ShutdownDone());
    EXPECT_EQ(programEnds, 1);
}

TEST_F(MainWindowTest, SizeStaysFixed)
{
    frmMain &w = Loaded();
    // Sizes both larger and smaller than 800×500 are tried; every one is refused.
    for (const QSize size : { QSize(1000, 700), QSize(300, 200), QSize(800, 600) }) {
        w.resize(size);
        EXPECT_EQ(w.size(), QSize(800, 500));
    }
    // setGeometry is refused too.
    w.setGeometry(10, 10, 900, 900);
    EXPECT_EQ(w.size(), QSize(800, 500));
}

TEST_F(MainWindowTest, PageButtonsToggleBetweenDownloadsAndGuide)
{
    frmMain &w = Loaded();
    PictureButton *download = w.Button(QStringLiteral("BtnDownload"));
    PictureButton *guide = w.Button(QStringLiteral("BtnGUIDE"));
    PictureButton *about = w.Button(QStringLiteral("BtnAbout"));
    // Counts how many of the four job command buttons are visible: 4 on the download page, 0 on
    // the guide.
    auto speedVisible = [&] {
        int shown = 0;
        for (const char *name :
            { "SpeedBtnStart", "SpeedBtnStop", "SpeedBtnDelete", "SpeedBtnLocation" })
            shown += w.Button(QLatin1String(name))->isVisible();
        return shown;
    };

    // Two rounds show that clicking a page button that is already pressed keeps the same page and
    // checks.
    for (int round = 0; round < 2; ++round) {
        guide->click(); // the second click on a pressed face changes nothing
        EXPECT_TRUE(guide->Checked());
        EXPECT_FALSE(download->Checked());
        EXPECT_FALSE(about->Checked());
        EXPECT_TRUE(w.ImgGUIDE()->isVisible());
        EXPECT_FALSE(w.frameDownload()->isVisible());
        EXPECT_EQ(speedVisible(), 0);
    }
    for (int round = 0; round < 2; ++round) {
        download->click();
        EXPECT_TRUE(download->Checked());
        EXPECT_FALSE(guide->Checked());
        EXPECT_FALSE(w.ImgGUIDE()->isVisible());
        EXPECT_TRUE(w.frameDownload()->isVisible());
        EXPECT_EQ(speedVisible(), 4);
    }
    EXPECT_FALSE(w.ImgGUIDE()->pixmap().isNull());
}

TEST_F(MainWindowTest, WebButtonsOpenTheTutorialAndSitesPages)
{
    frmMain &w = Loaded();
    // About and Sites are clicked in this order, so the pages opened are the tutorial and then the
    // sites page, both on RC_UPDATE_SERVER.
    w.Button(QStringLiteral("BtnAbout"))->click();
    w.Button(QStringLiteral("BtnSites"))->click();
    ASSERT_EQ(pagesOpened.size(), 2);
    EXPECT_TRUE(pagesOpened[0].endsWith(QStringLiteral("/tutorial.html")));
    EXPECT_TRUE(pagesOpened[1].endsWith(QStringLiteral("/sites.html")));
    EXPECT_TRUE(pagesOpened[0].startsWith(QStringLiteral(RC_UPDATE_SERVER)));
}

TEST_F(MainWindowTest, PointerOverTheUpperLeftBackgroundDisablesTheJobCommands)
{
    frmMain &w = Loaded();
    // A move at (600, 300) leaves the job commands enabled. The move at (359, 144) below disables
    // Start, Stop and Delete, while Location stays enabled.
    QMouseEvent outside(QEvent::MouseMove, QPointF(600, 300), QPointF(600, 300), Qt::NoButton,
        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &outside);
    EXPECT_TRUE(w.Button(QStringLiteral("SpeedBtnStart"))->isEnabled());

    QMouseEvent inside(QEvent::MouseMove, QPointF(359, 144), QPointF(359, 144), Qt::NoButton,
        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &inside);
    for (const char *name : { "SpeedBtnStart", "SpeedBtnStop", "SpeedBtnDelete" })
        EXPECT_FALSE(w.Button(QLatin1String(name))->isEnabled()) << name;
    EXPECT_TRUE(w.Button(QStringLiteral("SpeedBtnLocation"))->isEnabled());
}

TEST_F(MainWindowTest, StartTimerSwitchesCaptureOnOnceAfterTwoSeconds)
{
    frmMain &w = Loaded();
    EXPECT_TRUE(w.tmrStart()->isActive());
    // The start timer fires after 2000 ms. The test waits up to 5000 ms for the first capture
    // call.
    EXPECT_EQ(w.tmrStart()->interval(), 2000);
    EXPECT_TRUE(captureCalls.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !captureCalls.isEmpty(); }, 5000));
    EXPECT_EQ(captureCalls, QList<bool>({ true }));
    EXPECT_FALSE(w.tmrStart()->isActive());
    // Waiting longer than another interval shows the timer is single-shot: capture is switched on
    // once only.
    QTest::qWait(2300);
    EXPECT_EQ(captureCalls, QList<bool>({ true }));
}

TEST_F(MainWindowTest, ShutdownAsksOnlyWhileJobsRunOrWait)
{
    // `running` is the count RunningJobCount should give. Finished, Cancelled and "Connectting..."
    // do not count; Downloading, Pending and Converting do.
    const struct
    {
        QStringList statuses;
        int running;
    } cases[] = {
        { {}, 0 },
        { { QStringLiteral("Finished! "), QStringLiteral("Cancelled!"),
              QStringLiteral("Connectting...") },
            0 },
        { { QStringLiteral("Downloading (45%)"), QStringLiteral("Pending...") }, 2 },
        { { QStringLiteral("Converting (10%)") }, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.statuses.join(QLatin1Char(',')).toStdString());
        questions.clear();
        programEnds = 0;
        converterStops = 0;
        answer = false;
        frmMain &w = Loaded();
        for (const QString &status : c.statuses)
            AddRow(status);
        EXPECT_EQ(w.RunningJobCount(), c.running);
        // Capture is set on so the shutdown's switch-off shows up as capturing turning false.
        capturing = true;

        // With running jobs, the first close is answered No (`answer` is false) and must leave
        // everything as it was. The second close is answered Yes.
        w.close();
        if (c.running > 0) {
            ASSERT_EQ(questions.size(), 1);
            EXPECT_EQ(questions[0],
                QStringLiteral("|Some jobs are running?\r\nAre you sure you want to exit?"));
            // No keeps everything running.
            EXPECT_TRUE(w.isVisible());
            EXPECT_FALSE(w.ShutdownDone());
            EXPECT_EQ(converterStops, 0);
            EXPECT_TRUE(capturing);
            EXPECT_EQ(programEnds, 0);
            EXPECT_EQ(w.listviewDownload()->topLevelItemCount(), c.statuses.size());
            answer = true;
            w.close();
        }
        // Two questions when jobs ran, counting the No and the Yes; none at all when nothing ran.
        EXPECT_EQ(questions.size(), c.running > 0 ? 2 : 0);
        EXPECT_TRUE(w.ShutdownDone());
        EXPECT_FALSE(w.isVisible());
        // Shutdown stops the converters once, turns capture off, removes the header skin, disables
        // the tray icon and ends the program once.
        EXPECT_EQ(converterStops, 1);
        EXPECT_FALSE(capturing);
        EXPECT_FALSE(IsListViewHeaderSkinned(w.listviewDownload()));
        EXPECT_FALSE(w.TaskBarIcon1()->Enabled());
        EXPECT_EQ(programEnds, 1);
        // Each case gets a fresh run, since the window has already shut down.
        NewRun();
    }
}

TEST_F(MainWindowTest, ShutdownClosesTheOtherWindows)
{
    frmMain &w = Loaded();
    // A QPointer is used because shutdown may delete the options window; the check accepts it
    // either deleted or hidden.
    QPointer<frmOptions> options = &Options();
    options->show();
    QWidget other;
    other.show();
    w.close();
    EXPECT_TRUE(w.ShutdownDone());
    EXPECT_FALSE(other.isVisible());
    EXPECT_TRUE(options.isNull() || !options->isVisible());
}

TEST_F(MainWindowTest, TrayExitAnsweredNoKeepsTheTrayIcon)
{
    frmMain &w = Loaded();
    // A downloading row makes the tray Exit ask first. The default answer No keeps the program and
    // its tray icon.
    AddRow(QStringLiteral("Downloading (5%)"));
    w.mnuTray()->actions().last()->trigger();
    EXPECT_EQ(questions.size(), 1);
    EXPECT_FALSE(w.ShutdownDone());
    EXPECT_TRUE(w.TaskBarIcon1()->Enabled());
}

// The download job windows that show an offer (visible; a job's window is hidden).
QList<jobs::frmDownload *> OfferWindows()
{
    // Top-level widgets are scanned again on every call, so waits can see offer windows appear and
    // close.
    QList<jobs::frmDownload *> offers;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *offer = qobject_cast<jobs::frmDownload *>(w); offer && offer->isVisible())
            offers << offer;
    return offers;
}

// One text as the capture agent sends it.
QByteArray CaptureFrame(const QByteArray &text)
{
    // The string_view points into `text` only while EncodeFrame runs. The frame comes back as a
    // std::string and is turned into the bytes written to the socket.
    return QByteArray::fromStdString(detect::EncodeFrame(
        detect::FrameType::Text, std::string_view(text.constData(), std::size_t(text.size()))));
}

// A capture that cannot run is not shown as a running monitor; switching the monitor on
// again tries the capture anew.
TEST_F(MainWindowTest, FailedCaptureShowsTheMonitorOffAndSwitchingItOnRetries)
{
    frmMain &w = Loaded();
    SnifferVC &sniffer = w.Detection().Sniffer();
    // A path with no program makes the capture fail to start, so CaptureEnded carries a non-empty
    // reason and one message is shown.
    sniffer.SetAgentProgram(folder.Path() + QStringLiteral("no-such-agent"));
    QSignalSpy ended(&sniffer, &SnifferVC::CaptureEnded);
    // Started directly rather than through the setCapture hook, so captureCalls stays empty until
    // the menu switch below.
    w.Detection().StartCapture(); // what the start timer's hook does in the program
    ASSERT_TRUE(ended.wait(10000));
    ASSERT_FALSE(ended[0][0].toString().isEmpty());
    EXPECT_FALSE(w.TrayShowsActivePicture());
    EXPECT_FALSE(w.mnuEnableMonitor()->isChecked());
    EXPECT_FALSE(sniffer.Sniffing());
    ASSERT_EQ(notifier.messages.size(), 1u);

    // Switching the monitor on calls setCapture(true) once. That single call is the retry of the
    // capture.
    w.mnuEnableMonitor()->trigger();
    EXPECT_EQ(captureCalls, QList<bool>({ true }));
    EXPECT_TRUE(w.mnuEnableMonitor()->isChecked());
    EXPECT_TRUE(w.TrayShowsActivePicture());
}

// A GET request for path, as the capture agent sends its text for socket `handle`.
QByteArray CapturedGet(int handle, const QByteArray &path, const QByteArray &host)
{
    // The layout is the capture agent's text: a fixed prefix with the socket handle, then '|' and
    // the raw HTTP GET with a Host header and blank line.
    return "   80127.0.0.1      socketHandle: " + QByteArray::number(handle) + "|GET " + path
        + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// Media files of the given sizes, served by a real nginx on loopback.
struct ServedFiles
{
    struct File
    {
        const char *name;
        int size;
    };
    QTemporaryDir www;
    test::NginxServer nginx;

    // Writes each file as `size` bytes of 'v' into the temporary folder, then starts nginx on that
    // folder. It returns false on a failed open, a short write or a failed nginx start.
    bool Start(std::initializer_list<File> files)
    {
        for (const File &f : files) {
            QFile file(www.filePath(QLatin1String(f.name)));
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(f.size, 'v')) != f.size)
                return false;
        }
        return nginx.Start(www.path());
    }
    QByteArray Host() const
    {
        return nginx.HttpUrl(QStringLiteral("/")).section(QLatin1Char('/'), 2, 2).toLatin1();
    }
};

TEST_F(MainWindowTest, CapturedRequestForAMediaFileIsOfferedWhileTheMonitorIsOn)
{
    QTemporaryDir www;
    // 600000 bytes each. That is 600000 / 1048576 ≈ 0.572 MiB, which the offer shows as "File
    // Size:0.57MB".
    for (const char *name : { "clip.flv", "other.flv" }) {
        QFile clip(www.filePath(QLatin1String(name)));
        ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
        clip.write(QByteArray(600000, 'v'));
    }
    test::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(www.path())) << nginx.ErrorText().toStdString();
    frmMain &w = Loaded();
    const QString url = nginx.HttpUrl(QStringLiteral("/clip.flv"));
    const QByteArray host = url.section(QLatin1Char('/'), 2, 2).toLatin1();

    // Written where the capture agent writes: the capture control's endpoint.
    QLocalSocket agent;
    agent.connectToServer(
        folder.RuntimeFolder() + QLatin1Char('/') + QLatin1String(SnifferVC::EndpointName));
    ASSERT_TRUE(agent.waitForConnected(3000));

    // Monitor off (tray switch): the text is dropped.
    w.mnuEnableMonitor()->trigger();
    agent.write(CaptureFrame("   80127.0.0.1      socketHandle: 3|GET /other.flv HTTP/1.1\r\nHost: "
        + host + "\r\n\r\n"));
    agent.flush();
    QTest::qWait(1500);
    EXPECT_TRUE(OfferWindows().isEmpty());

    // Back on, a request with a new socket handle for clip.flv produces exactly one offer,
    // carrying the served URL.
    w.mnuEnableMonitor()->trigger();
    agent.write(CaptureFrame("   80127.0.0.1      socketHandle: 4|GET /clip.flv HTTP/1.1\r\nHost: "
        + host + "\r\n\r\n"));
    agent.flush();
    ASSERT_TRUE(QTest::qWaitFor([] { return !OfferWindows().isEmpty(); }, 10000));
    ASSERT_EQ(OfferWindows().size(), 1);
    jobs::frmDownload *offer = OfferWindows().first();
    EXPECT_EQ(offer->Url(), url);
    EXPECT_EQ(offer->FileSizeCaption(), QStringLiteral("File Size:0.57MB"));
    EXPECT_TRUE(offer->isVisible());

    // The shutdown closes the offers with every other window.
    w.close();
    EXPECT_TRUE(QTest::qWaitFor([] { return OfferWindows().isEmpty(); }, 3000));
}

TEST_F(MainWindowTest, SmallFilesAreOfferedOnceTheFilterIsSwitchedOffEvenUnapplied)
{
    // Between the two thresholds: above the 200 KiB kept without the filter, below eight
    // seconds of video with it.
    ServedFiles served;
    // 300000 bytes is above 200 KiB (204800) but below the 477864 bytes the advertising filter
    // requires. 300001 is a second file with its own URL.
    ASSERT_TRUE(served.Start({ { "tiny.flv", 300000 }, { "tiny2.flv", 300001 } }))
        << served.nginx.ErrorText().toStdString();
    Loaded();
    const QByteArray host = served.Host();
    QLocalSocket agent;
    ASSERT_NO_FATAL_FAILURE(ConnectAgent(agent));
    auto request = [&host](const QByteArray &path) { return CapturedGet(7, path, host); };

    agent.write(CaptureFrame(request("/tiny.flv")));
    agent.flush();
    QTest::qWait(1500);
    EXPECT_TRUE(OfferWindows().isEmpty()) << "below the advertising filter's size";

    // An edit in the options counts at once, without Apply, and stays after Cancel.
    Options().show();
    Options().SelectPage(1);
    // The ad filter box is clicked and then Cancel pressed. The record still shows the filter off,
    // so the edit took effect without Apply and survives Cancel.
    Options().Check_adfilter->click();
    Options().cmdCancel->click();
    EXPECT_FALSE(Program().Record().Get(setting::AdFilter));
    agent.write(CaptureFrame(request("/tiny2.flv")));
    agent.flush();
    ASSERT_TRUE(QTest::qWaitFor([] { return !OfferWindows().isEmpty(); }, 10000));
    EXPECT_TRUE(OfferWindows().first()->Url().endsWith(QStringLiteral("/tiny2.flv")));
}

// Counts the times files named `name` in a folder are opened, by any process: each open
// the kernel reports through inotify.
class OpenCounter
{
public:
    // The descriptor is non-blocking, so Take returns once no events are queued. Failures are only
    // EXPECTed, so a broken watch shows as a failed test while the object is still built.
    OpenCounter(const QString &folder, QString name)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , m_name(std::move(name))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, folder.toLocal8Bit().constData(), IN_OPEN), 0);
    }
    ~OpenCounter() { ::close(m_fd); }
    OpenCounter(const OpenCounter &) = delete;
    OpenCounter &operator=(const OpenCounter &) = delete;

    // The opens since the last call.
    int Take()
    {
        int opens = 0;
        // The buffer is aligned for inotify_event so the records inside it can be read in place.
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            // read returns -1 once the queue is empty, because the descriptor is non-blocking.
            // That ends the count.
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return opens;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // Events about the watched folder itself have len 0 and carry no name, so they are
                // skipped.
                if (event->len > 0 && QString::fromLocal8Bit(event->name) == m_name)
                    ++opens;
                // Each record is a fixed header followed by `len` bytes of name, so the next
                // record starts that far on.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    QString m_name;
};

TEST_F(MainWindowTest, SettingsAreReadAndTheDayCountedOnceWhateverTheOptionsWindowDoes)
{
    // Starting from yesterday with 5 days recorded, the start-up load counts today and writes
    // RunDays=6.
    const QString yesterday
        = QDate::currentDate().addDays(-1).toString(QStringLiteral("MM-dd-yyyy"));
    folder.SetSetting(QStringLiteral("RunDay"), yesterday);
    folder.SetSetting(QStringLiteral("RunDays"), QStringLiteral("5"));
    OpenCounter settingsOpens(folder.Path(), QStringLiteral("setting.ini"));

    frmMain &w = Loaded();
    EXPECT_GT(settingsOpens.Take(), 0) << "start-up loads the settings";
    cInifile stored(folder.SettingsPath().toStdString());
    EXPECT_EQ(stored.Read("General", "RunDays"), "6");
    // Changed behind the program's back: a load would take these, a day count would
    // write today's date again.
    folder.SetSetting(QStringLiteral("RunDay"), QStringLiteral("01-01-2000"));
    folder.SetSetting(QStringLiteral("Close to system tray"), QStringLiteral("1"));
    folder.SetSetting(QStringLiteral("FileSize"), QStringLiteral("150"));
    // The Takes around SettingsBytes throw away the opens made by these writes and by the snapshot
    // read itself.
    settingsOpens.Take();
    const QByteArray changed = folder.SettingsBytes();
    settingsOpens.Take();

    QLocalSocket agent;
    ASSERT_NO_FATAL_FAILURE(ConnectAgent(agent));
    QSignalSpy packets(&w.Detection().Sniffer(), &SnifferVC::OnPacket);
    int sent = 0;
    // Each packet gets its own handle and page and is waited for through OnPacket, so it is
    // processed while the options window is in a known state.
    auto packetArrives = [&] {
        ++sent;
        agent.write(CaptureFrame(
            CapturedGet(sent, "/page" + QByteArray::number(sent) + ".html", "127.0.0.1")));
        agent.flush();
        ASSERT_TRUE(QTest::qWaitFor([&] { return packets.count() == sent; }, 5000));
    };

    // Three rounds, each opening the options window, receiving a packet, making an unapplied edit,
    // closing with the close box, deleting the window through the deferred delete, and receiving
    // another packet.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        w.Button(QStringLiteral("BtnOptions"))->click();
        QPointer<frmOptions> options = &Options();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(options));
        packetArrives();
        options->chkMinimizetoTray->click(); // an unapplied edit, dropped by the close box
        options->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(options.isNull());
        packetArrives();
    }

    // No opens at all since the snapshot: neither the options window nor packet handling read
    // setting.ini again.
    const int laterOpens = settingsOpens.Take();
    EXPECT_EQ(laterOpens, 0) << "setting.ini was read again after start-up";
    EXPECT_EQ(folder.SettingsBytes(), changed) << "the day was counted again";
    // The run keeps its start-up values: close-to-tray stays off despite the file's 1, the minimum
    // length stays "8" despite 150, days stay 6, and the dropped edit left minimise-to-tray off.
    EXPECT_FALSE(Program().Record().Get(setting::CloseToTray));
    EXPECT_EQ(Program().Record().Get(setting::MinimumLength), "8");
    EXPECT_EQ(Program().Record().Get(setting::RunDays), 6);
    EXPECT_FALSE(Program().Record().Get(setting::MinimizeToTray));
}

TEST_F(MainWindowTest, EightSecondsTypedAs8sFilterTheSameSizesAsEight)
{
    // 59733 bytes a second of video: eight seconds are 477864 bytes, not offered; one byte
    // more is.
    ServedFiles served;
    // 8 × 59733 = 477864, which is not offered; 477865 is one byte more and is.
    ASSERT_TRUE(served.Start({ { "eight.flv", 477864 }, { "more.flv", 477865 } }))
        << served.nginx.ErrorText().toStdString();
    frmMain &w = Loaded();

    Options().show();
    Options().SelectPage(1);
    Options().txtFileSize->setFocus();
    Options().txtFileSize->selectAll();
    QTest::keyClicks(Options().txtFileSize, QStringLiteral("8s"));
    // The field keeps "8s" as typed. OK then applies it as eight seconds.
    EXPECT_EQ(Options().txtFileSize->text(), QStringLiteral("8s")) << "kept: eight seconds";
    Options().cmdOK->click();

    QLocalSocket agent;
    ASSERT_NO_FATAL_FAILURE(ConnectAgent(agent));
    agent.write(CaptureFrame(CapturedGet(21, "/eight.flv", served.Host())));
    agent.write(CaptureFrame(CapturedGet(22, "/more.flv", served.Host())));
    agent.flush();
    ASSERT_TRUE(QTest::qWaitFor([] { return !OfferWindows().isEmpty(); }, 10000));
    // The smaller file's probe answered first or is answered now; either way it is not offered.
    ASSERT_TRUE(QTest::qWaitFor([&w] { return !w.Detection().ProbesBusy(); }, 10000));
    ASSERT_EQ(OfferWindows().size(), 1);
    EXPECT_TRUE(OfferWindows().first()->Url().endsWith(QStringLiteral("/more.flv")));
}

} // namespace
} // namespace rc
