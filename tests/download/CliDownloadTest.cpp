/*
 * Runs the built reelcatch-cli with its download command as a separate process against a local
 * nginx that serves HTTP and RTMP from one temporary folder, then checks the files, exit codes and
 * output it leaves. The suite setup writes the served files once and starts the server; each test
 * writes into its own empty m_out folder. The exit codes checked are 0 for success, 1 for a failed
 * run whose output holds "error: ", 2 for wrong usage, and 130 after SIGTERM. The interrupt tests
 * start the program through QProcess themselves so they can terminate it mid-transfer and then
 * look at what stays on disk.
 */
#include "download/DownloadTestSupport.h"
#include "support/HoldingServer.h"
#include "support/TestServers.h"
#include "support/TestStreams.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// reelcatch-cli download, run as a separate program against real servers.
namespace {

using rc::test::ReadFile;

class CliDownloadTest : public ::testing::Test
{
protected:
    // Everything the server offers must be on disk before nginx starts serving s_root; any failed
    // step here stops the whole suite.
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        // The HTTP body is one MiB plus five bytes (1048581), the reference every HTTP download in
        // this suite is compared against.
        s_body = rc::test::RandomBytes(1024 * 1024 + 5, 3);
        ASSERT_TRUE(rc::test::WriteFile(s_root->filePath(QStringLiteral("a.mp4")), s_body));
        // Collects the generating tool's output, printed only when one of the following asserts
        // fails.
        QByteArray log;
        // A two-second 160x120 test picture at 25 frames per second with the flv video codec; the
        // RTMP download of "s.flv" must match it byte for byte.
        ASSERT_EQ(rc::test::MakeFlv(s_root->filePath(QStringLiteral("s.flv")),
                      { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=duration=2:size=160x120:rate=25"),
                          QStringLiteral("-c:v"), QStringLiteral("flv") },
                      &log),
            0)
            << log.toStdString();
        // Two seconds with sound, the length the MP3 conversion test expects back within 0.3 s.
        ASSERT_EQ(
            rc::test::MakeFlvWithSound(s_root->filePath(QStringLiteral("tone.flv")), 2, &log), 0)
            << log.toStdString();
        s_nginx = std::make_unique<rc::test::NginxServer>();
        ASSERT_TRUE(s_nginx->Start(s_root->path(), true, s_root->path()))
            << s_nginx->ErrorText().toStdString();
    }
    // The server goes first so it no longer serves from the folder when the folder is removed.
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        s_root.reset();
    }
    // Prepends "download" to the arguments, waits at most 60000 ms, and returns the program's exit
    // code, with its output in out when asked.
    static int Cli(const QStringList &args, QByteArray *out = nullptr)
    {
        return rc::test::RunProgram(rc::test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"),
            QStringList { QStringLiteral("download") } + args, out, 60000);
    }
    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<rc::test::NginxServer> s_nginx;
    static QByteArray s_body;
    // Built afresh with each test's fixture, so every test starts from an empty output folder that
    // is removed afterwards.
    QTemporaryDir m_out;
};
std::unique_ptr<QTemporaryDir> CliDownloadTest::s_root;
std::unique_ptr<rc::test::NginxServer> CliDownloadTest::s_nginx;
QByteArray CliDownloadTest::s_body;

TEST_F(CliDownloadTest, SavesHttpAndRtmpFiles)
{
    const QString httpTarget = m_out.filePath(QStringLiteral("a.mp4"));
    QByteArray out;
    EXPECT_EQ(Cli({ s_nginx->HttpUrl(QStringLiteral("/chunked/a.mp4")), httpTarget }, &out), 0)
        << out.toStdString();
    EXPECT_TRUE(ReadFile(httpTarget) == s_body);

    const QString rtmpTarget = m_out.filePath(QStringLiteral("s.flv"));
    // The URL names only the app "vod"; the stream comes from --play-path, a file in the served
    // folder.
    EXPECT_EQ(Cli({ QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(s_nginx->RtmpPort()), rtmpTarget,
                      QStringLiteral("--play-path"), QStringLiteral("s.flv") },
                  &out),
        0)
        << out.toStdString();
    EXPECT_TRUE(ReadFile(rtmpTarget) == ReadFile(s_root->filePath(QStringLiteral("s.flv"))));
}

