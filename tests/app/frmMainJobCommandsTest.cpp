#include "app/ProgramSettings.h"
#include "controls/PictureButton.h"
#include "controls/TrayIconControl.h"
#include "download/HttpTransfer.h"
#include "jobs/FailureReason.h"
#include "jobs/Job.h"
#include "jobs/JobHost.h"
#include "jobs/JobList.h"
#include "jobs/JobScheduler.h"
#include "options/ShellActions.h"
#include "session/Session.h"
#include "ui/JobListView.h"
#include "ui/JobsController.h"
#include "ui/frmMain.h"

#include "frmMainTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rc {
namespace {

using jobs::JobKind;
using jobs::JobList;
using jobs::JobRecord;
using jobs::JobState;
using test::RecordingNotifier;
using test::TestProgramFolder;

// Records what the window asks of the desktop. The choices between folder, file and missing
// path stay the real ones; only the calls into the desktop are recorded.
class RecordingShell final : public ShellActions
{
public:
    RecordingShell() { SetShellActionsForTesting(this); }
    ~RecordingShell() override { SetShellActionsForTesting(nullptr); }
    bool OpenWithAssociatedProgram(const QString &path) override
    {
        played << path;
        return programAssociated;
    }
    bool OpenUrl(const QUrl &url) override
    {
        openedUrls << url;
        return true;
    }
    void ShowItemsOverDBus(const QStringList &fileUris, std::function<void()> failed) override
    {
        shownItems << fileUris;
        if (!fileManagerAnswers)
            failed();
    }

