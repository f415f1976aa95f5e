// The HTTP engine against real servers: several connections, resume after kill -9, a file
// replaced on the server, dropped and stalled connections, a server without ranges, and
// where the page's Cookie goes on a redirect.

#include "download/DownloadTestSupport.h"
#include "download/HttpTransfer.h"
#include "download/SmallTmpfs.h"
#include "download/TransferThread.h"
#include "support/HoldingServer.h"
#include "support/TestServers.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

using rc::test::ReadFile;
using rc::test::WriteFile;

constexpr qint64 kBigSize = 40 * 1024 * 1024 + 321; // split into ranges (>= 16 MiB)

struct Ends
{
    explicit Ends(rc::HttpTransfer &http)
    {
        QObject::connect(&http, &rc::HttpTransfer::Complete, &context, [this] { ++complete; });
        QObject::connect(&http, &rc::HttpTransfer::Cancelled, &context, [this] { ++cancelled; });
        QObject::connect(
            &http, &rc::HttpTransfer::Failed, &context, [this](const rc::RunResult &r) {
                ++errors;
                error = QString::fromStdString(r.detail);
            });
    }
    int Total() const { return complete + cancelled + errors; }
    bool Wait(int ms = 60000)
    {
        return QTest::qWaitFor([this] { return Total() > 0; }, ms);
    }
    QObject context;
    int complete = 0;
    int cancelled = 0;
    int errors = 0;
    QString error;
};

class TransferEngineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_root->isValid());
        s_nginx = std::make_unique<rc::test::NginxServer>();
        const QString root = s_root->path();
        const QString extra
            = QStringLiteral("  location /noranges/ { alias %1/; max_ranges 0; }\n").arg(root)
            + QStringLiteral("  location = /echo { default_type text/plain; return 200 "
                             "\"cookie=[$http_cookie]\"; }\n")
            + QStringLiteral("  location = /same-host { return 302 /echo; }\n")
            + QStringLiteral("  location = /hop { return 302 $arg_to; }\n");
        ASSERT_TRUE(s_nginx->Start(root, false, {}, extra)) << s_nginx->ErrorText().toStdString();
        s_body = rc::test::RandomBytes(kBigSize, 11);
        ASSERT_TRUE(WriteFile(s_root->filePath(QStringLiteral("big.bin")), s_body));
    }
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        s_root.reset();
    }
    void SetUp() override { ASSERT_TRUE(m_out.isValid()); }

    static QByteArray Sha256(const QByteArray &bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }
    QString Cli() const { return rc::test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"); }

    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<rc::test::NginxServer> s_nginx;
    static QByteArray s_body;
    QTemporaryDir m_out;
    // A held body waits for as long as its test likes: only the stall test itself calls a
    // short silence a stall.
    rc::test::QuickRetries m_quick;
};
std::unique_ptr<QTemporaryDir> TransferEngineTest::s_root;
std::unique_ptr<rc::test::NginxServer> TransferEngineTest::s_nginx;
QByteArray TransferEngineTest::s_body;

// The byte ranges a "bytes=a-b" or "bytes=a-" header asks for within a file of `size`.
rc::ByteRange AskedRange(const QString &header, qint64 size)
{
    const QString spec = header.mid(header.indexOf(QLatin1Char('=')) + 1);
    const QStringList ends = spec.split(QLatin1Char('-'));
    const qint64 from = ends.value(0).toLongLong();
    const qint64 to = ends.value(1).isEmpty() ? size : ends.value(1).toLongLong() + 1;
    return { from, to };
}

// The control file is written to a new name and renamed over the old one: each write is a
// new file. 0 when there is none.
ino_t InodeOf(const std::string &path)
{
    struct stat file = {};
    return ::stat(path.c_str(), &file) == 0 ? file.st_ino : 0;
}