TEST_F(CliDownloadTest, FailuresExitNonZero)
{
    // Code 1 rows: an HTTP 404, an RTMP stream that does not exist, a port with nothing listening,
    // and a target folder that does not exist. Code 2 rows: no target at all, and an unknown
    // option.
    const struct
    {
        QStringList args;
        int code;
    } rows[] = {
        { { s_nginx->HttpUrl(QStringLiteral("/none.mp4")),
              m_out.filePath(QStringLiteral("n.mp4")) },
            1 },
        { { QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(s_nginx->RtmpPort()),
              m_out.filePath(QStringLiteral("n.flv")), QStringLiteral("--play-path"),
              QStringLiteral("none.flv") },
            1 },
        { { QStringLiteral("http://127.0.0.1:%1/x").arg(rc::test::FreeLoopbackPort()),
              m_out.filePath(QStringLiteral("r.mp4")) },
            1 },
        { { s_nginx->HttpUrl(QStringLiteral("/a.mp4")),
              m_out.filePath(QStringLiteral("no/folder/a.mp4")) },
            1 },
        { { s_nginx->HttpUrl(QStringLiteral("/a.mp4")) }, 2 },
        { { s_nginx->HttpUrl(QStringLiteral("/a.mp4")), m_out.filePath(QStringLiteral("u.mp4")),
              QStringLiteral("--bogus") },
            2 },
    };
    for (const auto &row : rows) {
        QByteArray out;
        EXPECT_EQ(Cli(row.args, &out), row.code)
            << row.args.join(QLatin1Char(' ')).toStdString() << "\n"
            << out.toStdString();
        // Only runtime failures must print "error: "; the text of a usage error is not checked.
        if (row.code == 1) {
            EXPECT_TRUE(out.contains("error: ")) << out.toStdString();
        }
    }
    // The failed 404 download leaves no part file beside its target.
    EXPECT_FALSE(QFileInfo::exists(m_out.filePath(QStringLiteral("n.mp4.part"))));
}

// --convert runs the program's own download job with its conversion: the download, then
// the profile's converter, and the converted file's path on standard output.
TEST_F(CliDownloadTest, ConvertAfterDownloadGivesAValidMp3)
{
    // The profile is named exactly as the program lists it, filter pattern included.
    const QString mp3 = QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)");
    const QString target = m_out.filePath(QStringLiteral("tone.flv"));
    QByteArray out;
    ASSERT_EQ(Cli({ s_nginx->HttpUrl(QStringLiteral("/tone.flv")), target,
                      QStringLiteral("--convert"), mp3 },
                  &out),
        0)
        << out.toStdString();
    // The converted path is taken from the last line of trimmed output, so any earlier lines do
    // not matter.
    const QString converted = QString::fromLocal8Bit(out.trimmed().split('\n').last());
    EXPECT_TRUE(converted.startsWith(m_out.path() + QLatin1Char('/'))) << converted.toStdString();
    EXPECT_TRUE(converted.endsWith(QStringLiteral(".mp3"))) << converted.toStdString();
    QString format;
    EXPECT_NEAR(rc::test::ProbeDurationSeconds(converted, &format), 2.0, 0.3);
    EXPECT_EQ(format, QStringLiteral("mp3"));
    // The download stays beside it (the command line never deletes the original).
    EXPECT_TRUE(ReadFile(target) == ReadFile(s_root->filePath(QStringLiteral("tone.flv"))));

    // A profile the program does not know is wrong usage; a failed download fails.
    EXPECT_EQ(Cli({ s_nginx->HttpUrl(QStringLiteral("/tone.flv")),
                      m_out.filePath(QStringLiteral("x.flv")), QStringLiteral("--convert"),
                      QStringLiteral("No Such Profile") },
                  &out),
        2);
    // out is reused, so the 404 text checked below comes from this last run only.
    EXPECT_EQ(Cli({ s_nginx->HttpUrl(QStringLiteral("/none.flv")),
                      m_out.filePath(QStringLiteral("y.flv")), QStringLiteral("--convert"), mp3 },
                  &out),
        1);
    EXPECT_TRUE(out.contains("error: HTTP 404")) << out.toStdString();
}

} // namespace