    QStringList played;
    QList<QUrl> openedUrls;
    QStringList shownItems;
    bool programAssociated = true;
    bool fileManagerAnswers = true;
};

// The percentage a progress text such as "45%" shows; none for "unknown" or no text.
std::optional<int> PercentOf(const std::string &progress)
{
    if (progress.empty() || progress.back() != '%')
        return std::nullopt;
    return std::stoi(progress);
}

// A job the scheduler runs for a row: it shows the state it is given and ends only when
// told, or (endsWhenStopped) at once when stopped, as a transfer that was already done.
class StandInJob final : public jobs::Job
{
public:
    StandInJob(JobList &list, const std::string &key, JobState state, std::string progress,
        bool endsWhenStopped, std::map<std::string, int> &stops)
        : Job(list, key)
        , m_state(state)
        , m_progress(std::move(progress))
        , m_endsWhenStopped(endsWhenStopped)
        , m_stops(stops)
    {
    }
    void Start() override
    {
        updateRow([this](JobRecord &r) {
            r.state = m_state;
            r.percent = PercentOf(m_progress);
        });
    }
    // The job's own ends and progress, as a transfer brings them.
    void FinishNow()
    {
        updateRow([](JobRecord &r) { r.state = JobState::Finished; });
        end(RunResult::Completed());
    }
    void FailNow()
    {
        fail(RunResult::Failed(RunFailure::HttpStatus, {}, 404), jobs::FailedWork::Download);
    }
    void Progress(const std::string &percent)
    {
        updateRow([&percent](JobRecord &r) {
            r.state = JobState::Downloading;
            r.percent = PercentOf(percent);
        });
    }

protected:
    void cancelWork() override
    {
        ++m_stops[Key()];
        if (m_endsWhenStopped)
            end(RunResult::Cancelled());
    }

private:
    JobState m_state;
    std::string m_progress;
    bool m_endsWhenStopped;
    std::map<std::string, int> &m_stops;
};

class JobCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TrayIconControl::SetAvailableForTesting(true);
        folder.SetSetting(QStringLiteral("Max simultaneous jobs"), QStringLiteral("1"));
        program = std::make_unique<ProgramSettings>();
        program->LoadSettings();
        window.reset(); // the view goes before the session it shows
        session = std::make_unique<Session>(program->Record(), folder.RuntimeFolder());
        window = std::make_unique<frmMain>(*session, *program);
        frmMain::Hooks hooks;
        hooks.askYesNo = [](const QString &, const QString &, std::function<void(bool)> reply) {
            reply(true);
        };
        hooks.stopConverters = [] {};
        hooks.endProgram = [] {};
        hooks.setCapture = [](bool) {};
        hooks.capturing = [] { return false; };
        hooks.openConvertDialog = [this](const QString &input) { convertDialogs << input; };
        window->SetHooks(hooks);
        window->Load();
        // Rows run stand-in jobs: "Connectting..." until told otherwise.
        Scheduler().SetJobMaker([this](JobList &list, const JobRecord &row, QObject *parent) {
            auto *job = new StandInJob(
                list, row.key, m_startState, m_startProgress, endsWhenStopped, stops);
            job->setParent(parent);
            return job;
        });
        // Every run the scheduler hands a row after the set-up, started or pending.
        for (auto signal : { &jobs::JobScheduler::jobStarted, &jobs::JobScheduler::jobPending })
            QObject::connect(&Scheduler(), signal, &Scheduler(), [this](const std::string &key) {
                if (!m_adding)
                    restarted.push_back(key);
            });
    }
    void TearDown() override
    {
        window.reset();
        session.reset();
        program.reset();
        TrayIconControl::SetAvailableForTesting(std::nullopt);
    }

    JobList &Jobs() { return window->Jobs(); }
    jobs::JobScheduler &Scheduler() { return window->Scheduler(); }
    JobsController &Commands() { return window->JobCommands(); }
    QTreeWidget *List() { return window->listviewDownload(); }
    PictureButton *Button(const char *name) { return window->Button(QLatin1String(name)); }
    QAction *Entry(const char *name) { return Commands().MenuEntry(QLatin1String(name)); }

    // A row in a state; a running one has its job running in the scheduler (beyond the
    // slot limit where the test needs more running rows than the settings allow).
    std::string AddRow(JobState state, const std::string &progress = {},
        JobKind kind = JobKind::Download, const std::string &name = "clip.flv")
    {
        JobRecord row;
        row.key = Scheduler().NewKey("10:00:00");
        row.kind = kind;
        row.state = jobs::HoldsWork(state) ? JobState::Cancelled : state;
        row.percent = jobs::HoldsWork(state) ? std::nullopt : PercentOf(progress);
        if (state == JobState::Failed)
            row.failure = RunResult::Failed(RunFailure::HttpStatus, {}, 404);
        row.name = name;
        row.path = window->DownloadPath().toStdString();
        row.url = kind == JobKind::Download ? "http://127.0.0.1:1/" + name : jobs::kNoValue;
        row.originalName = name;
        EXPECT_TRUE(Jobs().Append(row));
        if (jobs::HoldsWork(state)) {
            const int allowed = Scheduler().AllowedProcess();
            m_adding = true;
            m_startState = state;
            m_startProgress = progress;
            Scheduler().SetMaxJobs(100);
            EXPECT_TRUE(Scheduler().Start(row.key));
            Scheduler().SetMaxJobs(allowed + 1);
            m_startState = JobState::Connecting;
            m_startProgress.clear();
            m_adding = false;
        }
        return row.key;
    }
    // A clean slate for the next round of a test.
    void ClearRows()
    {
        while (Jobs().RowCount() > 0)
            Scheduler().Delete(Jobs().Rows().front().key);
        restarted.clear();
        stops.clear();
    }
    StandInJob *RunnerOf(const std::string &key)
    {
        return static_cast<StandInJob *>(Scheduler().RunningJob(key));
    }
    QPoint CentreOf(const std::string &key)
    {
        return List()->visualItemRect(window->JobView().ItemFor(key)).center();
    }
    void Click(const std::string &key, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(List()->viewport(), button, {}, CentreOf(key));
    }
    void DoubleClick(const std::string &key)
    {
        Click(key);
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, CentreOf(key));
    }
    std::string Status(const std::string &key)
    {
        const JobRecord *row = Jobs().Find(key);
        return row ? jobs::StatusText(*row) : "(gone)";
    }
    QString CreateFile(const QString &name)
    {
        QFile file(window->DownloadPath() + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("media");
        return file.fileName();
    }

    TestProgramFolder folder;
    RecordingNotifier notifier;
    RecordingShell shell;
    std::unique_ptr<ProgramSettings> program;
    std::unique_ptr<Session> session;
    std::unique_ptr<frmMain> window;
    std::vector<std::string> restarted;
    std::map<std::string, int> stops;
    QStringList convertDialogs;
    bool endsWhenStopped = false;
    bool m_adding = false;
    JobState m_startState = JobState::Connecting;
    std::string m_startProgress;
};

