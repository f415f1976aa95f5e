// Jobs that end are told to the desktop: through a stand-in notification service on a
// session bus of the test's own (with a stand-in file manager for "Show in folder"), or
// through the tray when there is no service, or not at all.
#include "app/JobNotifications.h"
#include "app/DesktopNotifications.h"
#include "controls/TrayIconControl.h"
#include "jobs/Job.h"
#include "jobs/JobList.h"
#include "jobs/JobScheduler.h"
#include "options/ShellActions.h"

#include "support/DesktopStandIns.h"
#include "support/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>

namespace rc {
namespace {

using jobs::JobKind;
using jobs::JobState;

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

using test::StandInFileManager;
using test::StandInNotifications;

// A run of a row that ends when the test says, writing its row as the real jobs do.
class StandInJob final : public jobs::Job
{
public:
    // Keeps only the row's kind. The Job base takes the list and the row's key, and every later
    // write goes through the list by that key.
    StandInJob(jobs::JobList &list, const jobs::JobRecord &row, QObject *parent)
        : Job(list, row.key, parent)
        , m_kind(row.kind)
    {
    }
    // Shows the first state a real run of this kind would show: Downloading for a download,
    // Converting for a conversion.
    void Start() override
    {
        Write(m_kind == JobKind::Download ? JobState::Downloading : JobState::Converting);
    }
    // Once converted is set by passing through WaitingToConvert, it stays set. That is how a
    // download that went on to convert later reads as "Converted".
    void Write(JobState state)
    {
        updateRow([&](jobs::JobRecord &r) {
            r.state = state;
            r.converted = r.converted || state == JobState::WaitingToConvert;
        });
    }
    // The row is written Finished before end(Completed), so it already holds its final state when
    // the end is reported.
    void Finish()
    {
        Write(JobState::Finished);
        end(RunResult::Completed());
    }
    // Exposes the protected fail, so a test can end a run with a chosen result and name the work
    // that failed.
    void Fail(const RunResult &result, jobs::FailedWork work) { fail(result, work); }
    // A live recording: Stop makes it join what it has and end finished.
    bool live = false;
    // True only while live is set and the run has not ended. EndRecording ends the run through
    // Finish: it writes Finished and gives a Completed result.
    bool RecordsUntilStopped() const override { return live && !Ended(); }
    void EndRecording() override { Finish(); }

protected:
    void cancelWork() override { end(RunResult::Cancelled()); }

private:
    JobKind m_kind;
};

// The notices of JobNotifications go to DesktopNotifications. With no service on the bus, it hands
// them to the lambda below, which records them in fellBack and shows them on the tray. SetUp
// returns early when the base class has skipped the test.
class JobNotificationsTest : public test::SessionBusTest
{
protected:
    void SetUp() override
    {
        SessionBusTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(folder.isValid());
        // Opening a file goes to the recording shell, so the "open" action only records a URL.
        SetShellActionsForTesting(&shell);
        // There is no tray at first; the last test switches it on to reach the balloon path.
        TrayIconControl::SetAvailableForTesting(false);
        tray.SetEnabled(true);
        // The limit is high enough that every row started here runs at once and none waits
        // Pending.
        scheduler.SetMaxJobs(100);
        // Each run the scheduler makes is a StandInJob, kept in made by key, so a test can end it
        // whenever it chooses.
        scheduler.SetJobMaker(
            [this](jobs::JobList &list, const jobs::JobRecord &row, QObject *parent) {
                return made[row.key] = new StandInJob(list, row, parent);
            });
    }
    void TearDown() override
    {
        SetShellActionsForTesting(nullptr);
        TrayIconControl::SetAvailableForTesting(std::nullopt);
        if (serving) {
            serviceBus.unregisterService(kNotificationsService);
            serviceBus.unregisterObject(kNotificationsPath);
        }
        if (managing) {
            managerBus.unregisterService(kFileManagerService);
            managerBus.unregisterObject(kFileManagerPath);
        }
    }

    void Serve()
    {
        serviceBus = s_bus->Connect(QStringLiteral("notification-service"));
        ASSERT_TRUE(serviceBus.registerObject(kNotificationsPath, &service,
            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals));
        ASSERT_TRUE(serviceBus.registerService(kNotificationsService));
        serving = true;
    }

