/*
 * Exercises the local-socket side of capture and detection through Qt's event loop. FramedEndpoint
 * listens on a socket file in a folder and turns the length-prefixed frames from each peer into
 * FrameReceived signals, refusing peers that break its size, count or user limits. SnifferVC
 * starts an agent program that connects to its endpoint and sends packet texts, counts and an
 * error reason; failures reach the user through a Notifier. DetectionEngine takes framed URL and
 * content-type pairs and packet texts, passes them to size probes and opens job windows from their
 * answers. Tests that need root skip otherwise.
 */
#include "detect/CaptureFrame.h"
#include "detect/DetectionEngine.h"
#include "detect/FramedEndpoint.h"
#include "detect/SnifferVC.h"
#include "session/FacadeSizeProbe.h"
#include "support/TestServers.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <unistd.h>

namespace rc {
namespace {

// Encodes one frame with detect::EncodeFrame, of text type unless another is given, and returns it
// as bytes ready for a QLocalSocket.
QByteArray Frame(const QByteArray &body, detect::FrameType type = detect::FrameType::Text)
{
    return QByteArray::fromStdString(
        detect::EncodeFrame(type, std::string_view(body.constData(), std::size_t(body.size()))));
}

// A frame header announcing `length` bytes (type byte and body), whatever follows.
QByteArray Header(quint32 length)
{
    // The length goes out little-endian, lowest byte first, the same layout the Python agent below
    // packs with '<IB'.
    QByteArray head;
    head.append(char(length & 0xFF))
        .append(char((length >> 8) & 0xFF))
        .append(char((length >> 16) & 0xFF))
        .append(char(length >> 24));
    return head;
}

// Every "(" of a message is closed.
bool Balanced(const std::string &text)
{
    // depth counts open parentheses; a ")" with none open fails at once, so ")(" is unbalanced
    // though it holds one of each.
    int depth = 0;
    for (char c : text) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (depth < 0)
            return false;
    }
    return depth == 0;
}

// Keeps each message text shown, ignoring icon and title, so tests can count and read the
// notifications.
struct CapturingNotifier final : Notifier
{
    std::vector<std::string> texts;
    void ShowMessage(MessageIcon, const std::string &, const std::string &text) override
    {
        texts.push_back(text);
    }
};

// Path of a saved capture in the source tree's fixtures folder.
QString Fixture(const char *name)
{
    return test::SourceDir() + QStringLiteral("tests/detect/fixtures/") + QLatin1String(name);
}

TEST(FramedEndpoint, OneTextPerFrameWithNulReadAsDot)
{
    QTemporaryDir folder;
    FramedEndpoint endpoint;
    ASSERT_TRUE(endpoint.Listen(folder.path(), QStringLiteral("ep")));
    // The socket file grants other users neither read nor write permission.
    EXPECT_EQ(QFile::permissions(endpoint.FullPath()) & (QFile::ReadOther | QFile::WriteOther),
        QFile::Permissions());
    QSignalSpy frames(&endpoint, &FramedEndpoint::FrameReceived);
    QLocalSocket peer;
    peer.connectToServer(endpoint.FullPath());
    ASSERT_TRUE(peer.waitForConnected(3000));
    // Three frames make one byte stream: "a\0b", an empty one and one of 70000 bytes.
    const QByteArray all = Frame(QByteArray("a\0b", 3)) + Frame("") + Frame(QByteArray(70000, 'x'));
    // Written in pieces that cut through lengths and texts.
    for (qsizetype at = 0; at < all.size(); at += 3001) {
        // Pieces of 3001 bytes split headers and bodies at arbitrary points, so the endpoint must
        // buffer across reads.
        peer.write(all.mid(at, 3001));
        peer.flush();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 3; }, 5000));
    // The NUL byte arrives as '.'.
    EXPECT_EQ(frames[0][0].toByteArray(), QByteArray("a.b"));
    // An empty frame still yields its own signal.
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
    // Only 4096 bytes of body follow, yet the header one byte over the limit is enough to get this
    // peer refused and disconnected.
    bad.write(Header(quint32(FramedEndpoint::MaxFrameBytes) + 1) + QByteArray(4096, 'y'));
    bad.flush();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bad.state() == QLocalSocket::UnconnectedState; }, 5000));
    // PeerRefused fires once, for the bad peer only.
    EXPECT_EQ(refused.size(), 1);
    // A frame of exactly the limit is fine, and the other peer goes on.
    good.write(Frame(QByteArray(qsizetype(detect::MaxFrameBody), 'z')) + Frame("after"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 2; }, 10000));
    // A body of exactly MaxFrameBody bytes arrives whole.
    EXPECT_EQ(frames[0][0].toByteArray().size(), qsizetype(detect::MaxFrameBody));
    EXPECT_EQ(frames[1][0].toByteArray(), QByteArray("after"));
    // The other peer stays connected throughout.
    EXPECT_EQ(good.state(), QLocalSocket::ConnectedState);
}