TEST_F(JobCommandsTest, TheListShowsTheRecordsAndTheSlotLimitFollowsTheSettings)
{
    EXPECT_EQ(Scheduler().AllowedProcess(), 0); // "Max simultaneous jobs" 1

    const std::string a = AddRow(JobState::Finished);
    const std::string b = AddRow(JobState::Pending);
    const std::string c = AddRow(JobState::Cancelled, {}, JobKind::Convert, "clip.mp3");
    Jobs().Update(b, [](JobRecord &r) {
        r.state = JobState::Downloading;
        r.percent = 7;
        r.speed = 12;
    });
    Jobs().Remove(a);
    ASSERT_EQ(List()->topLevelItemCount(), 2);
    const std::string keys[] = { b, c };
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem *item = List()->topLevelItem(i);
        EXPECT_EQ(item->data(0, jobs::JobListView::KeyRole).toString().toStdString(), keys[i]);
        for (int column = 0; column < jobs::ColumnCount; ++column)
            EXPECT_EQ(item->text(column).toStdString(),
                jobs::ColumnText(Jobs().Rows()[i], static_cast<jobs::Column>(column)))
                << column;
    }
    EXPECT_EQ(List()->topLevelItem(0)->text(3), QStringLiteral("Downloading (7%)"));
    EXPECT_EQ(List()->topLevelItem(1)->text(9), QStringLiteral("Convert"));

    // A job window selects its row through the host: buttons follow the row, no menu opens.
    Commands().SetRightButtonDown(true);
    window->Host().SelectRow(c);
    EXPECT_EQ(window->JobView().SelectedKey(), c);
    EXPECT_TRUE(Button("SpeedBtnStart")->isEnabled());
    EXPECT_FALSE(Button("SpeedBtnStop")->isEnabled());
    EXPECT_FALSE(Commands().Menu()->isVisible());
    EXPECT_EQ(window->Host().DownloadPath(), window->DownloadPath());
    EXPECT_EQ(&window->Host().FolderHistory(), &window->FolderHistory());
    // A job the scheduler starts selects its row, and the buttons follow it.
    List()->clearSelection();
    ASSERT_TRUE(Scheduler().Start(c));
    EXPECT_EQ(window->JobView().SelectedKey(), c);
    EXPECT_FALSE(Button("SpeedBtnStart")->isEnabled());
    EXPECT_TRUE(Button("SpeedBtnStop")->isEnabled());
    EXPECT_TRUE(Button("SpeedBtnDelete")->isEnabled());
}