// kill -9 of the command line at three points of a four-connection download; each run
// after a kill asks only for what the control file did not record as done, and the last
// one gives the source's bytes. Then the same with the file replaced on the server between
// a kill and the next run: the result is the new file whole.
TEST_F(TransferEngineTest, KilledCliContinuesWhereItStoppedAndNeverMixesTwoFiles)
{
    const QString path = QStringLiteral("/big.bin");
    for (const bool replaced : { false, true }) {
        SCOPED_TRACE(replaced ? "replaced on the server" : "same file");
        // Each run gets the bytes up to its kill point and then waits for the kill: it
        // cannot finish first, however fast the machine.
        rc::test::HoldingServer server;
        server.Serve(path, s_body);
        const QString url = server.Url(path);
        const QString target
            = m_out.filePath(replaced ? QStringLiteral("r.bin") : QStringLiteral("k.bin"));
        const std::string statePath
            = QFile::encodeName(rc::HttpTransfer::StatePath(target)).toStdString();
        const double points[] = { 0.2, 0.45, 0.7 };
        std::optional<rc::ResumeState> previous;
        QByteArray expected = s_body;
        // Each continued run and what the control file held when it started.
        std::vector<std::pair<QString, rc::ResumeState>> continued;
        int run = 0;
        for (const double point : points) {
            const QByteArray agent
                = QStringLiteral("run-%1-%2").arg(replaced).arg(run++).toLatin1();
            // The run after the replacement starts again from 0, by design.
            const bool fromZero = !previous || (replaced && point == points[1]);
            if (!fromZero)
                continued.emplace_back(QString::fromLatin1(agent), *previous);
            QProcess cli;
            cli.start(Cli(),
                { QStringLiteral("download"), url, target, QStringLiteral("--connections"),
                    QStringLiteral("4"), QStringLiteral("--user-agent"),
                    QString::fromLatin1(agent) });
            ASSERT_TRUE(cli.waitForStarted());
            // Bytes go out only once the run has a range answer it keeps (after the
            // replacement: its fresh start), so none are spent on an answer it drops.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const auto &log = server.Requests();
                    return cli.state() == QProcess::NotRunning
                        || std::any_of(log.begin(), log.end(),
                            [&](const auto &r) { return r.agent == agent && r.status == 206; });
                },
                60000));
            ASSERT_EQ(cli.state(), QProcess::Running) << cli.readAllStandardError().toStdString();
            const qint64 before = fromZero ? 0 : previous->DoneBytes();
            const qint64 upTo = qint64(point * kBigSize);
            server.Release(upTo - before);
            // The control file is written every few seconds while the run waits. Bytes a
            // connection fetched past a piece another one took over are dropped, so the run
            // may keep fewer than were released: once all are out, two rewrites of the
            // control file show everything it has.
            std::optional<rc::ResumeState> now;
            ino_t lastFile = 0;
            int rewrites = 0;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    if (cli.state() != QProcess::Running)
                        return true;
                    now = rc::ReadStateFile(statePath);
                    if (now && now->DoneBytes() >= upTo)
                        return true;
                    const ino_t file = InodeOf(statePath);
                    if (!server.Drained() || file == 0) {
                        rewrites = 0;
                        return false;
                    }
                    rewrites += file != lastFile;
                    lastFile = file;
                    return rewrites > 2;
                },
                60000));
            ASSERT_EQ(cli.state(), QProcess::Running) << "the run ended before it was killed\n"
                                                      << cli.readAllStandardError().toStdString();
            ASSERT_TRUE(now.has_value());
            EXPECT_GT(now->DoneBytes(), before) << "the run recorded progress of its own";
            ::kill(static_cast<pid_t>(cli.processId()), SIGKILL);
            ASSERT_TRUE(cli.waitForFinished(10000));
            previous = rc::ReadStateFile(statePath);
            ASSERT_TRUE(previous.has_value());
            EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".part")));
            if (replaced && point == points[0]) {
                // Another file of the same length, with another ETag and date.
                expected = rc::test::RandomBytes(kBigSize, 99);
                server.Serve(path, expected);
            }
        }
        const QByteArray agent = QStringLiteral("run-%1-last").arg(replaced).toLatin1();
        continued.emplace_back(QString::fromLatin1(agent), *previous);
        server.ReleaseAll();
        QByteArray out;
        ASSERT_EQ(rc::test::RunProgramServed(Cli(),
                      { QStringLiteral("download"), url, target, QStringLiteral("--connections"),
                          QStringLiteral("4"), QStringLiteral("--user-agent"),
                          QString::fromLatin1(agent) },
                      &out),
            0)
            << out.toStdString();
        for (const auto &[runAgent, before] : continued) {
            SCOPED_TRACE(runAgent.toStdString());
            int asked = 0;
            for (const auto &r : server.Requests()) {
                if (r.agent != runAgent.toLatin1())
                    continue;
                ++asked;
                ASSERT_FALSE(r.range.isEmpty()) << "a continued run asks for ranges only";
                const rc::ByteRange range = AskedRange(QString::fromLatin1(r.range), kBigSize);
                for (const rc::ByteRange &done : before.done)
                    EXPECT_TRUE(range.end <= done.begin || range.begin >= done.end)
                        << r.range.toStdString() << " fetches again what was done";
            }
            EXPECT_GT(asked, 0);
        }
        EXPECT_EQ(Sha256(ReadFile(target)), Sha256(expected));
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
        EXPECT_FALSE(QFileInfo::exists(rc::HttpTransfer::StatePath(target)));
    }
}