// Each peer may hold one partial frame of up to 1 MiB; the number of peers is bounded
// too, so many connections cannot make the program grow without end.
// A second listener never takes the endpoint over from a live one (its peers would reach the
// wrong program); the file of an ended one is taken.
TEST(FramedEndpoint, LiveEndpointIsNeverTakenOver)
{
    QTemporaryDir folder;
    auto first = std::make_unique<FramedEndpoint>();
    ASSERT_TRUE(first->Listen(folder.path(), QStringLiteral("ep")));
    FramedEndpoint second;
    // The name belongs to a live listener, so Listen fails instead of replacing the file.
    EXPECT_FALSE(second.Listen(folder.path(), QStringLiteral("ep")));
    QSignalSpy frames(first.get(), &FramedEndpoint::FrameReceived);
    QLocalSocket peer;
    peer.connectToServer(first->FullPath());
    ASSERT_TRUE(peer.waitForConnected(3000));
    peer.write(Frame("still mine"));
    // The first endpoint still receives frames after the refused attempt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 1; }, 5000));

    // A socket file nobody answers on any more: the next listener takes it.
    const QString stale = folder.filePath(QStringLiteral("stale"));
    {
        // What a crashed run leaves: a bound socket file, and no one listening on it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(stale);
        ASSERT_LT(std::size_t(path.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        // Binding creates the socket file; closing it without listen leaves the file behind with
        // nothing accepting on it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
    }
    FramedEndpoint third;
    // ErrorText explains a failure in the test output.
    EXPECT_TRUE(third.Listen(folder.path(), QStringLiteral("stale")))
        << third.ErrorText().toStdString();
}

TEST(FramedEndpoint, AtMostEightPeersAtATime)
{
    QTemporaryDir folder;
    FramedEndpoint endpoint;
    ASSERT_TRUE(endpoint.Listen(folder.path(), QStringLiteral("ep")));
    QSignalSpy frames(&endpoint, &FramedEndpoint::FrameReceived);
    QSignalSpy refused(&endpoint, &FramedEndpoint::PeerRefused);
    std::vector<std::unique_ptr<QLocalSocket>> peers;
    // One peer more than MaxConnections connects, each holding a large unfinished frame that stays
    // within the size limit.
    for (int i = 0; i < FramedEndpoint::MaxConnections + 1; ++i) {
        peers.push_back(std::make_unique<QLocalSocket>());
        peers.back()->connectToServer(endpoint.FullPath());
        ASSERT_TRUE(peers.back()->waitForConnected(3000));
        // Most of a large frame, never finished.
        peers.back()->write(Header(quint32(detect::MaxFrameBytes)) + QByteArray(500000, 'p'));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.size() == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return peers.back()->state() == QLocalSocket::UnconnectedState; }, 5000));
    // Only the peer over the limit was refused and disconnected; the endpoint keeps exactly
    // MaxConnections open.
    EXPECT_EQ(endpoint.OpenConnections(), FramedEndpoint::MaxConnections);

    // One leaves: a newcomer is served.
    peers.front()->abort();
    // The aborted peer's departure must be noticed, lowering the count by one, before a newcomer
    // can be served.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return endpoint.OpenConnections() == FramedEndpoint::MaxConnections - 1; }, 5000));
    QLocalSocket late;
    late.connectToServer(endpoint.FullPath());
    ASSERT_TRUE(late.waitForConnected(3000));
    late.write(Frame("late"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 1; }, 5000));
    EXPECT_EQ(frames[0][0].toByteArray(), QByteArray("late"));
    // The newcomer is served without another refusal.
    EXPECT_EQ(refused.size(), 1);
}

