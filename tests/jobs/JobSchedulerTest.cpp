// The scheduler with real download jobs under a QCoreApplication, where no window can exist:
// the slots, the pending order and the restarts are the scheduler's alone.
#include "jobs/JobScheduler.h"

#include "jobs/DownloadJob.h"
#include "jobs/JobList.h"
#include "support/HoldingServer.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rc::jobs {
namespace {

constexpr int kWaitMs = 60000;

// A held request answered with the whole body (the download completes) or with 404 (it
// fails). nginx answers at once, so it cannot put a job's own end between two commands of
// the test.
void Complete(test::HoldingServer &server, const QString &path)
{
    server.Answer(path,
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\n\r\n"
            + QByteArray(1000, 'b'));
}
void Refuse(test::HoldingServer &server, const QString &path)
{
    server.Answer(path, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

JobRecord DownloadRow(const std::string &key, const QString &url, const QString &folder)
{
    JobRecord row;
    row.key = key;
    row.kind = JobKind::Download;
    row.name = key + ".mp4";
    row.originalName = row.name;
    row.path = (folder + QLatin1Char('/')).toStdString();
    row.url = url.toStdString();
    row.convertType = "Original Format(No Conversion)(*.mp4)";
    row.size = "unknown";
    row.sizeSave = row.size;
    return row;
}

// What the scheduler said, key by key.
struct Ledger
{
    explicit Ledger(JobScheduler &scheduler)
    {
        QObject::connect(&scheduler, &JobScheduler::jobStarted, &scheduler,
            [this](const std::string &key) { started.push_back(key); });
        QObject::connect(&scheduler, &JobScheduler::jobEnded, &scheduler,
            [this](const std::string &key, const RunResult &result) {
                ended.push_back(key);
                results[key] = result;
            });
        QObject::connect(&scheduler, &JobScheduler::SlotsChanged, &scheduler,
            [this](int count) { slotCounts.push_back(count); });
    }
    int Count(const std::vector<std::string> &keys, const std::string &key) const
    {
        return static_cast<int>(std::count(keys.begin(), keys.end(), key));
    }
    std::vector<std::string> started;
    std::vector<std::string> ended;
    std::map<std::string, RunResult> results;
    std::vector<int> slotCounts;
};

enum class End { Finish, Fail, Stop, Delete };
const char *Name(End end)
{
    switch (end) {
    case End::Finish:
        return "finish";
    case End::Fail:
        return "failure";
    case End::Stop:
        return "Stop";
    case End::Delete:
        return "Delete";
    }
    return "";
}

// Three running rows end by every combination of their own finish, a failure, Stop and
// Delete, in an order that is not the list's. Each end releases that row's slot once (a
// late end of a stopped or deleted job releases nothing), and each freed slot goes to the
// topmost pending row.
TEST(JobSchedulerTest, EveryOrderOfEndsReleasesEachSlotOnceAndStartsPendingRowsTopmostFirst)
{
    const End kinds[] = { End::Finish, End::Fail, End::Stop, End::Delete };
    test::HoldingServer server;
    int round = 0;
    for (End first : kinds) {
        for (End second : kinds) {
            for (End third : kinds) {
                const End ends[] = { first, second, third };
                // Each round's own addresses: a cancelled request of an earlier round may
                // still be open on the server.
                const QString prefix = QStringLiteral("/round%1/").arg(++round);
                auto pathOf = [&prefix](const std::string &key) {
                    return prefix + QString::fromStdString(key) + QStringLiteral(".mp4");
                };
                SCOPED_TRACE(std::string(Name(first)) + ", " + Name(second) + ", " + Name(third));
                QTemporaryDir folder;
                JobList list;
                JobScheduler scheduler(list);
                scheduler.SetMaxJobs(3);
                Ledger ledger(scheduler);
                const std::vector<std::string> running = { "KeyA", "KeyB", "KeyC" };
                const std::vector<std::string> pending = { "KeyP1", "KeyP2", "KeyP3" };
                for (const auto &keys : { running, pending }) {
                    for (const std::string &key : keys) {
                        ASSERT_TRUE(
                            list.Append(DownloadRow(key, server.Url(pathOf(key)), folder.path())));
                        ASSERT_TRUE(scheduler.Start(key));
                    }
                }
                for (const std::string &key : pending)
                    EXPECT_EQ(list.Find(key)->state, JobState::Pending) << key;
                ASSERT_EQ(scheduler.ProcessCount(), 3);

                // The rows end in the order B, C, A.
                const std::string order[] = { "KeyB", "KeyC", "KeyA" };
                for (int i = 0; i < 3; ++i) {
                    const std::string &key = order[i];
                    const QString path = pathOf(key);
                    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Holds(path); }, kWaitMs))
                        << key;
                    switch (ends[i]) {
                    case End::Finish:
                        Complete(server, path);
                        break;
                    case End::Fail:
                        Refuse(server, path);
                        break;
                    case End::Stop:
                        EXPECT_TRUE(scheduler.Stop(key));
                        EXPECT_EQ(list.Find(key)->state, JobState::Cancelled);
                        break;
                    case End::Delete:
                        EXPECT_TRUE(scheduler.Delete(key));
                        EXPECT_EQ(list.Find(key), nullptr);
                        break;
                    }
                    ASSERT_TRUE(QTest::qWaitFor(
                        [&] {
                            return ledger.Count(ledger.ended, key) == 1 && !scheduler.Busy(key);
                        },
                        kWaitMs))
                        << key << " " << (list.Find(key) ? StatusText(*list.Find(key)) : "gone");
                    EXPECT_FALSE(scheduler.HoldsSlot(key));
                    // The freed slot went to the topmost pending row, and to no other.
                    EXPECT_EQ(scheduler.ProcessCount(), 3);
                    EXPECT_TRUE(scheduler.HoldsSlot(pending[static_cast<std::size_t>(i)]));
                    for (std::size_t later = static_cast<std::size_t>(i) + 1; later < 3; ++later)
                        EXPECT_EQ(list.Find(pending[later])->state, JobState::Pending);
                }
                for (int i = 0; i < 3; ++i) {
                    const RunResult &result = ledger.results[order[i]];
                    switch (ends[i]) {
                    case End::Finish:
                        EXPECT_TRUE(result.IsCompleted());
                        EXPECT_EQ(list.Find(order[i])->state, JobState::Finished);
                        break;
                    case End::Fail:
                        EXPECT_EQ(result.failure, RunFailure::HttpStatus);
                        EXPECT_EQ(StatusText(*list.Find(order[i])), "Error: HTTP 404");
                        break;
                    case End::Stop:
                    case End::Delete:
                        EXPECT_TRUE(result.IsCancelled());
                        break;
                    }
                }
                // Pending rows started topmost first, each once.
                EXPECT_EQ(ledger.started,
                    (std::vector<std::string> {
                        "KeyA", "KeyB", "KeyC", "KeyP1", "KeyP2", "KeyP3" }));
                for (const std::string &key : pending)
                    EXPECT_TRUE(scheduler.Stop(key));
                // One take and one release per start: the count climbs to 3, then every end
                // is a release followed by the next row's take, then the last three go.
                EXPECT_EQ(
                    ledger.slotCounts, (std::vector<int> { 1, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1, 0 }));
                for (const std::string &key : ledger.started)
                    EXPECT_EQ(ledger.Count(ledger.ended, key), 1) << key;
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        return std::none_of(pending.begin(), pending.end(),
                            [&](const std::string &key) { return scheduler.Busy(key); });
                    },
                    kWaitMs));
                EXPECT_EQ(ledger.slotCounts.back(), 0) << "no late release";
            }
        }
    }
}

class RestartTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_root->isValid());
        s_body = QByteArray();
        for (int i = 0; s_body.size() < (1 << 20); ++i)
            s_body += QByteArray::number(i) + ' ';
        QFile file(s_root->filePath(QStringLiteral("clip.mp4")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(s_body);
        file.close();
        s_nginx = std::make_unique<test::NginxServer>();
        ASSERT_TRUE(s_nginx->Start(s_root->path())) << s_nginx->ErrorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        s_root.reset();
    }

    bool WaitState(const std::string &key, JobState state)
    {
        return QTest::qWaitFor(
            [&] { return list.Find(key) && list.Find(key)->state == state; }, kWaitMs);
    }
    QByteArray Saved(const std::string &key) const
    {
        QFile file(folder.filePath(QString::fromStdString(list.Find(key)->name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<test::NginxServer> s_nginx;
    static QByteArray s_body;
    QTemporaryDir folder;
    // The same file held after its first bytes, so that Stop comes while it downloads.
    test::HoldingServer held;
    JobList list;
    JobScheduler scheduler { list };
};
std::unique_ptr<QTemporaryDir> RestartTest::s_root;
std::unique_ptr<test::NginxServer> RestartTest::s_nginx;
QByteArray RestartTest::s_body;

// A stopped, a failed and a finished row come back through Start alone: the scheduler
// makes their jobs from the rows, no window is ever made, and each ends with the file.
TEST_F(RestartTest, StoppedFailedAndFinishedRowsRestartWithoutAWindow)
{
    scheduler.SetMaxJobs(3);
    const QString late = s_root->filePath(QStringLiteral("late.mp4"));
    QFile::remove(late);
    held.Serve(QStringLiteral("/clip.mp4"), s_body);
    held.Release(s_body.size() / 4);
    list.Append(DownloadRow("KeyStopped", held.Url(QStringLiteral("/clip.mp4")), folder.path()));
    list.Append(
        DownloadRow("KeyFailed", s_nginx->HttpUrl(QStringLiteral("/late.mp4")), folder.path()));
    list.Append(
        DownloadRow("KeyFinished", s_nginx->HttpUrl(QStringLiteral("/clip.mp4")), folder.path()));
    for (const char *key : { "KeyStopped", "KeyFailed", "KeyFinished" })
        ASSERT_TRUE(scheduler.Start(key));

    ASSERT_TRUE(WaitState("KeyFinished", JobState::Finished));
    ASSERT_TRUE(WaitState("KeyFailed", JobState::Failed));
    EXPECT_EQ(StatusText(*list.Find("KeyFailed")), "Error: HTTP 404");
    const QString part = folder.filePath(QStringLiteral("KeyStopped.mp4.part"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(part).size() > 0; }, kWaitMs));
    ASSERT_TRUE(scheduler.Busy("KeyStopped")) << StatusText(*list.Find("KeyStopped"));
    ASSERT_TRUE(scheduler.Stop("KeyStopped"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !scheduler.Busy("KeyStopped"); }, kWaitMs));
    const qint64 partBytes = QFileInfo(part).size();
    EXPECT_GT(partBytes, 0) << "the part is kept for the resume";
    EXPECT_LT(partBytes, s_body.size());

    // The missing file appears on the server; the finished file is taken away.
    QFile::copy(s_root->filePath(QStringLiteral("clip.mp4")), late);
    QFile::remove(folder.filePath(QStringLiteral("KeyFinished.mp4")));
    held.ReleaseAll();
    std::vector<std::string> restarted;
    QObject::connect(&scheduler, &JobScheduler::jobStarted, &scheduler,
        [&](const std::string &key) { restarted.push_back(key); });
    for (const char *key : { "KeyStopped", "KeyFailed", "KeyFinished" }) {
        ASSERT_TRUE(scheduler.Start(key)) << key;
        EXPECT_NE(scheduler.RunningJob(key), nullptr) << key;
        EXPECT_FALSE(scheduler.Start(key)) << "never a second run of a running row";
    }
    EXPECT_EQ(restarted, (std::vector<std::string> { "KeyStopped", "KeyFailed", "KeyFinished" }));
    for (const char *key : { "KeyStopped", "KeyFailed", "KeyFinished" }) {
        ASSERT_TRUE(WaitState(key, JobState::Finished))
            << key << ": " << StatusText(*list.Find(key));
        EXPECT_EQ(Saved(key), s_body) << key;
    }
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("KeyStopped.mp4.part"))));
    EXPECT_EQ(scheduler.ProcessCount(), 0);
    QFile::remove(late);
}

