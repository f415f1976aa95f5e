#include "detect/DetectionEngine.h"
#include "detect/FramedEndpoint.h"
#include "detect/SnifferVC.h"
#include "support/TestServers.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace rc {
namespace {

QByteArray Frame(const QByteArray &text)
{
    const quint32 n = quint32(text.size());
    QByteArray frame;
    frame.append(char(n & 0xFF))
        .append(char((n >> 8) & 0xFF))
        .append(char((n >> 16) & 0xFF))
        .append(char(n >> 24));
    return frame + text;
}

struct CapturingNotifier final : Notifier
{
    std::vector<std::string> texts;
    void ShowMessage(MessageIcon, const std::string &, const std::string &text) override
    {
        texts.push_back(text);
    }
};

QString Fixture(const char *name)
{
    return test::SourceDir() + QStringLiteral("tests/detect/fixtures/") + QLatin1String(name);
}

TEST(FramedEndpoint, OneTextPerFrameWithNulReadAsDot)
{
    QTemporaryDir folder;
    FramedEndpoint endpoint;
    ASSERT_TRUE(endpoint.Listen(folder.path(), QStringLiteral("ep")));
    EXPECT_EQ(QFile::permissions(endpoint.FullPath()) & (QFile::ReadOther | QFile::WriteOther),
        QFile::Permissions());
    QSignalSpy frames(&endpoint, &FramedEndpoint::FrameReceived);
    QLocalSocket peer;
    peer.connectToServer(endpoint.FullPath());
    ASSERT_TRUE(peer.waitForConnected(3000));
    const QByteArray all = Frame(QByteArray("a\0b", 3)) + Frame("") + Frame(QByteArray(70000, 'x'));
    // Written in pieces that cut through lengths and texts.
    for (qsizetype at = 0; at < all.size(); at += 3001) {
        peer.write(all.mid(at, 3001));
        peer.flush();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 3; }, 5000));
    EXPECT_EQ(frames[0][0].toByteArray(), QByteArray("a.b"));
    EXPECT_EQ(frames[1][0].toByteArray(), QByteArray());
    EXPECT_EQ(frames[2][0].toByteArray(), QByteArray(70000, 'x'));
}

TEST(FramedEndpoint, OversizedFrameClosesOnlyThatConnection)
{
    QTemporaryDir folder;
    FramedEndpoint endpoint;
    ASSERT_TRUE(endpoint.Listen(folder.path(), QStringLiteral("ep")));
    QSignalSpy frames(&endpoint, &FramedEndpoint::FrameReceived);
    QSignalSpy refused(&endpoint, &FramedEndpoint::PeerRefused);
    QLocalSocket good, bad;
    good.connectToServer(endpoint.FullPath());
    bad.connectToServer(endpoint.FullPath());
    ASSERT_TRUE(good.waitForConnected(3000) && bad.waitForConnected(3000));
    QByteArray huge = Frame(QByteArray(FramedEndpoint::MaxFrameBytes + 1, 'y'));
    bad.write(huge.left(4096));
    bad.flush();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bad.state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(refused.size(), 1);
    // A frame of exactly the limit is fine, and the other peer goes on.
    good.write(Frame(QByteArray(FramedEndpoint::MaxFrameBytes, 'z')) + Frame("after"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 2; }, 10000));
    EXPECT_EQ(frames[0][0].toByteArray().size(), FramedEndpoint::MaxFrameBytes);
    EXPECT_EQ(frames[1][0].toByteArray(), QByteArray("after"));
    EXPECT_EQ(good.state(), QLocalSocket::ConnectedState);
}