    void ServeFileManager()
    {
        managerBus = s_bus->Connect(QStringLiteral("file-manager"));
        ASSERT_TRUE(managerBus.registerObject(
            kFileManagerPath, &manager, QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(managerBus.registerService(kFileManagerService));
        managing = true;
    }

    // Numbers the row keys, so each Running row gets a fresh key: Key1, Key2 and so on.
    int keys = 0;
    // A row of the list whose run the scheduler has started; its file exists in the test's
    // folder.
    std::string Running(const std::string &name, JobKind kind = JobKind::Download)
    {
        jobs::JobRecord row;
        row.key = "Key" + std::to_string(++keys);
        row.kind = kind;
        row.name = name;
        row.path = (folder.path() + QLatin1Char('/')).toStdString();
        EXPECT_TRUE(jobs.Append(row));
        // The file is created empty, so the path the notice points at exists for Open and Show in
        // folder.
        QFile file(folder.filePath(QString::fromStdString(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Starting the row through the scheduler makes its StandInJob, so Run(key) finds it
        // afterwards.
        EXPECT_TRUE(scheduler.Start(row.key));
        return row.key;
    }
    // made.at throws for a key the scheduler never started; the test fails rather than using a
    // null run.
    StandInJob &Run(const std::string &key) { return *made.at(key); }
    // The run of key ends by itself: finished, or failed.
    void End(const std::string &key, JobState state, RunFailure failure = RunFailure::None,
        jobs::FailedWork work = jobs::FailedWork::Download)
    {
        // Every failure carries the same tool message and 404. The expected bodies ("HTTP 404",
        // "disk full", "timed out") show that the text comes from the failure kind, not from that
        // message.
        if (state == JobState::Failed)
            Run(key).Fail(RunResult::Failed(failure, "the tool's own words", 404), work);
        else
            Run(key).Finish();
    }
    bool WaitShown(int count)
    {
        return QTest::qWaitFor([&] { return service.shown.size() >= count; }, 10000);
    }
    QString File(const char *name) const { return folder.filePath(QLatin1String(name)); }

    QTemporaryDir folder;
    test::UrlRecordingShell shell;
    StandInNotifications service;
    // Starts as an unnamed connection; Serve or ServeFileManager replaces it with a real
    // connection.
    QDBusConnection serviceBus { QString() };
    bool serving = false;
    StandInFileManager manager;
    QDBusConnection managerBus { QString() };
    bool managing = false;
    TrayIconControl tray;
    // The notices DesktopNotifications handed to the fallback, in the order they came.
    QList<JobNotice> fellBack;
    jobs::JobList jobs;
    // Members are built in the order they are declared. jobs comes before the scheduler that runs
    // it, and the tray and fellBack come before desktop, whose fallback uses them. All of these
    // come before notifications, which takes jobs, scheduler and desktop.
    jobs::JobScheduler scheduler { jobs };
    std::map<std::string, StandInJob *> made; // by key
    DesktopNotifications desktop { [this](const JobNotice &notice) {
        fellBack << notice;
        ShowNoticeOnTray(tray, notice);
    } };
    JobNotifications notifications { jobs, scheduler, desktop };
};

TEST_F(JobNotificationsTest, AFinishedAndAFailedJobEachGiveOneNoticeWithTheirTextAndActions)
{
    // Each case ends one run and waits for its notice before the next case, so no two runs end
    // together and each gives a notice of its own.
    Serve();
    const QStringList fileActions { QStringLiteral("open"), QStringLiteral("Open"),
        QStringLiteral("show-in-folder"), QStringLiteral("Show in folder") };
    struct Case
    {
        const char *name;
        JobKind kind;
        bool convertAfterDownload;
        JobState end;
        RunFailure failure;
        const char *summary;
        const char *body;
        const char *category;
        QStringList actions;
    } cases[] = {
        { "clip.mp4", JobKind::Download, false, JobState::Finished, RunFailure::None, "Downloaded",
            "clip.mp4", "transfer.complete", fileActions },
        { "talk.mp3", JobKind::Download, true, JobState::Finished, RunFailure::None, "Converted",
            "talk.mp3", "transfer.complete", fileActions },
        { "film.avi", JobKind::Convert, false, JobState::Finished, RunFailure::None, "Converted",
            "film.avi", "transfer.complete", fileActions },
        { "gone.mp4", JobKind::Download, false, JobState::Failed, RunFailure::HttpStatus,
            "Download failed", "gone.mp4: HTTP 404", "transfer.error", {} },
        { "bad.avi", JobKind::Convert, false, JobState::Failed, RunFailure::InputMissing,
            "Conversion failed", "bad.avi: input not found", "transfer.error", {} },
    };
    int expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = Running(c.name, c.kind);
        // Passing through WaitingToConvert sets converted, so this finished download is announced
        // as "Converted".
        if (c.convertAfterDownload) {
            Run(key).Write(JobState::WaitingToConvert);
            Run(key).Write(JobState::Converting);
        }
        // The failed work follows the row's kind, which gives either "Download failed" or
        // "Conversion failed".
        End(key, c.end, c.failure,
            c.kind == JobKind::Convert ? jobs::FailedWork::Conversion : jobs::FailedWork::Download);
        ++expected;
        ASSERT_TRUE(WaitShown(expected));
        const StandInNotifications::Shown &shown = service.shown.back();
        EXPECT_EQ(shown.summary, QLatin1String(c.summary));
        EXPECT_EQ(shown.body, QLatin1String(c.body));
        EXPECT_EQ(shown.actions, c.actions);
        EXPECT_EQ(shown.app, QStringLiteral("Reelcatch"));
        EXPECT_EQ(shown.icon, QStringLiteral("reelcatch"));
        EXPECT_EQ(
            shown.hints.value(QStringLiteral("category")).toString(), QLatin1String(c.category));
        EXPECT_EQ(shown.hints.value(QStringLiteral("desktop-entry")).toString(),
            QStringLiteral("com.reelcatch.Reelcatch"));
    }
    // No extra notices arrived, and none went to the fallback while the service was there.
    EXPECT_EQ(service.shown.size(), expected);
    EXPECT_TRUE(fellBack.isEmpty());
}

TEST_F(JobNotificationsTest, ShowInFolderAsksTheFileManagerForTheFileAndOpenOpensIt)
{
    Serve();
    ServeFileManager();

    // This is the first notice shown, and the actions below address it as id 1. Show in folder
    // hands the file manager the file's URL, with the space in the name encoded.
    End(Running("clip one.mp4"), JobState::Finished);
    ASSERT_TRUE(WaitShown(1));
    Q_EMIT service.ActionInvoked(1, QStringLiteral("show-in-folder"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, 10000));
    EXPECT_EQ(manager.shown,
        QList<QStringList> { { QUrl::fromLocalFile(File("clip one.mp4")).toString() } });

    Q_EMIT service.ActionInvoked(1, QStringLiteral("open"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell.opened.isEmpty(); }, 10000));
    EXPECT_EQ(shell.opened, QList<QUrl> { QUrl::fromLocalFile(File("clip one.mp4")) });

    // Once the service has closed it, its actions are gone; an id never shown has none.
    Q_EMIT service.NotificationClosed(1, 2);
    // After the close, neither this action nor the one on the never-shown id 7 may reach the shell
    // or the file manager.
    Q_EMIT service.ActionInvoked(1, QStringLiteral("open"));
    Q_EMIT service.ActionInvoked(7, QStringLiteral("show-in-folder"));
    // A marker behind them on the same road: once it has arrived, so have they.
    End(Running("marker.mp4"), JobState::Finished);
    ASSERT_TRUE(WaitShown(2));
    // Open on the marker's notice still works. Exactly two opens and one file-manager call prove
    // that the closed id and the unknown id did nothing.
    Q_EMIT service.ActionInvoked(2, QStringLiteral("open"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.opened.size() == 2; }, 10000));
    EXPECT_EQ(shell.opened.back(), QUrl::fromLocalFile(File("marker.mp4")));
    EXPECT_EQ(manager.shown.size(), 1);
}

TEST_F(JobNotificationsTest, JobsEndingTogetherGiveOneNoticeAndStoppedOrDeletedOnesNone)
{
    Serve();
    const std::string a = Running("a.mp4");
    const std::string b = Running("b.mp4");
    const std::string c = Running("c.mp4");
    const std::string stopped = Running("stopped.mp4");
    const std::string deleted = Running("deleted.mp4");
    const std::string live = Running("live.mp4");
    // Stop writes "Cancelled!" over the end a stopped run wrote just before it, or a live
    // recording writes its end after the stop; Delete forgets a row that ended.
    Run(stopped).Write(JobState::Finished);
    // The Finished written just before this stop must not count as an end of its own.
    ASSERT_TRUE(scheduler.Stop(stopped));
    Run(live).live = true;
    ASSERT_TRUE(scheduler.Stop(live));
    // deleted ends together with a, b and c, but it is deleted before the notice is shown, so it
    // leaves the batch.
    End(deleted, JobState::Finished);
    // These runs end one after another with no wait between them, so they are gathered into a
    // single notice.
    for (const std::string &key : { a, b, c })
        End(key, JobState::Finished);
    ASSERT_TRUE(scheduler.Delete(deleted));

    // Exactly one notice is shown. Several files offer Show in folder but no Open.
    ASSERT_TRUE(WaitShown(1));
    EXPECT_EQ(service.shown[0].summary, QStringLiteral("3 downloads finished"));
    EXPECT_EQ(service.shown[0].body, QStringLiteral("a.mp4\nb.mp4\nc.mp4"));
    EXPECT_EQ(service.shown[0].actions,
        (QStringList { QStringLiteral("show-in-folder"), QStringLiteral("Show in folder") }));

    // "Show in folder" shows them all.
    ServeFileManager();
    // The file manager starts only after the notice was shown, yet it still gets all three files
    // in a single call.
    Q_EMIT service.ActionInvoked(1, QStringLiteral("show-in-folder"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, 10000));
    EXPECT_EQ(manager.shown[0],
        (QStringList { QUrl::fromLocalFile(File("a.mp4")).toString(),
            QUrl::fromLocalFile(File("b.mp4")).toString(),
            QUrl::fromLocalFile(File("c.mp4")).toString() }));

    // A later end is a notice of its own, and nothing else came meanwhile.
    End(Running("later.mp4"), JobState::Failed, RunFailure::DiskFull);
    // later ends after the first notice was shown, so it gets a notice of its own with the failure
    // kind's words.
    ASSERT_TRUE(WaitShown(2));
    EXPECT_EQ(service.shown.size(), 2);
    EXPECT_EQ(service.shown[1].body, QStringLiteral("later.mp4: disk full"));
}

TEST_F(JobNotificationsTest, AServiceWithoutActionsOrWithMarkupGetsPlainSafeText)
{
    // This service lists no "actions" capability, so it gets no actions. It does take markup, so
    // the name is escaped and <, > and & appear as written.
    service.capabilities = { QStringLiteral("body"), QStringLiteral("body-markup") };
    Serve();
    End(Running("<b>bold & co.mp4"), JobState::Finished);
    ASSERT_TRUE(WaitShown(1));
    EXPECT_TRUE(service.shown[0].actions.isEmpty());
    EXPECT_EQ(service.shown[0].body, QStringLiteral("&lt;b&gt;bold &amp; co.mp4"));
}

TEST_F(JobNotificationsTest, WithoutAServiceTheTrayTellsAndWithoutATrayNothingDoes)
{
    QList<QString> warnings;
    // The handler must be a lambda without captures to serve as a QtMessageHandler, so it reaches
    // the list through this static pointer.
    static QList<QString> *s_warnings = nullptr;
    s_warnings = &warnings;
    // Catches every message above info, to check that falling back to the tray raises no warning.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                *s_warnings << text;
        });

    // With no service served, the notice goes to the fallback. With the tray unavailable, showing
    // it there fails.
    End(Running("quiet.mp4"), JobState::Finished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fellBack.size() == 1; }, 10000));
    EXPECT_FALSE(ShowNoticeOnTray(tray, fellBack[0])) << "no tray to show it";

    // Once the tray is available, the next notice, a download that timed out, shows on the tray.
    TrayIconControl::SetAvailableForTesting(true);
    End(Running("balloon.mp4"), JobState::Failed, RunFailure::TimedOut);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fellBack.size() == 2; }, 10000));
    EXPECT_EQ(fellBack[1].summary, QStringLiteral("Download failed"));
    EXPECT_EQ(fellBack[1].body, QStringLiteral("balloon.mp4: timed out"));
    EXPECT_TRUE(ShowNoticeOnTray(tray, fellBack[1]));

    qInstallMessageHandler(previous);
    s_warnings = nullptr;
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace rc
