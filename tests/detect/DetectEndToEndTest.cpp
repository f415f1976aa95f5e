// The whole road on loopback: a real nginx serves a video over HTTP and a stream over RTMP
// on 127.0.0.1:1935 (the port RTMP detection watches), the capture agent listens on "lo"
// while curl and rtmpdump fetch them, and `reelcatch-cli detect` prints the offers. The
// same capture, saved by dumpcap, gives the same offers through --replay.
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace rc {
namespace {

// nginx with HTTP at a free port and RTMP at 1935, in the foreground, ended by its pid.
class MediaServer
{
public:
    ~MediaServer()
    {
        if (m_nginx.state() != QProcess::NotRunning) {
            m_nginx.terminate();
            if (!m_nginx.waitForFinished(5000))
                m_nginx.kill();
            m_nginx.waitForFinished(2000);
        }
    }

    bool Start(const QString &root, QString *error)
    {
        m_httpPort = test::FreeLoopbackPort();
        QDir(m_prefix.path()).mkpath(QStringLiteral("logs"));
        const QString conf = QStringLiteral(
            "daemon off;\nmaster_process off;\nerror_log %1/logs/error.log;\npid %1/nginx.pid;\n"
            "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
            "events { worker_connections 64; }\n"
            "http {\n include /etc/nginx/mime.types;\n access_log off;\n client_body_temp_path "
            "%1/tmp;\n"
            " proxy_temp_path %1/tmp;\n fastcgi_temp_path %1/tmp;\n uwsgi_temp_path %1/tmp;\n "
            "scgi_temp_path %1/tmp;\n"
            " server { listen 127.0.0.1:%2; root %3; }\n}\n"
            "rtmp { server { listen 127.0.0.1:1935; application vod { play %3; } } }\n")
                                 .arg(m_prefix.path())
                                 .arg(m_httpPort)
                                 .arg(root);
        QFile file(m_prefix.filePath(QStringLiteral("nginx.conf")));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(conf.toUtf8());
        file.close();
        m_nginx.setProcessChannelMode(QProcess::MergedChannels);
        m_nginx.start(QStringLiteral("/usr/sbin/nginx"),
            { QStringLiteral("-p"), m_prefix.path(), QStringLiteral("-c"), file.fileName() });
        const bool up
            = QTest::qWaitFor([&] { return Answers(m_httpPort) && Answers(1935); }, 10000);
        if (!up)
            *error = QString::fromLocal8Bit(m_nginx.readAll());
        return up;
    }
    quint16 HttpPort() const { return m_httpPort; }

    static bool Answers(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket.waitForConnected(200);
    }

private:
    QTemporaryDir m_prefix;
    QProcess m_nginx;
    quint16 m_httpPort = 0;
};

bool Port1935Free()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 1935);
}

QString Cli()
{
    return test::BuiltProgramDir() + QStringLiteral("reelcatch-cli");
}