namespace {
// An interrupted HTTP download keeps its part and control file, and takes away the empty
// name it reserved; the same command then finishes it.
TEST_F(CliDownloadTest, InterruptKeepsThePartForTheSameCommand)
{
    // The server holds the body after its first quarter: the interrupt always meets the
    // download under way, and the same command then gets the rest.
    rc::test::HoldingServer server;
    // Only the first quarter (1048581 / 4 = 262145 bytes) goes out; the rest waits for ReleaseAll.
    server.Serve(QStringLiteral("/held.mp4"), s_body);
    server.Release(s_body.size() / 4);
    const QString target = m_out.filePath(QStringLiteral("held.mp4"));
    // This command is started directly rather than through Cli, so "download" is part of args
    // here.
    const QStringList args
        = { QStringLiteral("download"), server.Url(QStringLiteral("/held.mp4")), target };
    const QString program = rc::test::BuiltProgramDir() + QStringLiteral("reelcatch-cli");
    QProcess cli;
    cli.start(program, args);
    ASSERT_TRUE(cli.waitForStarted());
    // The part file having bytes shows the transfer is under way before the interrupt is sent.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo(target + QStringLiteral(".part")).size() > 0; }, 20000));
    cli.terminate(); // SIGTERM to our own child, by its process id
    ASSERT_TRUE(QTest::qWaitFor([&] { return cli.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 130 shows the program handled SIGTERM itself rather than being
    // killed by it.
    EXPECT_EQ(cli.exitCode(), 130);
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".part")));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".part.state")));
    EXPECT_FALSE(QFileInfo::exists(target)) << "the reserved empty name goes";

    // The same arguments are run again once the whole body may flow; the result must equal the
    // full body with both part and control files gone.
    server.ReleaseAll();
    QByteArray out;
    EXPECT_EQ(rc::test::RunProgramServed(program, args, &out), 0) << out.toStdString();
    EXPECT_TRUE(ReadFile(target) == s_body);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part.state")));
}
} // namespace

namespace {
// A copied reelcatch-cli whose program folder holds an RTMP tool that cannot be executed.
TEST_F(CliDownloadTest, RtmpToolThatCannotBeExecutedFailsAtOnce)
{
    // The copy's program folder is m_out, so the rtmp.dll written beside it is the RTMP tool this
    // run sees.
    const QString cli = m_out.filePath(QStringLiteral("reelcatch-cli"));
    ASSERT_TRUE(QFile::copy(rc::test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"), cli));
    QFile tool(m_out.filePath(QStringLiteral("rtmp.dll")));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    // A script naming an interpreter that does not exist, so starting it fails even though it is
    // executable.
    tool.write("#!/no/such/interpreter\n");
    tool.close();
    // Owner execute permission is set so the failure comes from running the tool, not from a
    // missing permission.
    ASSERT_TRUE(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString target = m_out.filePath(QStringLiteral("old.flv"));
    // The existing target must come through the failed run unchanged.
    ASSERT_TRUE(rc::test::WriteFile(target, "old content"));

    QByteArray out;
    // A hang shows as -1 (not ended within the limit), never as a pass.
    EXPECT_EQ(rc::test::RunProgram(cli,
                  { QStringLiteral("download"),
                      QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(s_nginx->RtmpPort()), target,
                      QStringLiteral("--play-path"), QStringLiteral("s.flv") },
                  &out, 30000),
        1)
        << out.toStdString();
    EXPECT_TRUE(out.contains("error: ")) << out.toStdString();
    EXPECT_EQ(ReadFile(target), QByteArray("old content"));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
}
} // namespace

namespace {
TEST_F(CliDownloadTest, InterruptedRtmpDownloadKeepsTheOldFile)
{
    // A live stream never completes: the interrupt meets a flowing download however fast
    // the transfer is.
    rc::test::LiveRtmpStream stream(s_nginx->RtmpPort(), QStringLiteral("interrupted"));
    const QString target = m_out.filePath(QStringLiteral("live.flv"));
    // 30000 random bytes stand in the target before the run and must be there unchanged after the
    // interrupt.
    const QByteArray old = rc::test::RandomBytes(30000, 8);
    ASSERT_TRUE(rc::test::WriteFile(target, old));
    QProcess cli;
    // Merged channels let readAll show everything the program printed when a check fails.
    cli.setProcessChannelMode(QProcess::MergedChannels);
    cli.start(rc::test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"),
        { QStringLiteral("download"), stream.Url(), target, QStringLiteral("--play-path"),
            QStringLiteral("interrupted") });
    ASSERT_TRUE(cli.waitForStarted());
    const QString part = target + QStringLiteral(".part");
    // Also stopping when the program has ended lets the test fail at once instead of waiting out
    // the full 60 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo(part).size() > 0 || cli.state() == QProcess::NotRunning; }, 60000))
        << stream.State();
    ASSERT_EQ(cli.state(), QProcess::Running)
        << "ended while the stream was live: " << cli.readAll().toStdString();
    cli.terminate(); // SIGTERM to our own child, by its process id
    ASSERT_TRUE(cli.waitForFinished(20000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 130) << cli.readAll().toStdString();
    // Unlike the interrupted HTTP download, an interrupted RTMP run keeps no part file.
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_TRUE(ReadFile(target) == old);
}
} // namespace