// Start of a finished row (one read back from the saved list) never replaces a file it did
// not write in this run: the download takes a free numbered name, and the file under the
// row's name stays. Started again, it replaces only what it wrote itself.
TEST_F(RestartTest, AFinishedRowNeverReplacesAFileItDidNotWrite)
{
    JobRecord row
        = DownloadRow("KeyDone", s_nginx->HttpUrl(QStringLiteral("/clip.mp4")), folder.path());
    row.state = JobState::Finished;
    list.Append(row);
    QFile mine(folder.filePath(QStringLiteral("KeyDone.mp4")));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly) && mine.write("the user's own") > 0);
    mine.close();

    ASSERT_TRUE(scheduler.Start("KeyDone"));
    ASSERT_TRUE(WaitState("KeyDone", JobState::Finished)) << StatusText(*list.Find("KeyDone"));
    EXPECT_EQ(list.Find("KeyDone")->name, "KeyDone(1).mp4");
    EXPECT_EQ(Saved("KeyDone"), s_body);
    QFile kept(folder.filePath(QStringLiteral("KeyDone.mp4")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the user's own");

    ASSERT_TRUE(scheduler.Start("KeyDone"));
    ASSERT_TRUE(WaitState("KeyDone", JobState::Finished));
    EXPECT_EQ(list.Find("KeyDone")->name, "KeyDone(1).mp4");
    EXPECT_EQ(Saved("KeyDone"), s_body);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("KeyDone(2).mp4"))));
}

