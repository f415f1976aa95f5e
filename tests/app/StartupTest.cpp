/*
 * Checks the program's start: StartupSequence::Run is given a settings object and a throwaway
 * program folder, and the tests check the outcome it returns, the messages recorded, the settings
 * file and the instance lock. Later tests run a copy of the built program as its own process, with
 * the desktop folders moved into the test folder, and judge it by its exit code, merged output,
 * the files it leaves and, where asked, a test-control socket. The order these tests rely on is:
 * core file check first, then loading the settings, then the instance test, then the update check.
 * The built-in file-types text is process-wide state that every test hands back in TearDown.
 */
#include "app/Startup.h"
#include "app/InstanceChannel.h"
#include "app/ProgramSettings.h"
#include "app/StartupFileTypes.h"
#include "ui/frmMain.h"
#include "session/Session.h"
#include "settings/Settings.h"

#include "frmMainTestSupport.h"

#include <QDate>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <gtest/gtest.h>

namespace rc {
namespace {

using test::RecordingNotifier;
using test::TestProgramFolder;

// SetStartupFileTypes changes a value shared by the whole test process, and the file-types test
// leaves it "stale" or set from a setting. Resetting it to kBuiltInFileTypes after each test keeps
// later tests from seeing those values.
class StartupTest : public ::testing::Test
{
protected:
    void TearDown() override { SetStartupFileTypes(kBuiltInFileTypes); }
};

TEST_F(StartupTest, MissingCoreDllIsReportedBeforeAnythingElseAndEndsTheStart)
{
    // The folder lacks the core file, so Run must stop at its first check.
    TestProgramFolder folder(/*withCoreDll=*/false);
    // Another instance is running: the missing file is still reported, since that test
    // comes first.
    QLockFile other(folder.RuntimeFolder() + QLatin1Char('/') + StartupSequence::LockFileName());
    // tryLock(0) takes the lock without waiting and holds it for the whole test. If the instance
    // test ran first, the outcome would be SecondInstance, so MissingCoreDll also shows the order
    // of the checks.
    ASSERT_TRUE(other.tryLock(0));
    // The raw bytes of setting.ini, compared after the run to prove nothing was written.
    const QByteArray settingsBefore = folder.SettingsBytes();

    // The recorder collects the messages Run reports; here there must be exactly one, and it must
    // be critical.
    RecordingNotifier notifier;
    ProgramSettings settings;
    StartupSequence startup(folder.Path(), folder.RuntimeFolder());
    EXPECT_EQ(startup.Run(settings), StartupOutcome::MissingCoreDll);

    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].icon, MessageIcon::Critical);
    EXPECT_EQ(notifier.messages[0].caption, "Reelcatch");
    EXPECT_EQ(notifier.messages[0].text, "Missed requisite file!");
    EXPECT_FALSE(settings.Loaded()) << "no setting may be read";
    EXPECT_EQ(folder.SettingsBytes(), settingsBefore) << "no setting may be written";
}

TEST_F(StartupTest, SecondInstanceEndsSilentlyAfterTheSettingsWereLoaded)
{
    TestProgramFolder folder;
    RecordingNotifier notifier;
    ProgramSettings settings;

    // While `first` lives it keeps the instance lock, so the second sequence in the same folder
    // finds it taken even though both run in this one process.
    StartupSequence first(folder.Path(), folder.RuntimeFolder());
    EXPECT_EQ(first.Run(settings), StartupOutcome::ShowMainWindow);
    EXPECT_TRUE(first.HoldsInstanceLock());

    ProgramSettings secondSettings;
    StartupSequence second(folder.Path(), folder.RuntimeFolder());
    EXPECT_EQ(second.Run(secondSettings), StartupOutcome::SecondInstance);
    EXPECT_FALSE(second.HoldsInstanceLock());
    EXPECT_TRUE(secondSettings.Loaded()) << "the settings are loaded before the instance test";
    EXPECT_TRUE(notifier.messages.empty());
}

// `earlier` is destroyed at the closing brace, which must give the lock back. The same settings
// object is then reused by the next start.
TEST_F(StartupTest, LockOfAnEndedRunDoesNotBlockTheNextStart)
{
    TestProgramFolder folder;
    ProgramSettings settings;
    {
        StartupSequence earlier(folder.Path(), folder.RuntimeFolder());
        ASSERT_EQ(earlier.Run(settings), StartupOutcome::ShowMainWindow);
    }
    StartupSequence next(folder.Path(), folder.RuntimeFolder());
    EXPECT_EQ(next.Run(settings), StartupOutcome::ShowMainWindow);
}