// Four connections where the server answers ranges; one where it does not. Either way the
// file arrives whole, and the control file goes with the .part file.
TEST_F(TransferEngineTest, ConnectionsFollowWhatTheServerAllows)
{
    // The first row's server holds every body until all the connections asked for are
    // open, so none can finish the file alone; where one connection is right, nginx.
    rc::test::HoldingServer holding;
    holding.Serve(QStringLiteral("/big.bin"), s_body);
    const struct
    {
        QString url;
        int connections;
        int peak;
    } rows[] = {
        { holding.Url(QStringLiteral("/big.bin")), 4, 4 },
        { s_nginx->HttpUrl(QStringLiteral("/noranges/big.bin")), 4, 1 },
        { s_nginx->HttpUrl(QStringLiteral("/big.bin")), 1, 1 },
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.url.toStdString());
        const QString target = m_out.filePath(QStringLiteral("c%1.bin").arg(n++));
        rc::HttpTransfer http;
        http.SetConnections(row.connections);
        Ends ends(http);
        qint64 last = -1;
        bool ordered = true;
        QObject::connect(
            &http, &rc::HttpTransfer::Progress, &ends.context, [&](qint64 read, qint64 size) {
                ordered = ordered && read >= last && size == kBigSize;
                last = read;
            });
        ASSERT_TRUE(http.StartDownload(row.url, target));
        if (row.url.startsWith(holding.Url({}))) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return holding.OpenAnswers() == row.peak || ends.Total() > 0; }, 60000))
                << holding.OpenAnswers() << " connections asked for the file";
            ASSERT_EQ(ends.Total(), 0) << ends.error.toStdString();
            holding.ReleaseAll();
        }
        ASSERT_TRUE(ends.Wait());
        ASSERT_EQ(ends.complete, 1) << ends.error.toStdString();
        EXPECT_TRUE(http.Result().IsCompleted());
        EXPECT_EQ(http.PeakConnections(), row.peak);
        EXPECT_TRUE(ordered) << "progress counts up, all connections together";
        EXPECT_EQ(last, kBigSize);
        EXPECT_TRUE(ReadFile(target) == s_body);
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
        EXPECT_FALSE(QFileInfo::exists(rc::HttpTransfer::StatePath(target)));
    }
}

