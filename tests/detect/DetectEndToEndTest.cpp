// The whole road on loopback: a real nginx serves a video over HTTP and a stream over RTMP
// on 127.0.0.1:1935 (the port RTMP detection watches), the capture agent listens on "lo"
// while curl and rtmpdump fetch them, and `reelcatch-cli detect` prints the offers. Only
// this user's own outgoing connections are offered live: not those of another user, nor
// requests that reach this user's server from elsewhere. The same capture, saved by
// dumpcap, gives the offers of every connection it holds through --replay (a saved
// capture has no owners), and a lone forged segment is never offered.
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rc {
namespace {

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

// The offers of this test's own servers: other programs of this user may fetch media on
// loopback at the same time.
QStringList OwnOffers(const QByteArray &out, quint16 httpPort)
{
    QStringList own;
    for (const QString &line : SortedLines(out)) {
        if (line.startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(httpPort))
            || line.startsWith(QStringLiteral("rtmp://127.0.0.1/live/stream\t")))
            own << line;
    }
    return own;
}

TEST(DetectEndToEnd, LiveCaptureAndReplayOfferHttpFileAndRtmpStream)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "live capture on lo needs root or the capture capabilities";
    if (!test::LoopbackPortFree(1935))
        GTEST_SKIP() << "127.0.0.1:1935 is taken; RTMP detection needs that port";

    QTemporaryDir media, work;
    // Files above the 8-second threshold (477,864 bytes), each of its own size (the offer
    // step drops a size it has just offered).
    const struct
    {
        const char *name;
        int size;
    } files[] = { { "video.flv", 654321 }, { "early.flv", 754321 }, { "other-user.flv", 854321 },
        { "incoming.flv", 954321 } };
    for (const auto &file : files) {
        QFile video(media.filePath(QLatin1String(file.name)));
        ASSERT_TRUE(video.open(QIODevice::WriteOnly));
        video.write(QByteArray(file.size, 'v'));
    }
    // RTMP at 1935, the port RTMP detection watches.
    test::NginxServer server;
    server.SetRtmpPort(1935);
    ASSERT_TRUE(server.Start(media.path(), true)) << server.ErrorText().toStdString();
    auto fileUrl = [&server](const char *name) {
        return QStringLiteral("http://127.0.0.1:%1/").arg(server.HttpPort()) + QLatin1String(name);
    };
    const QString videoUrl = fileUrl("video.flv");
    QStringList expected { videoUrl + QStringLiteral("\t\tFile Size:0.62MB"),
        fileUrl("early.flv") + QStringLiteral("\t\tFile Size:0.72MB"),
        QStringLiteral("rtmp://127.0.0.1/live/stream\tstream\tFile Size:unknown") };
    expected.sort();

    // The capture the replay will read, saved independently of our agent.
    const QString saved = work.filePath(QStringLiteral("lo.pcapng"));
    QProcess dumpcap;
    dumpcap.start(QStringLiteral("dumpcap"),
        { QStringLiteral("-q"), QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-f"),
            QStringLiteral("tcp port %1 or tcp port 1935").arg(server.HttpPort()),
            QStringLiteral("-w"), saved });
    // dumpcap creates its file once its capture is open and filtered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(saved); }, 30000));
    // A connection this user opens before the capture begins, and uses after. It stays open
    // until the test has seen the offers (the file `release`), so that the agent always
    // finds its socket.
    const QString go = work.filePath(QStringLiteral("go"));
    const QString release = work.filePath(QStringLiteral("release"));
    QProcess early;
    early.start(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import os, socket, sys, time\n"
                           "s = socket.create_connection(('127.0.0.1', %1))\n"
                           "print('connected', flush=True)\n"
                           "while not os.path.exists(sys.argv[1]): time.sleep(0.05)\n"
                           "s.sendall(b'GET /early.flv HTTP/1.1\\r\\nHost: 127.0.0.1:%1\\r\\n"
                           "Connection: close\\r\\n\\r\\n')\n"
                           "while not os.path.exists(sys.argv[2]): time.sleep(0.05)\n"
                           "while s.recv(65536): pass\n")
                .arg(server.HttpPort()),
            go, release });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return early.readAllStandardOutput().contains("connected"); }, 10000));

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

    // This user's clients stay open until the offers are in, so that the agent always finds
    // their sockets: curl reads slower than the test may run, and the RTMP stream is live,
    // published in real time by another user (whose connection is never offered).
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("--limit-rate"), QStringLiteral("1k"),
            QStringLiteral("-o"), work.filePath(QStringLiteral("got.flv")), videoUrl });
    QFile goFile(go);
    ASSERT_TRUE(goFile.open(QIODevice::WriteOnly));
    goFile.close();
    const QStringList asNobody { QStringLiteral("--reuid=nobody"),
        QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"), QStringLiteral("--"),
        QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("--limit-rate"),
        QStringLiteral("400k"), QStringLiteral("-o"), QStringLiteral("/dev/null") };
    // Another user's client.
    QByteArray nobodyOut;
    EXPECT_EQ(test::RunProgram(QStringLiteral("setpriv"),
                  asNobody + QStringList { fileUrl("other-user.flv") }, &nobodyOut),
        0)
        << nobodyOut.toStdString();
    // A request that reaches this user's server from another address is incoming: its
    // sender is not this user's socket, though the server's socket is.
    EXPECT_EQ(test::RunProgram(QStringLiteral("setpriv"),
                  asNobody
                      + QStringList { QStringLiteral("--interface"), QStringLiteral("127.0.0.2"),
                          fileUrl("incoming.flv") },
                  &nobodyOut),
        0)
        << nobodyOut.toStdString();
    QProcess publisher;
    publisher.setProcessChannelMode(QProcess::MergedChannels);
    publisher.start(QStringLiteral("setpriv"),
        asNobody.mid(0, 4)
            + QStringList { QStringLiteral("ffmpeg"), QStringLiteral("-v"), QStringLiteral("error"),
                QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                QStringLiteral("-i"), QStringLiteral("testsrc=size=160x120:rate=10"),
                QStringLiteral("-c:v"), QStringLiteral("flv1"), QStringLiteral("-f"),
                QStringLiteral("flv"), QStringLiteral("rtmp://127.0.0.1:1935/live/stream") });
    QProcess rtmpdump;
    rtmpdump.start(QStringLiteral("rtmpdump"),
        { QStringLiteral("-q"), QStringLiteral("-r"),
            QStringLiteral("rtmp://127.0.0.1/live/stream"), QStringLiteral("-o"),
            work.filePath(QStringLiteral("got-stream.flv")) });
    QByteArray out;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            out += cli.readAllStandardOutput();
            return OwnOffers(out, server.HttpPort()).size() >= expected.size();
        },
        60000))
        << "publisher: " << publisher.readAll().toStdString();
    QFile releaseFile(release);
    ASSERT_TRUE(releaseFile.open(QIODevice::WriteOnly));
    releaseFile.close();
    for (QProcess *client : { &curl, &rtmpdump, &publisher })
        client->terminate(); // SIGTERM to our own children, by their process ids
    for (QProcess *client : { &curl, &rtmpdump, &publisher })
        client->waitForFinished(10000);
    ASSERT_TRUE(early.waitForFinished(20000));
    out += cli.readAllStandardOutput();
    cli.terminate();
    ASSERT_TRUE(cli.waitForFinished(10000));
    out += cli.readAllStandardOutput();
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    EXPECT_EQ(OwnOffers(out, server.HttpPort()).join(QLatin1Char('\n')).toStdString(),
        expected.join(QLatin1Char('\n')).toStdString());

    // dumpcap may lag behind the wire on a busy machine, and what it has not written when it
    // ends is lost: it ends once the file holds the last request, rtmpdump's play command.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(saved);
            return file.open(QIODevice::ReadOnly)
                && file.readAll().contains(QByteArray("\x02\x00\x04play", 7));
        },
        60000));
    dumpcap.terminate();
    ASSERT_TRUE(dumpcap.waitForFinished(10000));

    // A saved capture has no owners: every connection whose SYN it holds counts. (Without
    // probes: five answers arriving at once would cross in the size probes' rotation.)
    QByteArray unprobed;
    ASSERT_EQ(test::RunProgram(Cli(),
                  { QStringLiteral("detect"), QStringLiteral("--replay"), saved,
                      QStringLiteral("--no-probe") },
                  &unprobed),
        0)
        << unprobed.toStdString();
    QStringList replayExpected;
    for (const auto &file : files)
        replayExpected << fileUrl(file.name) + QStringLiteral("\t\t");
    replayExpected << QStringLiteral("rtmp://127.0.0.1/live/stream\tstream\t");
    replayExpected.sort();
    // The capture also holds the live run's probes of the same files, which may offer a
    // file again: what matters is which files are offered.
    QStringList replayed = OwnOffers(unprobed, server.HttpPort());
    replayed.removeDuplicates();
    EXPECT_EQ(replayed.join(QLatin1Char('\n')).toStdString(),
        replayExpected.join(QLatin1Char('\n')).toStdString());
}