// Stop of a running download: its row reads "Cancelled!", one slot comes back and the
// topmost pending row takes it, whether or not the job's own end got there first.
TEST_F(JobCommandsTest, StopReleasesOneSlotAndStartsTheNextPendingRow)
{
    for (bool endsItself : { false, true }) {
        SCOPED_TRACE(endsItself ? "job ends when stopped" : "job ends later");
        endsWhenStopped = endsItself;
        ClearRows();
        const std::string running = AddRow(JobState::Downloading, "45%");
        const std::string next = AddRow(JobState::Pending);
        const std::string last = AddRow(JobState::Pending);
        ASSERT_EQ(Scheduler().ProcessCount(), 1);
        QSignalSpy slots(&Scheduler(), &jobs::JobScheduler::SlotsChanged);
        QPointer<StandInJob> job = RunnerOf(running);

        Click(running);
        EXPECT_TRUE(Button("SpeedBtnStop")->isEnabled());
        QTest::mouseClick(Button("SpeedBtnStop"), Qt::LeftButton);

        EXPECT_EQ(stops[running], 1);
        EXPECT_EQ(Status(running), "Cancelled!");
        EXPECT_EQ(jobs::ColumnText(*Jobs().Find(running), jobs::Column::Speed), " - ");
        EXPECT_FALSE(Scheduler().HoldsSlot(running));
        ASSERT_EQ(slots.count(), 2); // released once, taken once by the next row
        EXPECT_EQ(slots.at(0).at(0).toInt(), 0);
        EXPECT_EQ(restarted, std::vector<std::string>({ next }));
        EXPECT_EQ(Status(next), "Connectting...");
        EXPECT_EQ(Status(last), "Pending...");
        EXPECT_EQ(Scheduler().ProcessCount(), 1);
        // The started row is selected, and the buttons are its: its job runs.
        EXPECT_EQ(window->JobView().SelectedKey(), next);
        EXPECT_TRUE(Button("SpeedBtnStop")->isEnabled());
        EXPECT_FALSE(Button("SpeedBtnStart")->isEnabled());
        // The stopped job's own end, whenever it comes, changes nothing.
        if (job && !job->Ended())
            job->FinishNow();
        EXPECT_EQ(slots.count(), 2);
        EXPECT_EQ(Status(running), "Cancelled!");

        // With no row waiting, the stopped row stays selected, ready to start again.
        QTest::mouseClick(Button("SpeedBtnStop"), Qt::LeftButton);
        EXPECT_EQ(window->JobView().SelectedKey(), last);
        QTest::mouseClick(Button("SpeedBtnStop"), Qt::LeftButton);
        EXPECT_EQ(window->JobView().SelectedKey(), last);
        EXPECT_EQ(Status(last), "Cancelled!");
        EXPECT_FALSE(Button("SpeedBtnStop")->isEnabled());
        EXPECT_FALSE(Entry("mnuStop")->isEnabled());
        EXPECT_TRUE(Button("SpeedBtnStart")->isEnabled());
        EXPECT_TRUE(Entry("mnuResume")->isEnabled());
    }
}

TEST_F(JobCommandsTest, StopWithoutARegisteredJobChangesNothing)
{
    const std::string running = AddRow(JobState::Downloading, "45%");
    const std::string pending = AddRow(JobState::Pending);
    Click(pending);
    Commands().Stop();
    EXPECT_EQ(Status(pending), "Pending...");
    EXPECT_EQ(Scheduler().ProcessCount(), 1);
    EXPECT_EQ(stops[running], 0);
    EXPECT_TRUE(restarted.empty());

    // Nothing selected: nothing happens either.
    List()->clearSelection();
    Commands().Stop();
    EXPECT_EQ(Status(running), "Downloading (45%)");
}

TEST_F(JobCommandsTest, DeleteOfAPendingRowLeavesTheRunningJobAndItsSlot)
{
    const std::string running = AddRow(JobState::Downloading, "45%");
    const std::string pending = AddRow(JobState::Pending);
    Click(pending);
    Entry("mnuDelete")->trigger();
    for (const char *name : { "mnuDelete", "mnuStop", "mnuResume", "mnuLocation" })
        EXPECT_FALSE(Entry(name)->isEnabled()) << name;
    EXPECT_EQ(Jobs().IndexOf(pending), -1);
    EXPECT_EQ(List()->topLevelItemCount(), 1);
    EXPECT_EQ(Scheduler().ProcessCount(), 1);
    EXPECT_EQ(stops[running], 0);
    EXPECT_TRUE(restarted.empty());
    EXPECT_FALSE(Button("SpeedBtnDelete")->isEnabled());
    EXPECT_TRUE(Button("SpeedBtnLocation")->isEnabled());
    EXPECT_FALSE(Button("SpeedBtnStart")->isEnabled());
    EXPECT_FALSE(Button("SpeedBtnStop")->isEnabled());
}