// Cancel (the row's Stop) keeps what was written; the next start of the same download
// counts on from there and fetches only the rest.
TEST_F(TransferEngineTest, CancelKeepsThePartAndTheNextStartCountsOnFromIt)
{
    // The first run gets 8 MiB and then waits: the Stop at 6 MiB comes while it runs.
    rc::test::HoldingServer server;
    server.Serve(QStringLiteral("/big.bin"), s_body);
    server.Release(8 << 20);
    const QString target = m_out.filePath(QStringLiteral("stop.bin"));
    const QString url = server.Url(QStringLiteral("/big.bin"));
    qint64 stoppedAt = 0;
    {
        rc::HttpTransfer http;
        Ends ends(http);
        QObject::connect(
            &http, &rc::HttpTransfer::Progress, &ends.context, [&](qint64 read, qint64) {
                if (read > 6 * 1024 * 1024 && ends.Total() == 0)
                    http.Cancel(); // from inside a notification, as the Stop button does
            });
        ASSERT_TRUE(http.StartDownload(url, target));
        ASSERT_TRUE(ends.Wait());
        ASSERT_EQ(ends.cancelled, 1);
        EXPECT_TRUE(http.Result().IsCancelled());
        stoppedAt = http.BytesRead();
        EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".part")));
        const auto state = rc::ReadStateFile(
            QFile::encodeName(rc::HttpTransfer::StatePath(target)).toStdString());
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->DoneBytes(), stoppedAt) << "the control file is up to date at a stop";
    }
    server.ReleaseAll();
    rc::HttpTransfer http;
    Ends ends(http);
    qint64 first = -1;
    QObject::connect(&http, &rc::HttpTransfer::Progress, &ends.context, [&](qint64 read, qint64) {
        if (first < 0)
            first = read;
    });
    ASSERT_TRUE(http.StartDownload(url, target));
    EXPECT_EQ(http.BytesRead(), stoppedAt);
    ASSERT_TRUE(ends.Wait());
    ASSERT_EQ(ends.complete, 1) << ends.error.toStdString();
    EXPECT_EQ(http.ResumedBytes(), stoppedAt);
    EXPECT_GE(first, stoppedAt);
    EXPECT_TRUE(ReadFile(target) == s_body);
}

// A connection that breaks off twice mid-body is taken up again from where it stopped.
TEST_F(TransferEngineTest, DroppedConnectionsAreRetriedFromWhereTheyStopped)
{
    const QByteArray body = rc::test::RandomBytes(3 * 1024 * 1024 + 7, 5);
    rc::test::FaultyServer server(body, 2, false);
    const QString target = m_out.filePath(QStringLiteral("d.bin"));
    rc::HttpTransfer http;
    Ends ends(http);
    ASSERT_TRUE(http.StartDownload(server.Url(), target));
    ASSERT_TRUE(ends.Wait());
    ASSERT_EQ(ends.complete, 1) << ends.error.toStdString();
    EXPECT_TRUE(ReadFile(target) == body);
    ASSERT_EQ(server.Requests(), 3);
    // Each retry asks for the rest, never for what it already had.
    const QList<QByteArray> ranges = server.Ranges();
    EXPECT_GT(ranges[1].split('-')[0].toLongLong(), 0);
    EXPECT_GT(ranges[2].split('-')[0].toLongLong(), ranges[1].split('-')[0].toLongLong());
}

// A server that stops sending: each stall counts as a dropped connection, and when the
// retries are used up the run fails as timed out, keeping what it has for later.
TEST_F(TransferEngineTest, StalledServerFailsAsTimedOutAfterItsRetries)
{
    const QByteArray body = rc::test::RandomBytes(2 * 1024 * 1024, 6);
    rc::test::FaultyServer server(body, 0, true);
    const QString target = m_out.filePath(QStringLiteral("s.bin"));
    rc::TransferPolicy stallsFast;
    stallsFast.retryWaitsMs = { 1, 1, 1, 1, 1 };
    stallsFast.stallMs = 300;
    rc::HttpTransfer http;
    http.SetPolicy(stallsFast);
    Ends ends(http);
    ASSERT_TRUE(http.StartDownload(server.Url(), target));
    ASSERT_TRUE(ends.Wait(60000));
    ASSERT_EQ(ends.errors, 1);
    EXPECT_TRUE(ends.error.contains(QStringLiteral("timed out"))) << ends.error.toStdString();
    EXPECT_EQ(http.Result().failure, rc::RunFailure::TimedOut);
    EXPECT_EQ(server.Requests(), 1 + 5);
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".part")));
    EXPECT_TRUE(QFileInfo::exists(rc::HttpTransfer::StatePath(target)));
}