TEST_F(StartupTest, AnotherLiveProcessHoldingTheLockMakesThisOneTheSecondInstance)
{
    TestProgramFolder folder;
    // The lock as another running instance leaves it: written by the lock itself, then
    // carrying the process id and name of a live process other than this one (our parent,
    // which outlives this test).
    const QString lockPath
        = folder.RuntimeFolder() + QLatin1Char('/') + StartupSequence::LockFileName();
    // A real lock file from QLockFile supplies the layout, so only its first two lines, process id
    // and name, are swapped. The lines after them are kept, which is why at least three lines are
    // required.
    QByteArray content;
    {
        QLockFile probe(folder.Path() + QStringLiteral("probe.lock"));
        ASSERT_TRUE(probe.tryLock(0));
        QFile written(folder.Path() + QStringLiteral("probe.lock"));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        content = written.readAll();
    }
    // The parent process outlives the test, so the lock names a process that is alive but is not
    // this one.
    const pid_t parent = getppid();
    // The name comes from the /proc/<pid>/exe link, and only the file name is kept. An empty name
    // means the link could not be read, and the test cannot build a believable lock.
    const QString parentName
        = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(parent))).fileName();
    ASSERT_FALSE(parentName.isEmpty());
    QList<QByteArray> lines = content.split('\n');
    ASSERT_GE(lines.size(), 3);
    lines[0] = QByteArray::number(qint64(parent));
    lines[1] = parentName.toUtf8();
    // The file is written directly, not locked, so only the id and name inside it can tell the
    // start that another instance is running.
    QFile lock(lockPath);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(lines.join('\n'));
    lock.close();

    RecordingNotifier notifier;
    ProgramSettings settings;
    StartupSequence startup(folder.Path(), folder.RuntimeFolder());
    EXPECT_EQ(startup.Run(settings), StartupOutcome::SecondInstance);
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_TRUE(QFile::exists(lockPath)) << "the running instance keeps its lock";
}

TEST_F(StartupTest, UpdateCheckRunsOnTheDaysItIsDue)
{
    // RunDay is yesterday in the MM-dd-yyyy form, so this start counts as a new day of use.
    // Example: RunDays 6 plus today gives the 7th day.
    const QString yesterday
        = QDate::currentDate().addDays(-1).toString(QStringLiteral("MM-dd-yyyy"));
    const struct
    {
        const char *interval;
        const char *runDays; // before today's start is counted
        StartupOutcome expected;
    } cases[] = {
        { "1", "6", StartupOutcome::CheckUpdate }, // the 7th day of use, weekly
        { "1", "7", StartupOutcome::ShowMainWindow },
        { "3", "29", StartupOutcome::CheckUpdate }, // the 30th day, monthly
        { "0", "6", StartupOutcome::ShowMainWindow }, // never
    };
    // Each case gets a fresh folder, so no RunDays or RunDay value carries over from the case
    // before.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.interval) + "/" + c.runDays);
        TestProgramFolder folder;
        folder.SetSetting(
            QStringLiteral("Check for update automatically"), QLatin1String(c.interval));
        folder.SetSetting(QStringLiteral("RunDay"), yesterday);
        folder.SetSetting(QStringLiteral("RunDays"), QLatin1String(c.runDays));
        ProgramSettings settings;
        StartupSequence startup(folder.Path(), folder.RuntimeFolder());
        EXPECT_EQ(startup.Run(settings), c.expected);
    }
}