// The unfinished part of the download and its control file go with the row once its job
// has let go of them: nothing will continue them.
TEST_F(JobCommandsTest, DeleteOfARunningJobStopsItReleasesOnceAndKeepsTheFileNotItsPart)
{
    for (bool endsItself : { false, true }) {
        SCOPED_TRACE(endsItself ? "job ends when stopped" : "job ends later");
        endsWhenStopped = endsItself;
        const QString file = CreateFile(QStringLiteral("running.flv"));
        const QString part = CreateFile(QStringLiteral("running.flv.part"));
        const QString state = CreateFile(QStringLiteral("running.flv.part.state"));
        ASSERT_EQ(state, rc::HttpTransfer::StatePath(file));
        const std::string running
            = AddRow(JobState::Downloading, "45%", JobKind::Download, "running.flv");
        const std::string next = AddRow(JobState::Pending);
        QPointer<StandInJob> job = RunnerOf(running);
        QSignalSpy slots(&Scheduler(), &jobs::JobScheduler::SlotsChanged);

        Click(running);
        Entry("mnuDelete")->trigger();

        EXPECT_EQ(stops[running], 1);
        EXPECT_EQ(Jobs().IndexOf(running), -1);
        ASSERT_EQ(slots.count(), 2);
        EXPECT_EQ(slots.at(0).at(0).toInt(), 0); // released once ...
        EXPECT_EQ(restarted, std::vector<std::string>({ next })); // ... and taken by the next
        EXPECT_EQ(Scheduler().ProcessCount(), 1);
        if (!endsItself) {
            // A job that has not let go of its files yet keeps them until it ends.
            EXPECT_TRUE(QFileInfo::exists(part));
            ASSERT_TRUE(job);
            job->FinishNow();
            EXPECT_EQ(slots.count(), 2) << "its late end releases nothing";
        }
        EXPECT_TRUE(QFileInfo::exists(file));
        EXPECT_FALSE(QFileInfo::exists(part));
        EXPECT_FALSE(QFileInfo::exists(state));
        // The started row is selected now.
        EXPECT_EQ(window->JobView().SelectedKey(), next);
        EXPECT_TRUE(Entry("mnuDelete")->isEnabled());
        ClearRows();
    }
}

TEST_F(JobCommandsTest, DoubleClickActsByTheRowsStatus)
{
    const QString finishedFile = CreateFile(QStringLiteral("done.flv"));
    const std::string finished = AddRow(JobState::Finished, {}, JobKind::Download, "done.flv");
    const std::string downloading = AddRow(JobState::Downloading, "45%");
    const std::string cancelled = AddRow(JobState::Cancelled);
    const std::string pending = AddRow(JobState::Pending);
    const std::string failed = AddRow(JobState::Failed);

    DoubleClick(finished);
    EXPECT_EQ(shell.played, QStringList({ finishedFile }));

    DoubleClick(downloading);
    EXPECT_EQ(stops[downloading], 1);
    EXPECT_EQ(Status(downloading), "Cancelled!");
    // Its slot went to the topmost pending row.
    EXPECT_EQ(restarted, std::vector<std::string>({ pending }));
    EXPECT_EQ(Status(pending), "Connectting...");

    // "Connectting..." holds "ing": Stop. The row's job is registered, so it stops.
    DoubleClick(pending);
    EXPECT_EQ(Status(pending), "Cancelled!");
    EXPECT_EQ(Scheduler().ProcessCount(), 0);

    DoubleClick(cancelled);
    EXPECT_EQ(restarted.back(), cancelled);
    EXPECT_EQ(Status(cancelled), "Connectting...");

    // No slot is free now: the failed row is started and waits.
    DoubleClick(failed);
    EXPECT_EQ(restarted.back(), failed);
    EXPECT_EQ(Status(failed), "Pending...");

    // "Pending..." runs Stop, which finds no job and changes nothing.
    const std::size_t restarts = restarted.size();
    DoubleClick(failed);
    EXPECT_EQ(Status(failed), "Pending...");
    EXPECT_EQ(restarted.size(), restarts);
    EXPECT_EQ(shell.played.size(), 1);
}