// A saved capture (raw IPv4, pcap format) written here byte by byte.
class CaptureFile
{
public:
    CaptureFile()
    {
        // Magic, version 2.4, zone, accuracy, snap length, link type 101 (raw IP).
        const quint32 head[] = { 0xa1b2c3d4u, 0x00040002u, 0, 0, 65535, 101 };
        m_bytes.append(reinterpret_cast<const char *>(head), sizeof head);
    }
    // One IPv4 TCP segment a.b.c.d:sport -> w.x.y.z:dport; flags as in the TCP header.
    void Add(const char *source, quint16 sport, const char *destination, quint16 dport,
        quint8 flags, const QByteArray &payload = {})
    {
        QByteArray ip(40, '\0');
        const int total = 40 + int(payload.size());
        ip[0] = char(0x45);
        ip[2] = char(total >> 8);
        ip[3] = char(total & 0xFF);
        ip[8] = 64;
        ip[9] = 6;
        const QStringList src = QString::fromLatin1(source).split(QLatin1Char('.'));
        const QStringList dst = QString::fromLatin1(destination).split(QLatin1Char('.'));
        for (int i = 0; i < 4; ++i) {
            ip[12 + i] = char(src[i].toInt());
            ip[16 + i] = char(dst[i].toInt());
        }
        ip[20] = char(sport >> 8);
        ip[21] = char(sport & 0xFF);
        ip[22] = char(dport >> 8);
        ip[23] = char(dport & 0xFF);
        ip[32] = char(0x50);
        ip[33] = char(flags);
        ip += payload;
        const quint32 record[]
            = { quint32(++m_seconds), 0, quint32(ip.size()), quint32(ip.size()) };
        m_bytes.append(reinterpret_cast<const char *>(record), sizeof record);
        m_bytes += ip;
    }
    bool Save(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(m_bytes) == m_bytes.size();
    }

private:
    QByteArray m_bytes;
    quint32 m_seconds = 1700000000;
};