TEST(JobListTest, RowsKeepTheirOrderAndKeysStayUnique)
{
    JobList jobs;
    JobScheduler scheduler(jobs);
    QSignalSpy added(&jobs, &JobList::RowAdded);
    QSignalSpy changed(&jobs, &JobList::RowChanged);
    QSignalSpy removed(&jobs, &JobList::RowRemoved);

    const std::string first = scheduler.NewKey("09:15:00");
    EXPECT_EQ(first, "Key091500");
    JobRecord row;
    row.key = first;
    EXPECT_TRUE(jobs.Append(row));
    EXPECT_FALSE(jobs.Append(row));
    row.key.clear();
    EXPECT_FALSE(jobs.Append(row));
    const std::string second = scheduler.NewKey("09:15:00");
    EXPECT_EQ(second, "Key091500_2");
    row.key = second;
    EXPECT_TRUE(jobs.Append(row));
    EXPECT_EQ(jobs.IndexOf(second), 1);

    EXPECT_TRUE(jobs.Remove(first));
    EXPECT_EQ(jobs.IndexOf(second), 0);
    EXPECT_EQ(scheduler.NewKey("09:15:00"), first);
    EXPECT_TRUE(jobs.Update(second, [](JobRecord &r) { r.state = JobState::Finished; }));
    EXPECT_FALSE(jobs.Update(first, [](JobRecord &) {}));
    EXPECT_FALSE(jobs.Remove(first));
    EXPECT_FALSE(scheduler.Start(first)) << "no such row";
    EXPECT_FALSE(scheduler.Stop(second)) << "nothing runs";

    ASSERT_EQ(added.count(), 2);
    EXPECT_EQ(added.at(1).at(0).toInt(), 1);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 0);
}

} // namespace
} // namespace rc::jobs