TEST_F(JobCommandsTest, StartNeverRunsAJobTwice)
{
    const std::string connecting = AddRow(JobState::Connecting);
    const std::string unknown = AddRow(JobState::Downloading, "unknown");
    for (const std::string &key : { connecting, unknown }) {
        Click(key);
        // Not "running" by its text, so Start is offered ...
        EXPECT_TRUE(Button("SpeedBtnStart")->isEnabled());
        QTest::mouseClick(Button("SpeedBtnStart"), Qt::LeftButton);
        Entry("mnuResume")->trigger();
    }
    // ... but the job still runs: nothing is started a second time.
    EXPECT_TRUE(restarted.empty());
    EXPECT_EQ(Scheduler().ProcessCount(), 2);

    // A name holding "%" is not started either.
    const std::string percent = AddRow(JobState::Cancelled, {}, JobKind::Download, "100%.flv");
    Click(percent);
    Commands().Start();
    EXPECT_TRUE(restarted.empty());
}

TEST_F(JobCommandsTest, LocationOpensTheFolderOrShowsTheFileSelected)
{
    // Empty list: the download folder.
    QTest::mouseClick(Button("SpeedBtnLocation"), Qt::LeftButton);
    ASSERT_EQ(shell.openedUrls.size(), 1);
    EXPECT_EQ((shell.openedUrls[0].toLocalFile() + QLatin1Char('/')).toStdString(),
        window->DownloadPath().toStdString());
    EXPECT_TRUE(shell.shownItems.isEmpty());

    const QString file = CreateFile(QStringLiteral("done.flv"));
    const std::string finished = AddRow(JobState::Finished, {}, JobKind::Download, "done.flv");
    const std::string missing = AddRow(JobState::Finished, {}, JobKind::Download, "gone.flv");
    // A row whose Path lacks the final separator still names the file in that folder.
    Jobs().Update(finished, [](JobRecord &r) { r.path.pop_back(); });

    Click(finished);
    Entry("mnuLocation")->trigger();
    EXPECT_EQ(shell.shownItems, QStringList({ QUrl::fromLocalFile(file).toString() }));
    EXPECT_EQ(shell.openedUrls.size(), 1);

    // Without a file manager on the session bus, the folder opens instead.
    shell.fileManagerAnswers = false;
    QTest::mouseClick(Button("SpeedBtnLocation"), Qt::LeftButton);
    ASSERT_EQ(shell.openedUrls.size(), 2);
    EXPECT_EQ((shell.openedUrls[1].toLocalFile() + QLatin1Char('/')).toStdString(),
        window->DownloadPath().toStdString());

    // A missing file does nothing; so does no selection.
    Click(missing);
    QTest::mouseClick(Button("SpeedBtnLocation"), Qt::LeftButton);
    List()->clearSelection();
    Commands().Location();
    EXPECT_EQ(shell.shownItems.size(), 2);
    EXPECT_EQ(shell.openedUrls.size(), 2);
}

TEST_F(JobCommandsTest, PlayOpensTheFileOrSaysThatNoProgramIsSetUp)
{
    const QString file = CreateFile(QStringLiteral("done.flv"));
    const std::string finished = AddRow(JobState::Finished, {}, JobKind::Download, "done.flv");
    const std::string missing = AddRow(JobState::Finished, {}, JobKind::Download, "gone.flv");

    Click(missing);
    Entry("mnuPlay")->trigger();
    EXPECT_TRUE(shell.played.isEmpty());

    Click(finished);
    Entry("mnuPlay")->trigger();
    EXPECT_EQ(shell.played, QStringList({ file }));
    EXPECT_TRUE(notifier.messages.empty());

    shell.programAssociated = false;
    Entry("mnuPlay")->trigger();
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].caption, "Reelcatch");
    EXPECT_NE(notifier.messages[0].text.find(file.toStdString()), std::string::npos);
}

TEST_F(JobCommandsTest, ConvertOpensTheDialogWithTheRowsFileOrEmpty)
{
    const QString file = CreateFile(QStringLiteral("done.flv"));
    const std::string finished = AddRow(JobState::Finished, {}, JobKind::Download, "done.flv");
    const std::string missing = AddRow(JobState::Finished, {}, JobKind::Download, "gone.flv");

    window->Button(QStringLiteral("BtnConvert"))->click();
    Click(missing);
    Entry("mnuConvertSelected")->trigger();
    Click(finished);
    Entry("mnuConvertSelected")->trigger();
    EXPECT_EQ(convertDialogs, QStringList({ QString(), file }));
}