QStringList SortedLines(const QByteArray &out)
{
    QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

TEST(DetectEndToEnd, LiveCaptureAndReplayOfferHttpFileAndRtmpStream)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "live capture on lo needs root or the capture capabilities";
    if (!Port1935Free())
        GTEST_SKIP() << "127.0.0.1:1935 is taken; RTMP detection needs that port";

    QTemporaryDir media, work;
    // A file above the 8-second threshold (477,864 bytes) and a short FLV stream.
    QFile video(media.filePath(QStringLiteral("video.flv")));
    ASSERT_TRUE(video.open(QIODevice::WriteOnly));
    video.write(QByteArray(654321, 'v'));
    video.close();
    ASSERT_EQ(test::RunProgram(QStringLiteral("ffmpeg"),
                  { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=size=160x120:rate=10"), QStringLiteral("-t"),
                      QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("flv1"),
                      media.filePath(QStringLiteral("stream.flv")) }),
        0);
    MediaServer server;
    QString error;
    ASSERT_TRUE(server.Start(media.path(), &error)) << error.toStdString();
    const QString videoUrl = QStringLiteral("http://127.0.0.1:%1/video.flv").arg(server.HttpPort());
    const QStringList expected { videoUrl + QStringLiteral("\t\tFile Size:0.62MB"),
        QStringLiteral("rtmp://127.0.0.1/vod/stream\tstream\tFile Size:unknown") };

    // The capture the replay will read, saved independently of our agent.
    const QString saved = work.filePath(QStringLiteral("lo.pcapng"));
    QProcess dumpcap;
    dumpcap.start(QStringLiteral("dumpcap"),
        { QStringLiteral("-q"), QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-f"),
            QStringLiteral("tcp"), QStringLiteral("-w"), saved });
    QProcess cli;
    cli.start(
        Cli(), { QStringLiteral("detect"), QStringLiteral("--interface"), QStringLiteral("lo") });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return cli.readAllStandardError().contains("capturing on lo")
                || cli.state() == QProcess::NotRunning;
        },
        10000));
    ASSERT_EQ(cli.state(), QProcess::Running);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(saved); }, 10000));
    QTest::qWait(500);

    ASSERT_EQ(test::RunProgram(QStringLiteral("curl"),
                  { QStringLiteral("-s"), QStringLiteral("-o"),
                      work.filePath(QStringLiteral("got.flv")), videoUrl }),
        0);
    test::RunProgram(QStringLiteral("rtmpdump"),
        { QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("rtmp://127.0.0.1/vod/stream"),
            QStringLiteral("-o"), work.filePath(QStringLiteral("got-stream.flv")) });
    QByteArray out;
    [[maybe_unused]] const bool bothOffered = QTest::qWaitFor(
        [&] {
            out += cli.readAllStandardOutput();
            return SortedLines(out).size() >= 2;
        },
        15000);
    QTest::qWait(300);
    out += cli.readAllStandardOutput();
    cli.terminate();
    ASSERT_TRUE(cli.waitForFinished(10000));
    out += cli.readAllStandardOutput();
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    EXPECT_EQ(SortedLines(out), expected);

    dumpcap.terminate();
    ASSERT_TRUE(dumpcap.waitForFinished(10000));

    QByteArray replayed;
    ASSERT_EQ(test::RunProgram(Cli(),
                  { QStringLiteral("detect"), QStringLiteral("--replay"), saved }, &replayed),
        0)
        << replayed.toStdString();
    QStringList replayLines;
    for (const QString &line : SortedLines(replayed)) {
        if (!line.startsWith(QStringLiteral("reelcatch-cli:")))
            replayLines << line;
    }
    EXPECT_EQ(replayLines, expected);

    QByteArray unprobed;
    ASSERT_EQ(test::RunProgram(Cli(),
                  { QStringLiteral("detect"), QStringLiteral("--replay"), saved,
                      QStringLiteral("--no-probe") },
                  &unprobed),
        0);
    const QStringList unprobedLines
        = SortedLines(unprobed).filter(QRegularExpression(QStringLiteral("^[hr]")));
    EXPECT_TRUE(unprobedLines.contains(videoUrl + QStringLiteral("\t\t")))
        << unprobed.toStdString();
    EXPECT_TRUE(unprobedLines.contains(QStringLiteral("rtmp://127.0.0.1/vod/stream\tstream\t")))
        << unprobed.toStdString();
}

TEST(DetectEndToEnd, CliFailsClearlyWithoutACapture)
{
    QTemporaryDir work;
    QByteArray out;
    EXPECT_EQ(test::RunProgram(Cli(),
                  { QStringLiteral("detect"), QStringLiteral("--replay"),
                      work.filePath(QStringLiteral("none.pcap")) },
                  &out),
        1);
    EXPECT_TRUE(out.contains("cannot read capture")) << out.toStdString();
    EXPECT_EQ(test::RunProgram(Cli(), { QStringLiteral("detect") }, &out), 2);
}

} // namespace
} // namespace rc