// A forged segment with no connection behind it is never acted on; a normal connection
// next to it is. Control characters of a captured URL never reach the terminal raw.
TEST(DetectEndToEnd, ReplayOffersOnlyConnectionsThatOpenedAndEscapesControlCharacters)
{
    QTemporaryDir work;
    const char *client = "10.0.0.1", *server = "10.0.0.2", *forger = "10.0.0.66";
    CaptureFile capture;
    capture.Add(client, 40000, server, 80, 0x02);
    capture.Add(server, 80, client, 40000, 0x12);
    capture.Add(client, 40000, server, 80, 0x10);
    capture.Add(forger, 40001, server, 80, 0x18,
        "GET /forged.flv HTTP/1.1\r\nHost: victim.test:8080\r\n\r\n");
    capture.Add(
        client, 40000, server, 80, 0x18, "GET /normal.flv HTTP/1.1\r\nHost: media.test\r\n\r\n");
    capture.Add(client, 40000, server, 80, 0x18,
        "GET /esc\x1b]0;owned\x07\x1b[31m.flv HTTP/1.1\r\nHost: media.test\r\n\r\n");
    const QString saved = work.filePath(QStringLiteral("saved.pcap"));
    ASSERT_TRUE(capture.Save(saved));

    QByteArray out;
    ASSERT_EQ(test::RunProgram(Cli(),
                  { QStringLiteral("detect"), QStringLiteral("--replay"), saved,
                      QStringLiteral("--no-probe") },
                  &out),
        0)
        << out.toStdString();
    const QStringList offers = SortedLines(out).filter(QRegularExpression(QStringLiteral("^http")));
    EXPECT_EQ(offers,
        QStringList({ QStringLiteral("http://media.test/esc%1B]0;owned%07%1B[31m.flv\t\t"),
            QStringLiteral("http://media.test/normal.flv\t\t") }))
        << out.toStdString();
    EXPECT_FALSE(out.contains('\x1b'));
    EXPECT_FALSE(out.contains("forged.flv"));
}