// A peer of another user is refused even when the socket file would let it in; the
// endpoint keeps serving its own user.
TEST(FramedEndpoint, RefusesPeerOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a peer as user nobody";
    QTemporaryDir folder;
    ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QString agent = folder.filePath(QStringLiteral("Core.dll"));
    const QString capture = folder.filePath(QStringLiteral("capture.pcap"));
    ASSERT_TRUE(QFile::copy(test::BuiltProgramDir() + QStringLiteral("Core.dll"), agent));
    ASSERT_TRUE(QFile::copy(Fixture("rtmpdump_play.pcap"), capture));
    chmod(QFile::encodeName(agent).constData(), 0755);
    chmod(QFile::encodeName(capture).constData(), 0644);

    FramedEndpoint endpoint;
    ASSERT_TRUE(endpoint.Listen(folder.path(), QStringLiteral("ep")));
    QSignalSpy frames(&endpoint, &FramedEndpoint::FrameReceived);
    QSignalSpy refused(&endpoint, &FramedEndpoint::PeerRefused);
    const QStringList asNobody { QStringLiteral("--reuid=nobody"),
        QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"), QStringLiteral("--") };

    // The socket file itself keeps other users out.
    QProcess blocked;
    blocked.start(QStringLiteral("setpriv"),
        asNobody
            + QStringList { agent, QStringLiteral("--socket"), endpoint.FullPath(),
                QStringLiteral("--replay"), capture });
    ASSERT_TRUE(blocked.waitForFinished(10000));
    EXPECT_NE(blocked.exitCode(), 0);
    EXPECT_TRUE(blocked.readAllStandardError().contains("cannot connect to endpoint"));

    // With the file opened to everyone, the uid check still refuses the peer.
    ASSERT_EQ(chmod(QFile::encodeName(endpoint.FullPath()).constData(), 0777), 0);
    QProcess stranger;
    stranger.start(QStringLiteral("setpriv"),
        asNobody
            + QStringList { agent, QStringLiteral("--socket"), endpoint.FullPath(),
                QStringLiteral("--replay"), capture });
    ASSERT_TRUE(stranger.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.size() >= 1; }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(frames.size(), 0);
    stranger.waitForFinished(10000);

    QLocalSocket own;
    own.connectToServer(endpoint.FullPath());
    ASSERT_TRUE(own.waitForConnected(3000));
    own.write(Frame("mine"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 1; }, 5000));
    EXPECT_EQ(frames[0][0].toByteArray(), QByteArray("mine"));
}

TEST(SnifferVC, ReplayDeliversEveryTextThenEnds)
{
    QTemporaryDir folder;
    CapturingNotifier notifier;
    SnifferVC sniffer(nullptr, folder.path(), &notifier);
    ASSERT_TRUE(sniffer.EndpointListening());
    sniffer.SetAgentProgram(test::BuiltProgramDir() + QStringLiteral("Core.dll"));
    sniffer.SetReplayFile(Fixture("ffmpeg_play.pcap"));
    QSignalSpy packets(&sniffer, &SnifferVC::OnPacket);
    QSignalSpy ended(&sniffer, &SnifferVC::CaptureEnded);
    sniffer.SetSniffing(true);
    EXPECT_TRUE(sniffer.Sniffing());
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_EQ(ended[0][0].toString(), QString());
    ASSERT_GT(packets.size(), 3);
    bool sawConnect = false, sawPlay = false;
    for (const auto &p : packets) {
        const QByteArray text = p[0].toByteArray();
        EXPECT_TRUE(text.startsWith(" 1935127.0.0.1      socketHandle: 1|"))
            << text.left(40).toStdString();
        EXPECT_FALSE(text.contains('\0'));
        sawConnect = sawConnect || text.contains("connect.?");
        sawPlay = sawPlay || text.contains(".play");
    }
    EXPECT_TRUE(sawConnect && sawPlay);
    EXPECT_TRUE(notifier.texts.empty());
}

TEST(SnifferVC, AgentFailureIsReportedOnceWithItsReason)
{
    QTemporaryDir folder;
    CapturingNotifier notifier;
    SnifferVC sniffer(nullptr, folder.path(), &notifier);
    sniffer.SetAgentProgram(test::BuiltProgramDir() + QStringLiteral("Core.dll"));
    sniffer.SetReplayFile(folder.filePath(QStringLiteral("missing.pcap")));
    QSignalSpy ended(&sniffer, &SnifferVC::CaptureEnded);
    for (int attempt = 0; attempt < 2; ++attempt) {
        sniffer.SetSniffing(false);
        sniffer.SetSniffing(true);
        ASSERT_TRUE(ended.wait(10000));
        EXPECT_TRUE(ended.last()[0].toString().contains(QStringLiteral("cannot read capture")));
    }
    ASSERT_EQ(notifier.texts.size(), 1u);
    EXPECT_NE(notifier.texts[0].find("missing.pcap"), std::string::npos);

    SnifferVC noAgent(nullptr, folder.path() + QStringLiteral("/other"), &notifier);
    QSignalSpy noAgentEnded(&noAgent, &SnifferVC::CaptureEnded);
    noAgent.SetSniffing(true); // the folder does not exist: the endpoint cannot listen
    ASSERT_TRUE(noAgentEnded.wait(5000));
    EXPECT_EQ(notifier.texts.size(), 2u);
}