// A peer of another user is refused even when the socket file would let it in; the
// endpoint keeps serving its own user.
TEST(FramedEndpoint, RefusesPeerOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a peer as user nobody";
    QTemporaryDir folder;
    // The folder is opened to other users so that nobody can reach the agent and capture copied
    // into it.
    ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QString agent = folder.filePath(QStringLiteral("Core.dll"));
    const QString capture = folder.filePath(QStringLiteral("capture.pcap"));
    ASSERT_TRUE(QFile::copy(test::BuiltProgramDir() + QStringLiteral("Core.dll"), agent));
    ASSERT_TRUE(QFile::copy(Fixture("rtmpdump_play.pcap"), capture));
    // The agent is made runnable by all and the capture readable by all.
    chmod(QFile::encodeName(agent).constData(), 0755);
    chmod(QFile::encodeName(capture).constData(), 0644);

    FramedEndpoint endpoint;
    ASSERT_TRUE(endpoint.Listen(folder.path(), QStringLiteral("ep")));
    QSignalSpy frames(&endpoint, &FramedEndpoint::FrameReceived);
    QSignalSpy refused(&endpoint, &FramedEndpoint::PeerRefused);
    // setpriv options that run the agent as user nobody with group nogroup and no supplementary
    // groups.
    const QStringList asNobody { QStringLiteral("--reuid=nobody"),
        QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"), QStringLiteral("--") };

    // The socket file itself keeps other users out.
    QProcess blocked;
    blocked.start(QStringLiteral("setpriv"),
        asNobody
            + QStringList { agent, QStringLiteral("--socket"), endpoint.FullPath(),
                QStringLiteral("--replay"), capture });
    // The socket file's own permissions keep nobody out, so the agent exits nonzero and says it
    // cannot connect.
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
    // A short wait after the refusal gives any frame that slipped through time to arrive.
    QTest::qWait(200);
    EXPECT_EQ(frames.size(), 0);
    stranger.waitForFinished(10000);

    // A peer of the same user is still served afterwards.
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
    // Built with the folder for its endpoint and the notifier for messages; the endpoint is
    // already listening once construction returns.
    SnifferVC sniffer(nullptr, folder.path(), &notifier);
    ASSERT_TRUE(sniffer.EndpointListening());
    sniffer.SetAgentProgram(test::BuiltProgramDir() + QStringLiteral("Core.dll"));
    // A replay file makes the agent read a saved capture, so the capture ends by itself when the
    // file is done.
    sniffer.SetReplayFile(Fixture("ffmpeg_play.pcap"));
    QSignalSpy packets(&sniffer, &SnifferVC::OnPacket);
    QSignalSpy ended(&sniffer, &SnifferVC::CaptureEnded);
    sniffer.SetSniffing(true);
    EXPECT_TRUE(sniffer.Sniffing());
    ASSERT_TRUE(ended.wait(10000));
    // A normal end carries an empty reason.
    EXPECT_EQ(ended[0][0].toString(), QString());
    ASSERT_GT(packets.size(), 3);
    bool sawConnect = false, sawPlay = false;
    for (const auto &p : packets) {
        const QByteArray text = p[0].toByteArray();
        // Each text starts with the server port 1935 right-aligned in five columns, the address
        // padded to fifteen, then the socket handle before '|'.
        EXPECT_TRUE(text.startsWith(" 1935127.0.0.1      socketHandle: 1|"))
            << text.left(40).toStdString();
        // NUL bytes never reach the texts.
        EXPECT_FALSE(text.contains('\0'));
        sawConnect = sawConnect || text.contains("connect.?");
        sawPlay = sawPlay || text.contains(".play");
    }
    EXPECT_TRUE(sawConnect && sawPlay);
    // A clean replay shows no message.
    EXPECT_TRUE(notifier.texts.empty());
}

TEST(SnifferVC, AgentFailureIsReportedOnceWithItsReason)
{
    QTemporaryDir folder;
    CapturingNotifier notifier;
    SnifferVC sniffer(nullptr, folder.path(), &notifier);
    sniffer.SetAgentProgram(test::BuiltProgramDir() + QStringLiteral("Core.dll"));
    // The capture file does not exist, so every attempt fails.
    sniffer.SetReplayFile(folder.filePath(QStringLiteral("missing.pcap")));
    QSignalSpy ended(&sniffer, &SnifferVC::CaptureEnded);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Switching off first makes each loop start a new capture.
        sniffer.SetSniffing(false);
        sniffer.SetSniffing(true);
        ASSERT_TRUE(ended.wait(10000));
        EXPECT_TRUE(ended.last()[0].toString().contains(QStringLiteral("cannot read capture")));
    }
    // Two failing attempts with the same reason produce a single message, and it names the missing
    // file.
    ASSERT_EQ(notifier.texts.size(), 1u);
    EXPECT_NE(notifier.texts[0].find("missing.pcap"), std::string::npos);
    EXPECT_FALSE(sniffer.Sniffing()) << "a failed capture is not on";

    // noAgent's endpoint folder does not exist, so listening fails and a second message follows.
    SnifferVC noAgent(nullptr, folder.path() + QStringLiteral("/other"), &notifier);
    QSignalSpy noAgentEnded(&noAgent, &SnifferVC::CaptureEnded);
    noAgent.SetSniffing(true); // the folder does not exist: the endpoint cannot listen
    ASSERT_TRUE(noAgentEnded.wait(5000));
    EXPECT_EQ(notifier.texts.size(), 2u);

    SnifferVC missingAgent(nullptr, folder.path(), &notifier);
    // An agent path that does not exist leads to the third message.
    missingAgent.SetAgentProgram(folder.filePath(QStringLiteral("no-agent")));
    QSignalSpy missingEnded(&missingAgent, &SnifferVC::CaptureEnded);
    missingAgent.SetSniffing(true);
    ASSERT_TRUE(missingEnded.wait(5000));
    ASSERT_EQ(notifier.texts.size(), 3u);
    for (const std::string &text : notifier.texts)
        EXPECT_TRUE(Balanced(text)) << text;
}

