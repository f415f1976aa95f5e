#include "convert/ConvertTestSupport.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>
#include <vector>

// `kill -9` of reelcatch-cli while its tool waits: rtmpdump and ffmpeg end with it instead
// of living on for nobody, and an RTMP run's unfinished file goes as for a failure. The
// tools wait on a server that never answers or an output nobody reads, so they write
// nothing either: a tool that writes dies of the broken pipe anyway, one that waits would
// outlive the program. Only the processes
// of our own run are looked at (its process tree), never others by name.
namespace {

constexpr int kWaitMs = 60000;
// Well inside rtmpdump's own read timeout (30 s), after which it would end by itself; ffmpeg
// waits for ever.
constexpr int kEndsWithTheProgramMs = 15000;

// Where a process sleeps in the kernel ("wait_for_partner": opening a pipe nobody reads).
QByteArray WaitChannel(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/wchan").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

// The state letter of a process ('R', 'S', ...); 0 when it is gone.
char StateOf(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : 0;
}

std::vector<pid_t> DescendantsOf(pid_t pid)
{
    std::vector<pid_t> all;
    for (pid_t child : rc::test::ChildProcesses(pid)) {
        all.push_back(child);
        for (pid_t below : DescendantsOf(child))
            all.push_back(below);
    }
    return all;
}

// While the test runs, processes orphaned in its tree become its children (not init's),
// so it can reap them and leaves no zombie behind.
class SubreaperScope
{
public:
    SubreaperScope() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~SubreaperScope() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    SubreaperScope(const SubreaperScope &) = delete;
    SubreaperScope &operator=(const SubreaperScope &) = delete;
};

class ChildToolsEndTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_root->isValid());
        QByteArray log;
        ASSERT_TRUE(rc::test::MakeClip(s_root->filePath(QStringLiteral("input.flv")), 1));
        s_nginx = std::make_unique<rc::test::NginxServer>();
        ASSERT_TRUE(s_nginx->Start(s_root->path(), true, s_root->path()))
            << s_nginx->ErrorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        s_root.reset();
    }

    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<rc::test::NginxServer> s_nginx;
};
std::unique_ptr<QTemporaryDir> ChildToolsEndTest::s_root;
std::unique_ptr<rc::test::NginxServer> ChildToolsEndTest::s_nginx;

struct KilledRun
{
    const char *name;
    const char *tool; // the process that does the work, by its command name in our tree
};

class KillDuringRun : public ChildToolsEndTest, public ::testing::WithParamInterface<KilledRun>
{
};

TEST_P(KillDuringRun, LeavesNoToolRunning)
{
    const std::string which = GetParam().name;
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QStringList args;
    QString part;
    QTcpServer silent; // accepts (the kernel does) and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    if (which == "rtmp download") {
        const QString target = out.filePath(QStringLiteral("stream.flv"));
        part = target + QStringLiteral(".part");
        args = { QStringLiteral("download"),
            QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(silent.serverPort()), target,
            QStringLiteral("--play-path"), QStringLiteral("clip.flv") };
    } else {
        // The name the conversion will take is a pipe nobody reads: the converter waits
        // to open it.
        ASSERT_EQ(
            ::mkfifo(QFile::encodeName(out.filePath(QStringLiteral("input(1).mp4"))), 0600), 0);
        args = { QStringLiteral("convert"), s_root->filePath(QStringLiteral("input.flv")),
            QStringLiteral("MPEG-4 Video (*.mp4)"), out.path() };
    }

    SubreaperScope reaper;
    QProcess cli;
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.start(rc::test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"), args);
    ASSERT_TRUE(cli.waitForStarted());
    const pid_t program = static_cast<pid_t>(cli.processId());

    // The tool waiting: for the silent server's answer, or for a reader of its output.
    pid_t tool = 0;
    std::vector<pid_t> tree;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            tree = DescendantsOf(program);
            for (pid_t pid : tree) {
                if (rc::test::ProcessName(pid) == QLatin1String(GetParam().tool))
                    tool = pid;
            }
            if (tool == 0)
                return false;
            if (which == "conversion")
                return WaitChannel(tool) == "wait_for_partner"; // opening the pipe
            return silent.hasPendingConnections() && StateOf(tool) == 'S';
        },
        kWaitMs))
        << "the tool never started waiting";
    ASSERT_TRUE(rc::test::ProcessAlive(tool)) << "the tool ended before the program was killed";

    cli.kill(); // SIGKILL: the program cannot stop anything itself
    ASSERT_TRUE(cli.waitForFinished(kWaitMs));
    const bool allGone = QTest::qWaitFor(
        [&] {
            for (pid_t pid : tree) {
                if (rc::test::ProcessAlive(pid))
                    return false;
            }
            return true;
        },
        kEndsWithTheProgramMs);
    QStringList left;
    for (pid_t pid : tree) {
        if (rc::test::ProcessAlive(pid))
            left << QStringLiteral("%1 %2").arg(pid).arg(rc::test::ProcessName(pid));
        ::waitpid(pid, nullptr, WNOHANG); // ours once orphaned
    }
    EXPECT_TRUE(allGone) << left.join(QStringLiteral(", ")).toStdString();
    for (pid_t pid : tree) {
        // A failed run leaves nothing of ours behind either.
        if (rc::test::ProcessAlive(pid)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (!part.isEmpty())
        EXPECT_FALSE(QFileInfo::exists(part)) << "an unfinished file goes with its tool";
}

// A stream download fetches its pieces in the program itself; its one tool, the muxer,
// runs through the same runner and converter wrapper as a conversion (the last row).
INSTANTIATE_TEST_SUITE_P(Runs, KillDuringRun,
    ::testing::Values(
        KilledRun { "rtmp download", "rtmpdump" }, KilledRun { "conversion", "ffmpeg" }),
    [](const auto &info) { return rc::test::TestNameOf(info.param.name); });

} // namespace