TEST_F(JobCommandsTest, CopyUrlPutsTheRowsUrlOnTheClipboard)
{
    const std::string download = AddRow(JobState::Finished);
    const std::string convert = AddRow(JobState::Finished, {}, JobKind::Convert, "clip.mp3");
    Click(download);
    Entry("mnuCopyURL")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:1/clip.flv"));
    Click(convert);
    Entry("mnuCopyURL")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral(" - "));
}

// A right-button press on a row opens the context menu with its entries set by the row.
TEST_F(JobCommandsTest, RightClickOpensTheMenuSetByTheRow)
{
    const struct
    {
        JobState state;
        const char *progress;
        bool running;
        bool play, location;
    } cases[] = {
        { JobState::Downloading, "45%", true, false, false },
        { JobState::Converting, "10%", true, false, false },
        { JobState::Cancelled, "", false, false, false }, // exactly "Cancelled!"
        { JobState::Finished, "", false, true, true },
        { JobState::Failed, "", false, true, true },
        { JobState::Pending, "", false, true, true },
    };
    for (const auto &c : cases) {
        const std::string key = AddRow(c.state, c.progress);
        SCOPED_TRACE(Status(key));
        QTest::mousePress(List()->viewport(), Qt::RightButton, {}, CentreOf(key));
        ASSERT_TRUE(Commands().Menu()->isVisible());
        EXPECT_FALSE(Commands().RightButtonDown());
        EXPECT_EQ(Entry("mnuResume")->isEnabled(), !c.running);
        EXPECT_EQ(Entry("mnuStop")->isEnabled(), c.running);
        EXPECT_EQ(Entry("mnuPlay")->isEnabled(), c.play);
        EXPECT_EQ(Entry("mnuLocation")->isEnabled(), c.location);
        EXPECT_TRUE(Entry("mnuDelete")->isEnabled());
        EXPECT_EQ(Entry("mnuConvertSelected")->isEnabled(), !c.running);
        EXPECT_EQ(Button("SpeedBtnStart")->isEnabled(), !c.running);
        EXPECT_EQ(Button("SpeedBtnStop")->isEnabled(), c.running);
        EXPECT_TRUE(Button("SpeedBtnLocation")->isEnabled());
        EXPECT_TRUE(Button("SpeedBtnDelete")->isEnabled());
        Commands().Menu()->hide();

        // A left click sets the same states and opens no menu.
        Click(key);
        EXPECT_FALSE(Commands().Menu()->isVisible());
        EXPECT_EQ(Entry("mnuStop")->isEnabled(), c.running);
    }
}

TEST_F(JobCommandsTest, MenuEntriesSwitchEachOtherBeforeTheirCommand)
{
    const std::string pending = AddRow(JobState::Pending);
    Click(pending);
    Entry("mnuStop")->setEnabled(true);
    Entry("mnuStop")->trigger(); // finds no job: only the entries change
    EXPECT_FALSE(Entry("mnuStop")->isEnabled());
    EXPECT_TRUE(Entry("mnuResume")->isEnabled());
    EXPECT_EQ(Status(pending), "Pending...");
}

TEST_F(JobCommandsTest, AnEmptyListLeavesOnlyLocation)
{
    const std::string only = AddRow(JobState::Finished);
    Click(only);
    Jobs().Remove(only);
    Commands().ItemClick();
    EXPECT_FALSE(Button("SpeedBtnDelete")->isEnabled());
    EXPECT_FALSE(Button("SpeedBtnStart")->isEnabled());
    EXPECT_FALSE(Button("SpeedBtnStop")->isEnabled());
    EXPECT_TRUE(Button("SpeedBtnLocation")->isEnabled());
    EXPECT_FALSE(Entry("mnuPlay")->isEnabled());
}