// The agent's own frames: its error text is the reason shown (not whatever it wrote on
// standard error), and its counts are kept. The agent here is a stand-in speaking the
// protocol, so that both can be sent at will.
TEST(SnifferVC, AgentErrorFrameIsTheReasonAndCountsAreKept)
{
    QTemporaryDir folder;
    CapturingNotifier notifier;
    SnifferVC sniffer(nullptr, folder.path(), &notifier);
    const QString script = folder.filePath(QStringLiteral("agent.py"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The script connects to the path after --socket, sends a counts frame of type 2 with
    // name=value lines and an error frame of type 3, writes another line to standard error and
    // exits with 1.
    file.write("#!/usr/bin/env python3\n"
               "import socket, struct, sys\n"
               "s = socket.socket(socket.AF_UNIX)\n"
               "s.connect(sys.argv[sys.argv.index('--socket') + 1])\n"
               "def frame(kind, body):\n"
               "    s.sendall(struct.pack('<IB', len(body) + 1, kind) + body)\n"
               "frame(2, b'dropped=4\\nlookups=9\\nunanswered=1\\n')\n"
               "frame(3, b'cannot set the capture filter: bad (really bad)')\n"
               "sys.stderr.write('some other line\\n')\n"
               "sys.exit(1)\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    sniffer.SetAgentProgram(script);
    QSignalSpy ended(&sniffer, &SnifferVC::CaptureEnded);
    QSignalSpy counted(&sniffer, &SnifferVC::AgentCountsChanged);
    sniffer.SetSniffing(true);
    ASSERT_TRUE(ended.wait(10000));
    // The reason is exactly the error frame's text, with nothing from standard error added.
    EXPECT_EQ(
        ended[0][0].toString(), QStringLiteral("cannot set the capture filter: bad (really bad)"));
    // One counts frame gives one AgentCountsChanged, and its values are read into AgentCounts.
    EXPECT_EQ(counted.size(), 1);
    EXPECT_EQ(sniffer.AgentCounts().dropped, 4u);
    EXPECT_EQ(sniffer.AgentCounts().lookups, 9u);
    EXPECT_EQ(sniffer.AgentCounts().unanswered, 1u);
    ASSERT_EQ(notifier.texts.size(), 1u);
    // The message shown puts "Video capture is not running. " before the reason.
    EXPECT_EQ(notifier.texts[0],
        "Video capture is not running. cannot set the capture filter: bad (really bad)");
}

// Only the capture group may run the agent; a user outside it is told why, and that
// membership counts from the next login (with the command that adds a user not listed yet).
TEST(SnifferVC, GroupAccessTexts)
{
    // The second argument chooses between the text for a user just added to the group and the one
    // for a user outside it.
    const QString added = SnifferVC::GroupAccessText(QStringLiteral("reelcatch"), true);
    const QString outside = SnifferVC::GroupAccessText(QStringLiteral("reelcatch"), false);
    EXPECT_EQ(added,
        QStringLiteral("Capture needs membership in the group reelcatch. You were added; log out "
                       "and in once, then capture starts."));
    EXPECT_TRUE(
        outside.startsWith(QStringLiteral("Capture needs membership in the group reelcatch. ")))
        << outside.toStdString();
    // Only the text for a user outside the group gives the command that adds a user.
    EXPECT_TRUE(outside.contains(QStringLiteral("sudo adduser USER reelcatch")))
        << outside.toStdString();
    for (const QString &text : { added, outside }) {
        EXPECT_TRUE(text.contains(QStringLiteral("log out and in once"))) << text.toStdString();
        // Running the setup again cannot help before the next login.
        EXPECT_FALSE(text.contains(QStringLiteral("setup"))) << text.toStdString();
        EXPECT_TRUE(Balanced(text.toStdString())) << text.toStdString();
    }

    // A file anyone may run, or one this process may run, is no group matter.
    QTemporaryDir folder;
    // An empty file is enough; only its permissions are checked.
    const QString open = folder.filePath(QStringLiteral("agent"));
    QFile file(open);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 0755), 0);
    // At 0755 anyone may run the file, so there is no problem to report.
    EXPECT_EQ(SnifferVC::AgentAccessProblem(open), QString());
    ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 0750), 0);
    // At 0750 the owner, this process's user, may still run it.
    EXPECT_EQ(SnifferVC::AgentAccessProblem(open), QString());
}

