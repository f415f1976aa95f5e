// Live capture on "lo" with the real agent, the program being this test process: what the
// program itself fetches (its size probes, its downloads, its child tools) and what other
// users fetch is never captured; what this user's own other clients fetch is. Every client
// is held open (a file the server sends slowly, larger than the test may run) so that its
// socket exists whenever the agent asks who owns it, and ended by the test.
#include "detect/DetectionEngine.h"
#include "detect/PacketText.h"
#include "detect/SnifferVC.h"
#include "download/DownloaderIII.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace rc {
namespace {

struct RecordingFactory final : detect::JobWindowFactory
{
    std::vector<std::string> urls;
    std::int64_t OpenJobWindow(const detect::JobOffer &offer) override
    {
        urls.push_back(offer.url);
        return std::int64_t(urls.size());
    }
};

struct QuietNotifier final : Notifier
{
    std::vector<std::string> texts;
    void ShowMessage(MessageIcon, const std::string &, const std::string &text) override
    {
        texts.push_back(text);
    }
};

const QStringList AsNobody { QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
    QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"), QStringLiteral("--") };

// A client outside the program's process tree, as any other program of the machine: started
// detached, and held at a gate (a named pipe) until startDetached has reaped the process
// that forked it, so that the agent never finds it as a grandchild of the program. Its
// standard output goes to `output`. Ended by its process id.
class OutsideClient
{
public:
    OutsideClient(const QString &gate, const QStringList &command, const QString &output)
    {
        if (mkfifo(QFile::encodeName(gate).constData(), 0600) != 0)
            return;
        QProcess launcher;
        launcher.setProgram(QStringLiteral("sh"));
        launcher.setArguments(QStringList { QStringLiteral("-c"),
                                  QStringLiteral("read go < \"$0\" && exec \"$@\""), gate }
            + command);
        launcher.setStandardOutputFile(output);
        if (!launcher.startDetached(&m_pid))
            return;
        QFile open(gate); // waits for the client to read: it is running by now
        m_started = open.open(QIODevice::WriteOnly) && open.write("go\n") == 3;
    }
    ~OutsideClient()
    {
        if (m_pid > 0)
            kill(pid_t(m_pid), SIGTERM); // not our child: by its process id
    }
    OutsideClient(const OutsideClient &) = delete;
    OutsideClient &operator=(const OutsideClient &) = delete;

    bool Started() const { return m_started; }

private:
    qint64 m_pid = 0;
    bool m_started = false;
};

TEST(CaptureOwnership, OnlyThisUsersOwnClientsOutsideTheProgramAreCaptured)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "live capture on lo and a client as another user need root";
    QTemporaryDir folder, www, out;
    ASSERT_TRUE(QDir(www.path()).mkpath(QStringLiteral("slow")));
    const QStringList names { QStringLiteral("user.flv"), QStringLiteral("download.flv"),
        QStringLiteral("child.flv"), QStringLiteral("nobody.flv") };
    // Each of its own size: the offer step drops a size it has just offered.
    for (qsizetype i = 0; i < names.size(); ++i) {
        QFile file(www.filePath(QStringLiteral("slow/") + names[i]));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize((qint64(256) << 20) + i));
    }
    test::NginxServer nginx;
    ASSERT_TRUE(
        nginx.Start(www.path(), false, {}, QStringLiteral("location /slow/ { limit_rate 300k; }")))
        << nginx.ErrorText().toStdString();
    // This run's own server: its port tells this run's offers from those of other clients
    // that may fetch on the same loopback meanwhile.
    auto url = [&](const QString &name) { return nginx.HttpUrl(QStringLiteral("/slow/") + name); };
    auto receiving = [&](const QString &file) { return QFileInfo(out.filePath(file)).size() > 0; };

    QuietNotifier notifier;
    DetectionEngine engine(nullptr, folder.path(), &notifier);
    RecordingFactory factory;
    engine.SetJobWindowFactory(&factory);
    engine.Sniffer().SetAgentProgram(test::BuiltProgramDir() + QStringLiteral("Core.dll"));
    engine.Sniffer().SetInterface(QStringLiteral("lo"));
    QSignalSpy started(&engine.Sniffer(), &SnifferVC::CaptureStarted);
    QSignalSpy packets(&engine.Sniffer(), &SnifferVC::OnPacket);
    engine.StartCapture();
    ASSERT_TRUE(started.wait(30000)) << (notifier.texts.empty() ? "" : notifier.texts[0]);

    // The program's own download.
    DownloaderIII download;
    QSignalSpy downloading(&download, &DownloaderIII::DownloadProgress);
    download.BeginDownload(url(names[1]), out.filePath(QStringLiteral("download")));
    // A child tool of the program.
    QProcess child;
    child.setStandardOutputFile(out.filePath(QStringLiteral("child")));
    child.start(QStringLiteral("curl"), { QStringLiteral("-s"), url(names[2]) });
    // Another user's client, outside the program.
    OutsideClient nobody(out.filePath(QStringLiteral("nobody-gate")),
        AsNobody + QStringList { QStringLiteral("curl"), QStringLiteral("-s"), url(names[3]) },
        out.filePath(QStringLiteral("nobody")));
    ASSERT_TRUE(nobody.Started());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !downloading.isEmpty() && receiving(QStringLiteral("child"))
                && receiving(QStringLiteral("nobody"));
        },
        60000))
        << "download " << downloading.size() << ", child " << receiving(QStringLiteral("child"))
        << ", nobody " << receiving(QStringLiteral("nobody"));

    // This user's own client, outside the program, last: the agent handles segments in the
    // order they went over lo, so once its request arrives, every request above has been
    // judged (each while its socket was open).
    OutsideClient user(out.filePath(QStringLiteral("user-gate")),
        { QStringLiteral("curl"), QStringLiteral("-s"), url(names[0]) },
        out.filePath(QStringLiteral("user")));
    ASSERT_TRUE(user.Started());
    // Request lines captured for a file of this run's server.
    auto requests = [&](const QString &name) {
        const QByteArray line = "|GET /slow/" + name.toLatin1() + " ";
        int count = 0;
        for (const auto &packet : packets) {
            const QByteArray text = packet[0].toByteArray();
            const std::string_view view(text.constData(), std::size_t(text.size()));
            if (detect::PeerPortOf(view) == nginx.HttpPort() && text.contains(line))
                ++count;
        }
        return count;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests(names[0]) > 0; }, 60000));
    // The user's file is offered once the program's probe has asked its size.
    auto ours = [&] {
        std::vector<std::string> offered;
        for (const std::string &each : factory.urls) {
            if (each.rfind(nginx.HttpUrl(QStringLiteral("/")).toStdString(), 0) == 0)
                offered.push_back(each);
        }
        return offered;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ours().empty(); }, 60000));
    EXPECT_EQ(ours(), std::vector<std::string> { url(names[0]).toStdString() });

    // The user's one request, not the probe's after it.
    EXPECT_EQ(requests(names[0]), 1) << "this user's own client";
    EXPECT_EQ(requests(names[1]), 0) << "the program's own download";
    EXPECT_EQ(requests(names[2]), 0) << "a child tool of the program";
    EXPECT_EQ(requests(names[3]), 0) << "another user's client";
    EXPECT_TRUE(notifier.texts.empty()) << notifier.texts[0];
    engine.StopCapture();
    download.CancelAllDownload(true);
    child.terminate(); // SIGTERM to our own child, by its process id
    child.waitForFinished(10000);
}

} // namespace
} // namespace rc
