// Delete of a row takes everything of the row from its folder: the reserved empty file under
// its final name, its .part and its control file; a later download of the same name gets the
// name itself, not "(1)". Real downloads from a server on loopback that holds their bodies,
// through the main window's own commands, each row saving into a folder of its own that is listed
// before and after.
#include "app/ProgramSettings.h"
#include "convert/ConvertTestSupport.h"
#include "detect/DetectionEngine.h"
#include "download/DownloadTestSupport.h"
#include "jobs/JobList.h"
#include "session/Session.h"
#include "support/HoldingServer.h"
#include "ui/JobListView.h"
#include "ui/JobsController.h"
#include "ui/frmConvertnew.h"
#include "ui/frmDownload.h"
#include "ui/frmMain.h"

#include "frmMainTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace rc {
namespace {

using jobs::JobState;
using test::TestProgramFolder;

QStringList Listing(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class DeleteLeavesNothingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder.SetSetting(QStringLiteral("Max simultaneous jobs"), QStringLiteral("1"));
        // Held: no download here ends by itself.
        int size = 2000000;
        for (const char *name : { "a.mp4", "b.mp4", "c.mp4", "d.mp4" }) {
            // Sizes differ: equal sizes in a row are taken for copies of one file.
            const QByteArray body = test::RandomBytes(size += 1000);
            ASSERT_TRUE(test::WriteFile(www.filePath(QLatin1String(name)), body));
            server.Serve(QStringLiteral("/") + QLatin1String(name), body);
            doomed->Serve(QStringLiteral("/") + QLatin1String(name), body);
        }

        program = std::make_unique<ProgramSettings>();
        program->LoadSettings();
        window.reset(); // the view goes before the session it shows
        session = std::make_unique<Session>(program->Record(), folder.RuntimeFolder());
        window = std::make_unique<frmMain>(*session, *program);
        // Offers come from the inlet here; no capture starts.
        frmMain::Hooks hooks;
        hooks.setCapture = [](bool) {};
        hooks.capturing = [] { return false; };
        window->SetHooks(hooks);
        window->Load();
    }
    void TearDown() override
    {
        window.reset();
        session.reset();
        program.reset();
    }

    // A folder of the row's own, empty.
    QString NewFolder(const char *name)
    {
        const QString path = saves.filePath(QLatin1String(name));
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_TRUE(Listing(path).isEmpty());
        return path;
    }

    // The browser offers url; "Download" saves it into `into`. The new row's key.
    std::string Download(const QString &url, const QString &into)
    {
        const QString size
            = QString::number(QFileInfo(www.filePath(url.section(QLatin1Char('/'), -1))).size());
        window->Detection().ContentTypeReceived(
            (url + QStringLiteral("\r\nvideo/mp4\r\nSize: ") + size).toUtf8());
        jobs::frmDownload *offer = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    auto *o = qobject_cast<jobs::frmDownload *>(w);
                    if (o && o->isVisible() && o->Url() == url)
                        offer = o;
                }
                return offer != nullptr;
            },
            10000))
            << url.toStdString();
        if (!offer)
            return {};
        offer->SetFolderText(into + QLatin1Char('/'));
        offer->findChild<QPushButton *>(QStringLiteral("CmdStartDownload"))->click();
        return window->JobView().SelectedKey();
    }

    // Download of /name from `from`, and the key once the row's download runs (empty when
    // it does not). The server lets the body out a little at a time until the row shows
    // progress, and then holds it.
    std::string Running(test::HoldingServer &from, const char *name, const QString &into)
    {
        const std::string key = Download(from.Url(QStringLiteral("/") + QLatin1String(name)), into);
        const auto taken = [&] {
            const jobs::JobRecord *row = window->Jobs().Find(key);
            return row ? QFileInfo(into + QLatin1Char('/') + QString::fromStdString(row->name)
                       + QStringLiteral(".part"))
                             .size()
                       : 0;
        };
        const auto downloading = [&] {
            const jobs::JobRecord *row = window->Jobs().Find(key);
            return !row || row->state == JobState::Downloading;
        };
        EXPECT_TRUE(from.ReleaseAsTaken(8 * 1024, taken, downloading, 60000)) << Status(key);
        return Status(key).rfind("Downloading", 0) == 0 ? key : std::string();
    }

    // Running, then stopped with Stop; the key once the row reads "Cancelled!".
    std::string Stopped(test::HoldingServer &from, const char *name, const QString &into)
    {
        const std::string key = Running(from, name, into);
        Select(key);
        window->JobCommands().Stop();
        EXPECT_EQ(Status(key), jobs::kStatusCancelled);
        return Status(key) == jobs::kStatusCancelled ? key : std::string();
    }

    bool WaitFor(const std::string &key, JobState state)
    {
        return QTest::qWaitFor(
            [&] {
                const jobs::JobRecord *row = window->Jobs().Find(key);
                return row && row->state == state;
            },
            60000);
    }
    std::string Status(const std::string &key) const
    {
        const jobs::JobRecord *row = window->Jobs().Find(key);
        return row ? jobs::StatusText(*row) : std::string("<no row>");
    }
    void Select(const std::string &key) { window->JobView().Select(key); }
    // Delete of the row, and its folder empty once its job, if any, has ended.
    bool DeletedLeavesNothing(const std::string &key, const QString &saved)
    {
        Select(key);
        window->JobCommands().Delete();
        const bool empty = QTest::qWaitFor([&] { return Listing(saved).isEmpty(); }, 10000);
        EXPECT_TRUE(empty) << Listing(saved).join(QLatin1Char(' ')).toStdString();
        return empty && !window->Jobs().Find(key);
    }

    TestProgramFolder folder;
    test::QuickRetries quick;
    QTemporaryDir www;
    QTemporaryDir saves;
    test::HoldingServer server;
    // Gone midway: a lost connection.
    std::unique_ptr<test::HoldingServer> doomed = std::make_unique<test::HoldingServer>();
    std::unique_ptr<ProgramSettings> program;
    std::unique_ptr<Session> session;
    std::unique_ptr<frmMain> window;
};