TEST_F(StartupTest, MonitoredFileTypesComeFromTheSettingUnlessItIsEmpty)
{
    // The options as loaded, with the file-types text then set as a user could have left it.
    class TypedSettings final : public StartupSettings
    {
    public:
        // Wraps the real ProgramSettings. Its LoadSettings loads as usual, then overwrites the
        // file-types entry silently, as if the user had typed it. The two queries pass straight
        // through to the wrapped object.
        explicit TypedSettings(std::string types)
            : m_types(std::move(types))
        {
        }
        void LoadSettings() override
        {
            m_real.LoadSettings();
            m_real.Record().Set(setting::FileTypes, m_types, ChangeOrigin::Silent);
        }
        std::string FileTypes() const override { return m_real.FileTypes(); }
        bool NeedCheckUpdate() const override { return m_real.NeedCheckUpdate(); }

    private:
        ProgramSettings m_real;
        std::string m_types;
    };
    const struct
    {
        const char *setting;
        std::string expected;
    } cases[] = {
        { "", kBuiltInFileTypes },
        { "   ", "   " }, // blanks are not empty and are kept as they are
        { ".flv;.mp4;", ".flv;.mp4;" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        TestProgramFolder folder;
        // A value that no case expects: each expectation can pass only if Run itself sets the file
        // types.
        SetStartupFileTypes("stale");
        TypedSettings settings(c.setting);
        StartupSequence startup(folder.Path(), folder.RuntimeFolder());
        EXPECT_EQ(startup.Run(settings), StartupOutcome::ShowMainWindow);
        EXPECT_EQ(StartupFileTypes(), c.expected);
    }
    // The built-in list names .mp3 twice in a row, and that run is kept as it stands.
    EXPECT_NE(std::string(kBuiltInFileTypes).find(".mp3;.wma;.mp3;"), std::string::npos);
}

// The built program copied into the test's program folder (so the build's own setting.ini
// stays as it is); empty when it cannot be copied.
QString ProgramCopy(const TestProgramFolder &folder)
{
    // The copy is made only when it is not there yet, because QFile::copy does not overwrite. A
    // folder used for several runs, as in the test-control test, reuses the first copy.
    const QString program = folder.Path() + QStringLiteral("reelcatch");
    if (!QFile::exists(program)
        && !QFile::copy(test::BuiltProgramDir() + QStringLiteral("reelcatch"), program))
        return {};
    return program;
}

// Offscreen, with the desktop's folders inside the test's program folder.
QProcessEnvironment ProgramEnvironment(const TestProgramFolder &folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform needs no display. The XDG folders put the runtime folder (lock and
    // instance endpoint), the configuration and the data inside the test folder.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.RuntimeFolder());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.Path() + QStringLiteral("config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder.Path() + QStringLiteral("data"));
    return env;
}

// Runs a copy of the built program in the test's program folder (so the build's own
// setting.ini stays as it is) until it ends by itself; false when it had to be killed.
bool RunProgramCopy(const TestProgramFolder &folder, const QStringList &extraEnvironment,
    int *exitCode, QByteArray *output)
{
    const QString program = ProgramCopy(folder);
    if (program.isEmpty())
        return false;
    QProcess process;
    QProcessEnvironment env = ProgramEnvironment(folder);
    for (const QString &entry : extraEnvironment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    // Standard error is merged into the output, so messages such as "test control:" are part of
    // what the callers search.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {});
    if (!process.waitForStarted(10000))
        return false;
    // A program that has not ended within 30 seconds is killed and the run counts as failed. After
    // a crash or a kill the exit code is reported as -1, not the process's own code.
    const bool ended = process.waitForFinished(30000);
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    *output = process.readAll();
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return ended;
}

// The visible windows of a running program, as its test-control socket describes them;
// empty until it answers.
QJsonArray ProgramWindows(const QString &controlPath)
{
    // Returns nothing when there is no server within a second. Callers poll, so an empty answer
    // only means "not yet".
    QLocalSocket control;
    control.connectToServer(controlPath);
    if (!control.waitForConnected(1000))
        return {};
    // One request line gets one reply line holding a JSON array. A reply that is not a JSON array
    // turns into an empty list.
    control.write("windows\n");
    if (!QTest::qWaitFor([&] { return control.canReadLine(); }, 5000))
        return {};
    return QJsonDocument::fromJson(control.readLine()).array();
}

TEST_F(StartupTest, TheProgramStartsWithADownloadFolderWhoseParentIsMissing)
{
    TestProgramFolder folder;
    const QString unplugged = folder.Path() + QStringLiteral("unplugged-drive/Videos/");
    // The parent folder of the chosen download folder does not exist.
    folder.SetSetting(QStringLiteral("Default location"), unplugged);
    const QString program = ProgramCopy(folder);
    ASSERT_FALSE(program.isEmpty());
    QProcess run;
    QProcessEnvironment env = ProgramEnvironment(folder);
    const QString control = folder.RuntimeFolder() + QStringLiteral("/control");
    // HOME points into the test folder, so the Downloads folder this run falls back to is created
    // there and can be checked.
    env.insert(QStringLiteral("RC_TEST_CONTROL"), control);
    env.insert(QStringLiteral("HOME"), folder.HomePath());
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(program, {});
    ASSERT_TRUE(run.waitForStarted(10000));

    // The message is up and the main window runs beside it.
    bool message = false;
    bool mainWindow = false;
    (void)QTest::qWaitFor(
        [&] {
            // Each poll asks for the windows again. The flags only ever turn on, so the message
            // and the main window may be seen in different polls. The wait also ends early if the
            // program exits.
            for (const QJsonValue &w : ProgramWindows(control)) {
                const QJsonObject window = w.toObject();
                message = message
                    || (window[QStringLiteral("title")].toString() == QStringLiteral("Load")
                        && window[QStringLiteral("class")].toString()
                            == QStringLiteral("QMessageBox"));
                mainWindow = mainWindow
                    || window[QStringLiteral("class")].toString() == QStringLiteral("rc::frmMain");
            }
            return (message && mainWindow) || run.state() != QProcess::Running;
        },
        20000);
    EXPECT_EQ(run.state(), QProcess::Running) << run.readAll().toStdString();
    EXPECT_TRUE(message) << "'... is Invalid Save Directory!' is shown";
    EXPECT_TRUE(mainWindow);
    // The missing parent must not be created to make the chosen folder usable.
    EXPECT_FALSE(QFileInfo::exists(folder.Path() + QStringLiteral("unplugged-drive")));
    EXPECT_TRUE(QFileInfo(folder.HomePath() + QStringLiteral("Downloads")).isDir())
        << "this run saves to the initial folder";
    EXPECT_NE(folder.SettingsBytes().indexOf("Default location=" + unplugged.toUtf8()), -1)
        << "the chosen folder stays in setting.ini for a later run";

    // The program does not end by itself here, so it is killed once the checks are done.
    run.kill(); // by its own process id
    run.waitForFinished(5000);
}

TEST_F(StartupTest, TheTestControlNeverRemovesAFileThatIsNotItsOwnSocket)
{
    TestProgramFolder folder;
    QTemporaryDir pictures;
    const struct
    {
        const char *name;
        bool symbolicLink;
    } cases[] = { { "notes.txt", false }, { "link-to-notes", true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The notes are rewritten for each case, so the content check below always compares
        // against this text.
        const QString notes = folder.Path() + QStringLiteral("notes.txt");
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("my notes\n");
        file.close();
        const QString named = folder.Path() + QLatin1String(c.name);
        // In the second case the control path is a symbolic link to the notes, so the program must
        // not delete the link or follow it to remove the notes.
        if (c.symbolicLink) {
            ASSERT_TRUE(QFile::link(notes, named));
        }

        int exitCode = -1;
        QByteArray output;
        // The screenshot folder makes the copy end by itself. The control path is the name that is
        // not a socket.
        ASSERT_TRUE(RunProgramCopy(folder,
            { QStringLiteral("RC_SCREENSHOT_DIR=") + pictures.path(),
                QStringLiteral("RC_TEST_CONTROL=") + named },
            &exitCode, &output))
            << output.toStdString();
        EXPECT_EQ(exitCode, 0) << output.toStdString();
        // The control path is still there afterwards, and still a link in the second case.
        EXPECT_TRUE(QFileInfo(named).isSymLink() == c.symbolicLink);
        QFile kept(notes);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("my notes\n"));
        EXPECT_NE(output.indexOf("test control:"), -1) << "it says why it does not listen";
    }
}

TEST_F(StartupTest, TheProgramEndsSilentlyWhileAnotherInstanceRuns)
{
    TestProgramFolder folder;
    // The lock names this test's process, which stays alive for the whole run of the copy.
    QLockFile running(folder.RuntimeFolder() + QLatin1Char('/') + StartupSequence::LockFileName());
    // The lock names this test's process, alive for the whole run of the copy.
    ASSERT_TRUE(running.tryLock(0));

    int exitCode = -1;
    QByteArray output;
    ASSERT_TRUE(RunProgramCopy(folder, {}, &exitCode, &output))
        << "a second instance must end by itself: " << output.toStdString();
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(folder.Path() + QStringLiteral("Downloads")))
        << "no main window was loaded";
    // The copy wrote RunDays=1 to setting.ini before it found the lock and ended.
    EXPECT_NE(folder.SettingsBytes().indexOf("RunDays=1"), -1) << "the settings were loaded first";
}

TEST_F(StartupTest, TheProgramStartsWithItsMainWindowAndEndsThroughItsShutdown)
{
    // The screenshot request photographs the windows, then closes the main window, whose
    // shutdown ends the program.
    TestProgramFolder folder;
    QTemporaryDir pictures;
    int exitCode = -1;
    QByteArray output;
    ASSERT_TRUE(RunProgramCopy(
        folder, { QStringLiteral("RC_SCREENSHOT_DIR=") + pictures.path() }, &exitCode, &output))
        << output.toStdString();
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(QFileInfo(folder.Path() + QStringLiteral("Downloads")).isDir())
        << "the load created the folder";
    const QImage main(pictures.filePath(QStringLiteral("main-downloads.png")));
    // The main window's picture has a fixed size of 800 by 500.
    EXPECT_EQ(main.size(), QSize(800, 500));
    for (const char *name : { "main-guide.png", "tray-menu.png", "options-general.png",
             "options-monitor.png", "options-download.png" })
        EXPECT_FALSE(QImage(pictures.filePath(QLatin1String(name))).isNull()) << name;
    // The lock file must be removed once the program has ended normally.
    EXPECT_FALSE(
        QFile::exists(folder.RuntimeFolder() + QLatin1Char('/') + StartupSequence::LockFileName()))
        << "the lock is given back at the end";
}

TEST_F(StartupTest, ASecondStartBringsTheRunningMainWindowBackFromTheTray)
{
    // This process is the running program: it holds the instance lock, listens, and its
    // main window is hidden to the tray. The built program is the second start.
    TestProgramFolder folder;
    RecordingNotifier notifier;
    ProgramSettings settings;
    // This process holds the instance lock, so the built copy started below finds it taken.
    StartupSequence running(folder.Path(), folder.RuntimeFolder());
    ASSERT_EQ(running.Run(settings), StartupOutcome::ShowMainWindow);
    Session session(settings.Record(), folder.RuntimeFolder());
    frmMain window(session, settings);
    frmMain::Hooks quiet; // no capture, no end of the test process
    quiet.endProgram = [] {};
    quiet.setCapture = [](bool) {};
    quiet.capturing = [] { return false; };
    window.SetHooks(quiet);
    window.Load();
    // Minimized and then hidden, as if sent to the tray, so the checks below show the window was
    // restored and not only shown.
    window.showMinimized();
    window.hide();
    InstanceChannel instances;
    // The endpoint is created in the runtime folder, where the copy looks for the running
    // instance.
    ASSERT_TRUE(instances.Listen(folder.RuntimeFolder()));
    instances.ShowOnRequest([&window] { return &window; });
    // Counts each show request, so the test can check that exactly one arrives.
    QSignalSpy requests(&instances, &InstanceChannel::showRequested);

    int exitCode = -1;
    QByteArray output;
    ASSERT_TRUE(RunProgramCopy(folder, {}, &exitCode, &output))
        << "a second start must end by itself: " << output.toStdString();
    EXPECT_EQ(exitCode, 0);

    // qWaitFor processes events while it waits, so the request the copy sent can be received by
    // this process and counted here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests.count() > 0; }, 5000));
    EXPECT_EQ(requests.count(), 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(StartupTest, TheBuiltProgramStartedTwiceKeepsTheFirstRunning)
{
    TestProgramFolder folder;
    const QString program = ProgramCopy(folder);
    ASSERT_FALSE(program.isEmpty());
    QProcess first;
    first.setProcessEnvironment(ProgramEnvironment(folder));
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    // The first copy creates this endpoint once it listens. The second start is launched only
    // after that, or it could also find no instance running.
    const QString endpoint
        = folder.RuntimeFolder() + QLatin1Char('/') + QLatin1String(InstanceChannel::EndpointName);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(endpoint); }, 15000))
        << "the first start listens for later ones: " << first.readAll().toStdString();

    int exitCode = -1;
    QByteArray output;
    ASSERT_TRUE(RunProgramCopy(folder, {}, &exitCode, &output))
        << "the second start must end by itself: " << output.toStdString();
    EXPECT_EQ(exitCode, 0);
    // A short pause lets the first copy handle the request; if it ended because of it, the state
    // check below would fail.
    QTest::qWait(300); // the first one handles the request
    EXPECT_EQ(first.state(), QProcess::Running) << first.readAll().toStdString();

    // The first copy never ends by itself here, so it is killed.
    first.kill(); // by its own process id
    first.waitForFinished(5000);
}

} // namespace
} // namespace rc