TEST(SnifferVC, SwitchingOffStopsALiveAgentByItsPid)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "live capture needs root or the capture capabilities";
    QTemporaryDir folder;
    CapturingNotifier notifier;
    SnifferVC sniffer(nullptr, folder.path(), &notifier);
    sniffer.SetAgentProgram(test::BuiltProgramDir() + QStringLiteral("Core.dll"));
    sniffer.SetInterface(QStringLiteral("lo"));
    QSignalSpy started(&sniffer, &SnifferVC::CaptureStarted);
    QSignalSpy ended(&sniffer, &SnifferVC::CaptureEnded);
    sniffer.SetSniffing(true);
    ASSERT_TRUE(started.wait(10000));
    const qint64 pid = sniffer.AgentPid();
    ASSERT_GT(pid, 0);
    // Once capturing, the agent holds no capability at all, even when started by root.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QByteArray fields = status.readAll();
    EXPECT_TRUE(fields.contains("CapPrm:\t0000000000000000")) << fields.toStdString();
    EXPECT_TRUE(fields.contains("CapEff:\t0000000000000000")) << fields.toStdString();
    EXPECT_TRUE(fields.contains("NoNewPrivs:\t1")) << fields.toStdString();
    sniffer.SetSniffing(false);
    ASSERT_TRUE(ended.wait(5000));
    EXPECT_EQ(ended[0][0].toString(), QString());
    EXPECT_NE(kill(pid_t(pid), 0), 0); // gone
    EXPECT_TRUE(notifier.texts.empty());
}

struct RecordingFactory final : detect::JobWindowFactory
{
    std::vector<detect::JobOffer> offers;
    std::int64_t OpenJobWindow(const detect::JobOffer &offer) override
    {
        offers.push_back(offer);
        return qint64(offers.size());
    }
};

struct RecordingProbe final : detect::SizeProbe
{
    std::vector<std::string> urls;
    void GetURLFileSize(const std::string &url, const std::string &) override
    {
        urls.push_back(url);
    }
};

TEST(DetectionEngine, SecondInletTakesFramedTexts)
{
    QTemporaryDir folder;
    DetectionEngine engine(nullptr, folder.path());
    RecordingProbe probe;
    engine.SetProbes({ &probe, &probe, &probe, &probe, &probe });
    QLocalSocket writer;
    writer.connectToServer(
        folder.filePath(QString::fromLatin1(DetectionEngine::ContentTypeEndpointName)));
    ASSERT_TRUE(writer.waitForConnected(3000));
    writer.write(
        Frame("http://h.test/watch?v=1\r\nvideo/webm") + Frame("http://h.test/page\r\ntext/html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.urls.empty(); }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(probe.urls, std::vector<std::string> { "http://h.test/watch?v=1" });
}

TEST(DetectionEngine, RealProbeAnswersOpenAJobWindow)
{
    QTemporaryDir folder, www;
    QFile clip(www.filePath(QStringLiteral("clip.flv")));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.write(QByteArray(600000, 'v'));
    clip.close();
    test::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(www.path())) << nginx.ErrorText().toStdString();
    DetectionEngine engine(nullptr, folder.path());
    RecordingFactory factory;
    engine.SetJobWindowFactory(&factory);
    const QString url = nginx.HttpUrl(QStringLiteral("/clip.flv"));
    const QString host = url.section(QLatin1Char('/'), 2, 2);
    engine.OnPacket(
        QByteArray("   80127.0.0.1      socketHandle: 4|GET /clip.flv HTTP/1.1\r\nHost: ")
        + host.toLatin1() + "\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !factory.offers.empty(); }, 10000));
    EXPECT_EQ(factory.offers[0].url, url.toStdString());
    EXPECT_EQ(factory.offers[0].fileSizeText, "File Size:0.57MB");
    EXPECT_EQ(factory.offers[0].playPath, "");
}

} // namespace
} // namespace rc