TEST_F(DeleteLeavesNothingTest, StoppedFailedPendingAndRunningRowsLeaveNoFileBehind)
{
    // Stopped midway.
    const QString stoppedFolder = NewFolder("stopped");
    const std::string stopped = Stopped(server, "a.mp4", stoppedFolder);
    ASSERT_FALSE(stopped.empty());
    const std::string stoppedName = window->Jobs().Find(stopped)->name;

    // Failed midway: the server went away.
    const QString failedFolder = NewFolder("failed");
    const std::string failed = Running(*doomed, "b.mp4", failedFolder);
    ASSERT_FALSE(failed.empty());
    doomed.reset();
    ASSERT_TRUE(WaitFor(failed, JobState::Failed)) << Status(failed);

    // Pending: it ran and stopped, and waits for the slot another download holds.
    const QString pendingFolder = NewFolder("pending");
    const std::string pending = Stopped(server, "c.mp4", pendingFolder);
    ASSERT_FALSE(pending.empty());
    const QString runningFolder = NewFolder("running");
    const std::string running = Running(server, "d.mp4", runningFolder);
    ASSERT_FALSE(running.empty());
    Select(pending);
    window->JobCommands().Start();
    ASSERT_EQ(Status(pending), jobs::kStatusPending);

    for (const auto &[key, saved] : { std::pair { stopped, stoppedFolder },
             std::pair { failed, failedFolder }, std::pair { pending, pendingFolder } }) {
        SCOPED_TRACE(Status(key));
        // The reservation and the unfinished work were there while the row could resume.
        const QStringList before = Listing(saved);
        const QString name = QString::fromStdString(window->Jobs().Find(key)->name);
        EXPECT_TRUE(before.contains(name) && before.contains(name + QStringLiteral(".part")))
            << before.join(QLatin1Char(' ')).toStdString();
        // No job runs for these rows: their files go at once.
        Select(key);
        window->JobCommands().Delete();
        EXPECT_EQ(window->Jobs().Find(key), nullptr);
        EXPECT_EQ(Listing(saved), QStringList()) << "left behind";
    }

    // A running row: its files go once its job has ended.
    EXPECT_TRUE(DeletedLeavesNothing(running, runningFolder));

    // The name is free again: the same download into the same folder takes it as it is.
    const std::string again = Running(server, "a.mp4", stoppedFolder);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(window->Jobs().Find(again)->name, stoppedName);
    EXPECT_TRUE(DeletedLeavesNothing(again, stoppedFolder));
}

// Conversions the same: a stopped one, deleted while its converter may still be ending, and
// one deleted while it runs leave nothing in their output folder; the input stays.
TEST_F(DeleteLeavesNothingTest, ConversionsLeaveNoOutputBehind)
{
    ASSERT_TRUE(QFile::link(test::BuiltProgramDir() + QStringLiteral("avformat.dll"),
        folder.Path() + QStringLiteral("avformat.dll")));
    QTemporaryDir inputs;
    const QString clip = inputs.filePath(QStringLiteral("long.flv"));
    ASSERT_TRUE(test::MakeClip(clip, 30));
    const QByteArray input = test::ReadFile(clip);
    // Scaling up to 1080p H.264 takes long enough to be stopped halfway.
    const QString slow = QStringLiteral("HD H.264/MPEG-4 AVC Video 1920x1080 (*.mp4)");
    for (const bool stopFirst : { true, false }) {
        SCOPED_TRACE(stopFirst ? "stopped" : "running");
        const QString out = NewFolder(stopFirst ? "stopped-conversion" : "running-conversion");
        auto *dialog = new jobs::frmConvertnew(window->Host());
        dialog->txtInputFile->setText(clip);
        dialog->txtOutputPath->setText(out + QLatin1Char('/'));
        if (dialog->ComboConvertType->findText(slow) < 0)
            dialog->ComboConvertType->addItem(slow);
        dialog->ComboConvertType->setCurrentText(slow);
        dialog->btnConvert->click(); // the row it makes is the selected one
        const std::string key = window->JobView().SelectedKey();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const jobs::JobRecord *row = window->Jobs().Find(key);
                return row && row->state == JobState::Converting && row->percent != 0;
            },
            60000))
            << Status(key);
        EXPECT_EQ(Listing(out).size(), 1) << "its reserved output";
        if (stopFirst) {
            Select(key);
            window->JobCommands().Stop();
            ASSERT_EQ(Status(key), jobs::kStatusCancelled);
        }
        EXPECT_TRUE(DeletedLeavesNothing(key, out));
    }
    EXPECT_EQ(test::ReadFile(clip), input);
}

} // namespace
} // namespace rc
