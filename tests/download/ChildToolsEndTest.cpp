#include "convert/ConvertTestSupport.h"
#include "download/DownloadTestSupport.h"
#include "support/TestServers.h"
#include "support/TestStreams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <memory>
#include <vector>

// `kill -9` of reelcatch-cli while its tool works: rtmpdump and ffmpeg end with it instead
// of writing on for nobody, and an RTMP run's unfinished file goes as for a failure. Only
// the processes of our own run are looked at (its process tree), never others by name.
namespace {

constexpr int kWaitMs = 60000;

// The children of a process, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::vector<pid_t> pids;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task) + QStringLiteral("/children"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &word : f.readAll().split(' ')) {
            bool ok = false;
            const int child = word.trimmed().toInt(&ok);
            if (ok && child > 0)
                pids.push_back(child);
        }
    }
    return pids;
}

std::vector<pid_t> DescendantsOf(pid_t pid)
{
    std::vector<pid_t> all;
    for (pid_t child : ChildrenOf(pid)) {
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
        // Long enough that every tool is still at work when the program is killed.
        ASSERT_EQ(
            rc::test::MakeFlvWithSound(s_root->filePath(QStringLiteral("long.flv")), 60, &log), 0)
            << log.toStdString();
        const QString clip = s_root->filePath(QStringLiteral("clip.mp4"));
        ASSERT_EQ(rc::test::MakeTestClip(clip, 20, &log), 0) << log.toStdString();
        ASSERT_EQ(rc::test::MakeHls(clip, s_root->filePath(QStringLiteral("hls")), &log), 0)
            << log.toStdString();
        ASSERT_TRUE(rc::test::MakeClip(
            s_root->filePath(QStringLiteral("input.flv")), 120, QStringLiteral("640x480")));
        s_nginx = std::make_unique<rc::test::NginxServer>();
        // The stream's segments come slowly, so its remux is still running when killed.
        const QString slow
            = QStringLiteral("location /slow/ { alias %1/; limit_rate 40k; }").arg(s_root->path());
        ASSERT_TRUE(s_nginx->Start(s_root->path(), true, s_root->path(), slow))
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
    if (which == "rtmp download") {
        const QString target = out.filePath(QStringLiteral("stream.flv"));
        part = target + QStringLiteral(".part");
        args = { QStringLiteral("download"),
            QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(s_nginx->RtmpPort()), target,
            QStringLiteral("--play-path"), QStringLiteral("long.flv") };
    } else if (which == "stream download") {
        args = { QStringLiteral("download"),
            s_nginx->HttpUrl(QStringLiteral("/slow/hls/index.m3u8")),
            out.filePath(QStringLiteral("stream.mp4")), QStringLiteral("--stream") };
    } else {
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

    // The tool at work (and, for RTMP, writing its file).
    pid_t tool = 0;
    std::vector<pid_t> tree;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            tree = DescendantsOf(program);
            for (pid_t pid : tree) {
                if (rc::test::ProcessName(pid) == QLatin1String(GetParam().tool))
                    tool = pid;
            }
            return tool != 0 && (part.isEmpty() || QFileInfo(part).size() > 0);
        },
        kWaitMs))
        << "the tool never started";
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
        kWaitMs);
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
        EXPECT_FALSE(QFileInfo::exists(part)) << "the unfinished file went with its tool";
}

INSTANTIATE_TEST_SUITE_P(Runs, KillDuringRun,
    ::testing::Values(KilledRun { "rtmp download", "rtmpdump" },
        KilledRun { "stream download", "ffmpeg" }, KilledRun { "conversion", "ffmpeg" }),
    [](const auto &info) {
        std::string name = info.param.name;
        for (char &c : name)
            c = c == ' ' ? '_' : c;
        return name;
    });

} // namespace