// A user outside the capture group cannot run the agent: nothing is captured, and the
// program says why. The program folder is a copy installed as the setup installs it.
TEST(DetectEndToEnd, OutsideTheCaptureGroupNothingIsCapturedAndTheProgramSaysWhy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to install the agent for its group and to run as nobody";
    const group *capture = getgrnam("reelcatch");
    if (!capture)
        GTEST_SKIP() << "the group reelcatch does not exist (scripts/setup --grant creates it)";
    QTemporaryDir folder;
    ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QString agent = folder.filePath(QStringLiteral("Core.dll"));
    const QString cli = folder.filePath(QStringLiteral("reelcatch-cli"));
    ASSERT_TRUE(QFile::copy(test::BuiltProgramDir() + QStringLiteral("Core.dll"), agent));
    ASSERT_TRUE(QFile::copy(Cli(), cli));
    ASSERT_EQ(chown(QFile::encodeName(agent).constData(), 0, capture->gr_gid), 0);
    ASSERT_EQ(chmod(QFile::encodeName(agent).constData(), 0750), 0);
    ASSERT_EQ(chmod(QFile::encodeName(cli).constData(), 0755), 0);
    test::RunProgram(
        QStringLiteral("setcap"), { QStringLiteral("cap_net_raw,cap_net_admin+ep"), agent });

    const QStringList asNobody { QStringLiteral("--reuid=nobody"),
        QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"), QStringLiteral("--") };
    // The agent itself: the system refuses to run it.
    // (Through a shell: setpriv itself may still hold root's capabilities at its exec.)
    QByteArray direct;
    EXPECT_NE(test::RunProgram(QStringLiteral("setpriv"),
                  asNobody
                      + QStringList { QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("exec \"$0\" --socket /tmp/none"), agent },
                  &direct),
        0);
    EXPECT_TRUE(direct.contains("Permission denied")) << direct.toStdString();

    // The program: capture does not start, and the reason names the group.
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    run.setProcessEnvironment(environment);
    run.start(QStringLiteral("setpriv"),
        asNobody
            + QStringList { cli, QStringLiteral("detect"), QStringLiteral("--interface"),
                QStringLiteral("lo") });
    ASSERT_TRUE(run.waitForFinished(20000));
    const QByteArray errors = run.readAllStandardError();
    EXPECT_EQ(run.exitCode(), 1) << errors.toStdString();
    EXPECT_TRUE(run.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(errors.contains("Capture needs membership in the group reelcatch"))
        << errors.toStdString();
    EXPECT_FALSE(errors.contains("capturing on")) << errors.toStdString();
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