// Each fault ends with its failure kind in Result(), the status with an HTTP one, and the
// system's words for the user.
TEST_F(TransferEngineTest, FaultsEndWithTheirFailureKind)
{
    rc::test::SmallTmpfs small(QStringLiteral("2m"));
    const struct
    {
        const char *what;
        QString url;
        QString target;
        rc::RunFailure kind;
        int status;
    } rows[] = {
        { "404", s_nginx->HttpUrl(QStringLiteral("/none.bin")), m_out.filePath(QStringLiteral("a")),
            rc::RunFailure::HttpStatus, 404 },
        { "refused port",
            QStringLiteral("http://127.0.0.1:%1/x.bin").arg(rc::test::FreeLoopbackPort()),
            m_out.filePath(QStringLiteral("b")), rc::RunFailure::ConnectionRefused, 0 },
        { "unknown host", QStringLiteral("http://nosuch.invalid/x.bin"),
            m_out.filePath(QStringLiteral("c")), rc::RunFailure::HostNotFound, 0 },
        { "name refused", s_nginx->HttpUrl(QStringLiteral("/big.bin")),
            m_out.filePath(QString(252, QLatin1Char('n'))), rc::RunFailure::NameRefused, 0 },
        { "disk full", s_nginx->HttpUrl(QStringLiteral("/big.bin")),
            small.Path() + QStringLiteral("/full.bin"), rc::RunFailure::DiskFull, 0 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.kind == rc::RunFailure::DiskFull && !small.Mounted())
            continue; // needs root, as in CI
        rc::HttpTransfer http;
        Ends ends(http);
        if (http.StartDownload(row.url, row.target)) {
            ASSERT_TRUE(ends.Wait());
        }
        ASSERT_EQ(ends.errors, 1);
        EXPECT_TRUE(http.Result().IsFailed());
        EXPECT_EQ(http.Result().failure, row.kind) << http.Result().detail;
        EXPECT_EQ(http.Result().httpStatus, row.status);
        EXPECT_EQ(QString::fromStdString(http.Result().detail), ends.error);
    }
}

// The page's Cookie stays with the page's host: a redirect elsewhere goes without it.
TEST_F(TransferEngineTest, CookieGoesOnlyToThePagesHost)
{
    const QString elsewhere = QStringLiteral("http://localhost:%1/echo").arg(s_nginx->HttpPort());
    const struct
    {
        QString url;
        QByteArray expected;
    } rows[] = {
        { s_nginx->HttpUrl(QStringLiteral("/same-host")), "cookie=[sid=1]" },
        { s_nginx->HttpUrl(QStringLiteral("/hop?to=") + elsewhere), "cookie=[]" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.url.toStdString());
        const QString target = m_out.filePath(QStringLiteral("echo.txt"));
        QFile::remove(target);
        rc::HttpTransfer http;
        rc::RequestHeaders headers;
        headers.cookie = "sid=1";
        http.SetRequestHeaders(headers);
        Ends ends(http);
        ASSERT_TRUE(http.StartDownload(row.url, target));
        ASSERT_TRUE(ends.Wait());
        ASSERT_EQ(ends.complete, 1) << ends.error.toStdString();
        EXPECT_EQ(ReadFile(target), row.expected);
    }
}

} // namespace
