#include "download/DownloadTestSupport.h"
#include "support/TestServers.h"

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
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        s_body = rc::test::RandomBytes(1024 * 1024 + 5, 3);
        ASSERT_TRUE(rc::test::WriteFile(s_root->filePath(QStringLiteral("a.mp4")), s_body));
        QByteArray log;
        ASSERT_EQ(rc::test::MakeFlv(s_root->filePath(QStringLiteral("s.flv")),
                      { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=duration=2:size=160x120:rate=25"),
                          QStringLiteral("-c:v"), QStringLiteral("flv") },
                      &log),
            0)
            << log.toStdString();
        // Long enough to be interrupted while the server plays it.
        ASSERT_EQ(rc::test::MakeFlv(s_root->filePath(QStringLiteral("long.flv")),
                      { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=duration=30:size=160x120:rate=25"),
                          QStringLiteral("-c:v"), QStringLiteral("flv") },
                      &log),
            0)
            << log.toStdString();
        s_nginx = std::make_unique<rc::test::NginxServer>();
        const QString slow = QStringLiteral("  location /slow/ { alias %1/; limit_rate 200k; }\n")
                                 .arg(s_root->path());
        ASSERT_TRUE(s_nginx->Start(s_root->path(), true, s_root->path(), slow))
            << s_nginx->ErrorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        s_root.reset();
    }
    static int Cli(const QStringList &args, QByteArray *out = nullptr)
    {
        return rc::test::RunProgram(rc::test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"),
            QStringList { QStringLiteral("download") } + args, out, 60000);
    }
    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<rc::test::NginxServer> s_nginx;
    static QByteArray s_body;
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
    EXPECT_EQ(Cli({ QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(s_nginx->RtmpPort()), rtmpTarget,
                      QStringLiteral("--play-path"), QStringLiteral("s.flv") },
                  &out),
        0)
        << out.toStdString();
    EXPECT_TRUE(ReadFile(rtmpTarget) == ReadFile(s_root->filePath(QStringLiteral("s.flv"))));
}

TEST_F(CliDownloadTest, FailuresExitNonZero)
{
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
        if (row.code == 1) {
            EXPECT_TRUE(out.contains("error: ")) << out.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(m_out.filePath(QStringLiteral("n.mp4.part"))));
}

} // namespace

namespace {
// An interrupted HTTP download keeps its part and control file, and takes away the empty
// name it reserved; the same command then finishes it.
TEST_F(CliDownloadTest, InterruptKeepsThePartForTheSameCommand)
{
    const QString target = m_out.filePath(QStringLiteral("slow.mp4"));
    const QStringList args
        = { QStringLiteral("download"), s_nginx->HttpUrl(QStringLiteral("/slow/a.mp4")), target };
    QProcess cli;
    cli.start(rc::test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"), args);
    ASSERT_TRUE(cli.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo(target + QStringLiteral(".part")).size() > 0; }, 20000));
    cli.terminate(); // SIGTERM to our own child, by its process id
    ASSERT_TRUE(cli.waitForFinished(20000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 130);
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".part")));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".part.state")));
    EXPECT_FALSE(QFileInfo::exists(target)) << "the reserved empty name goes";

    QByteArray out;
    EXPECT_EQ(rc::test::RunProgram(
                  rc::test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"), args, &out, 60000),
        0)
        << out.toStdString();
    EXPECT_TRUE(ReadFile(target) == s_body);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part.state")));
}
} // namespace

namespace {
// A copied reelcatch-cli whose program folder holds an RTMP tool that cannot be executed.
TEST_F(CliDownloadTest, RtmpToolThatCannotBeExecutedFailsAtOnce)
{
    const QString cli = m_out.filePath(QStringLiteral("reelcatch-cli"));
    ASSERT_TRUE(QFile::copy(rc::test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"), cli));
    QFile tool(m_out.filePath(QStringLiteral("rtmp.dll")));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/no/such/interpreter\n");
    tool.close();
    ASSERT_TRUE(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString target = m_out.filePath(QStringLiteral("old.flv"));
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
    const QString target = m_out.filePath(QStringLiteral("long.flv"));
    const QByteArray old = rc::test::RandomBytes(30000, 8);
    ASSERT_TRUE(rc::test::WriteFile(target, old));
    QProcess cli;
    cli.setProcessChannelMode(QProcess::MergedChannels);
    cli.start(rc::test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"),
        { QStringLiteral("download"),
            QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(s_nginx->RtmpPort()), target,
            QStringLiteral("--play-path"), QStringLiteral("long.flv") });
    ASSERT_TRUE(cli.waitForStarted());
    // The tool opens its output before it connects; once the stream flows the file grows.
    // Either way the interrupt must take the partial file away and keep the old one.
    const QFileInfo part(target + QStringLiteral(".part"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo::exists(part.filePath()) || cli.state() == QProcess::NotRunning; },
        20000));
    ASSERT_EQ(cli.state(), QProcess::Running)
        << "ended before the download began: " << cli.readAll().toStdString();
    [[maybe_unused]] const bool flowing
        = QTest::qWaitFor([&] { return QFileInfo(part.filePath()).size() > 0; }, 5000);
    cli.terminate(); // SIGTERM to our own child, by its process id
    ASSERT_TRUE(cli.waitForFinished(20000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 130);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
    EXPECT_TRUE(ReadFile(target) == old);
}
} // namespace