TEST(SnifferVC, SwitchingOffStopsALiveAgentByItsPid)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "live capture needs root or the capture capabilities";
    QTemporaryDir folder;
    CapturingNotifier notifier;
    SnifferVC sniffer(nullptr, folder.path(), &notifier);
    sniffer.SetAgentProgram(test::BuiltProgramDir() + QStringLiteral("Core.dll"));
    // lo is the loopback interface; with no replay file set, this is a live capture.
    sniffer.SetInterface(QStringLiteral("lo"));
    QSignalSpy started(&sniffer, &SnifferVC::CaptureStarted);
    QSignalSpy ended(&sniffer, &SnifferVC::CaptureEnded);
    sniffer.SetSniffing(true);
    ASSERT_TRUE(started.wait(10000));
    // AgentPid gives the agent's process id once capture has started.
    const qint64 pid = sniffer.AgentPid();
    ASSERT_GT(pid, 0);
    // Once capturing, the agent holds neither capture capability. Started by root, it keeps
    // CAP_SYS_PTRACE alone (bit 19): reading the open files of a program that holds every
    // capability needs it. An agent of any other user keeps nothing.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QByteArray fields = status.readAll();
    EXPECT_TRUE(fields.contains("CapPrm:\t0000000000080000")) << fields.toStdString();
    EXPECT_TRUE(fields.contains("CapEff:\t0000000000080000")) << fields.toStdString();
    EXPECT_TRUE(fields.contains("NoNewPrivs:\t1")) << fields.toStdString();
    // Switching off must end the agent: the end has an empty reason, and kill with signal 0 then
    // fails because the process no longer exists.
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
        // Window ids count from 1, in the order the offers arrive.
        return qint64(offers.size());
    }
};