// Pointing at Start or Stop while no row is selected disables Start.
TEST_F(JobCommandsTest, PointingAtStartOrStopWithoutASelectedRowDisablesStart)
{
    const std::string row = AddRow(JobState::Cancelled);
    auto enter = [](QWidget *w) {
        QEnterEvent event(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        QApplication::sendEvent(w, &event);
    };
    const struct
    {
        const char *button;
        bool selected, stopEnabled, startAfter;
    } cases[] = {
        { "SpeedBtnStart", false, false, false },
        { "SpeedBtnStop", false, true, false },
        { "SpeedBtnStop", false, false, true }, // a disabled button does not count
        { "SpeedBtnStart", true, false, true },
        { "SpeedBtnStop", true, true, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << c.selected << c.stopEnabled);
        List()->clearSelection();
        if (c.selected)
            Click(row);
        Button("SpeedBtnStart")->setEnabled(true);
        Button("SpeedBtnStop")->setEnabled(c.stopEnabled);
        enter(Button(c.button));
        EXPECT_EQ(Button("SpeedBtnStart")->isEnabled(), c.startAfter);
    }
}

// Whatever the scheduler does to a row (starts it, shows its progress, finishes or fails it),
// the toolbar and the menu are those of the selected row; where a start moves the
// selection, they are the newly selected row's. The Delete key is the Delete button.
TEST_F(JobCommandsTest, TheButtonsFollowTheSelectedRowAfterEveryChangeOfTheScheduler)
{
    const std::string a = AddRow(JobState::Cancelled);
    const std::string b = AddRow(JobState::Cancelled);
    const std::string c = AddRow(JobState::Cancelled);
    for (const std::string &key : { a, b, c })
        ASSERT_TRUE(Scheduler().Start(key)); // one job at a time: b and c wait
    ASSERT_EQ(Status(b), "Pending...");
    const auto expectRunning = [this](const std::string &key, bool running) {
        SCOPED_TRACE(Status(key));
        EXPECT_EQ(window->JobView().SelectedKey(), key);
        EXPECT_EQ(Button("SpeedBtnStart")->isEnabled(), !running);
        EXPECT_EQ(Button("SpeedBtnStop")->isEnabled(), running);
        EXPECT_TRUE(Button("SpeedBtnDelete")->isEnabled());
        EXPECT_EQ(Entry("mnuResume")->isEnabled(), !running);
        EXPECT_EQ(Entry("mnuStop")->isEnabled(), running);
    };

    window->JobView().Select(a);
    RunnerOf(a)->Progress("45%");
    expectRunning(a, true);
    // a finishes: b starts and is selected.
    RunnerOf(a)->FinishNow();
    ASSERT_EQ(Status(b), "Connectting...");
    expectRunning(b, true);
    RunnerOf(b)->Progress("unknown"); // not running by its text, yet its job runs
    expectRunning(b, true);

    // The user picks the finished row; b fails meanwhile: c starts and is selected.
    Click(a);
    expectRunning(a, false);
    RunnerOf(b)->FailNow();
    ASSERT_EQ(Status(b), "Error: HTTP 404");
    expectRunning(c, true);

    // Another row's change leaves the selected row's buttons alone.
    Click(b);
    expectRunning(b, false);
    RunnerOf(c)->Progress("10%");
    expectRunning(b, false);

    // The selected row fails with nothing waiting: its buttons say it can start again.
    Click(c);
    expectRunning(c, true);
    RunnerOf(c)->FailNow();
    expectRunning(c, false);

    // The Delete key deletes the selected row as the button does.
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_Delete);
    EXPECT_EQ(Jobs().Find(c), nullptr);
    EXPECT_EQ(List()->topLevelItemCount(), 2);
    EXPECT_FALSE(Button("SpeedBtnDelete")->isEnabled());
    EXPECT_FALSE(Button("SpeedBtnStart")->isEnabled());
}

TEST_F(JobCommandsTest, ShutdownAsksWhileARecordRunsOrWaits)
{
    AddRow(JobState::Finished);
    EXPECT_EQ(window->RunningJobCount(), 0);
    AddRow(JobState::Downloading, "45%");
    AddRow(JobState::Pending);
    EXPECT_EQ(window->RunningJobCount(), 2);
}

} // namespace
} // namespace rc