struct RecordingProbe final : detect::SizeProbe
{
    std::vector<std::string> urls;
    // Records the URL asked about; the second argument is ignored and no answer is ever given.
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
    // The same probe fills all five slots, so whichever probe the engine picks records into one
    // list.
    engine.SetProbes({ &probe, &probe, &probe, &probe, &probe });
    QLocalSocket writer;
    // The engine listens under ContentTypeEndpointName inside the folder it was given.
    writer.connectToServer(
        folder.filePath(QString::fromLatin1(DetectionEngine::ContentTypeEndpointName)));
    ASSERT_TRUE(writer.waitForConnected(3000));
    // Each frame holds a URL and a content type separated by CRLF; only the video/webm one reaches
    // a probe.
    writer.write(
        Frame("http://h.test/watch?v=1\r\nvideo/webm") + Frame("http://h.test/page\r\ntext/html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.urls.empty(); }, 5000));
    // A short extra wait lets the text/html frame be handled too, so the probe list missing it
    // means that frame was left out.
    QTest::qWait(100);
    EXPECT_EQ(probe.urls, std::vector<std::string> { "http://h.test/watch?v=1" });
}

TEST(DetectionEngine, RealProbeAnswersOpenAJobWindow)
{
    QTemporaryDir folder, www;
    QFile clip(www.filePath(QStringLiteral("clip.flv")));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    // 600000 bytes is 600000 / 1048576 = 0.572 MiB, which the offer shows as "File Size:0.57MB".
    clip.write(QByteArray(600000, 'v'));
    clip.close();
    test::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(www.path())) << nginx.ErrorText().toStdString();
    DetectionEngine engine(nullptr, folder.path());
    // The engine owns the real size probes that FacadeSizeProbe::Set makes for it.
    engine.OwnProbes(FacadeSizeProbe::Set(engine));
    RecordingFactory factory;
    engine.SetJobWindowFactory(&factory);
    const QString url = nginx.HttpUrl(QStringLiteral("/clip.flv"));
    // Section 2 of the URL split at '/' is its host and port, the part between "//" and the path.
    const QString host = url.section(QLatin1Char('/'), 2, 2);
    // A packet text as the agent sends it: port 80 right-aligned in five columns, the padded
    // address, socket handle 4, then the request with the server's Host line.
    engine.OnPacket(
        QByteArray("   80127.0.0.1      socketHandle: 4|GET /clip.flv HTTP/1.1\r\nHost: ")
        + host.toLatin1() + "\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !factory.offers.empty(); }, 10000));
    EXPECT_EQ(factory.offers[0].url, url.toStdString());
    // The offer names the served URL and its size; an HTTP download has no play path.
    EXPECT_EQ(factory.offers[0].fileSizeText, "File Size:0.57MB");
    EXPECT_EQ(factory.offers[0].playPath, "");
}

} // namespace
} // namespace rc
