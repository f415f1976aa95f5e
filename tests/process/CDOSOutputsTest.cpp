/*
 * Exercises the process runner against real /bin/sh children, checking the order of its signals,
 * its chunking, its exit state and how it reports start failures. A Recorder logs every
 * ReceiveOutputs chunk, and a "<over>" marker for each CommandOver, and the tests spin the event
 * loop until that marker arrives. Across the cases a run is expected to close with one empty chunk
 * followed by exactly one CommandOver, whether the child exits, is stopped or cannot be executed.
 * Failures caught before any child starts go only to the Notifier, with no signal at all.
 */
#include "process/CDOSOutputs.h"

#include "support/Notifier.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <cerrno>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Keeps the icon and text of every message shown, ignoring the title, so a test can check both the
// count and the wording of reports.
class CapturingNotifier final : public rc::Notifier
{
public:
    void ShowMessage(rc::MessageIcon icon, const std::string &, const std::string &text) override
    {
        icons.push_back(icon);
        texts.push_back(text);
    }
    std::vector<rc::MessageIcon> icons;
    std::vector<std::string> texts;
};

// Records the runner's events in the order they come.
struct Recorder
{
    // Both connections use context as receiver, so they are cut when the Recorder is destroyed and
    // the lambdas never reach a dead this.
    explicit Recorder(rc::CDOSOutputs &dos)
    {
        QObject::connect(&dos, &rc::CDOSOutputs::ReceiveOutputs, &context,
            [this](const QString &chunk) { events.push_back(chunk); });
        QObject::connect(&dos, &rc::CDOSOutputs::CommandOver, &context, [this] {
            events.push_back(QStringLiteral("<over>"));
            ++overs;
        });
    }
    // Spins the event loop until the first CommandOver or the timeout; since it tests overs > 0, a
    // test that reuses the Recorder for a second run must reset overs first.
    bool WaitOver(int timeoutMs = 20000)
    {
        return QTest::qWaitFor([this] { return overs > 0; }, timeoutMs);
    }
    QObject context;
    std::vector<QString> events;
    int overs = 0;
};

const QString kSh = QStringLiteral("/bin/sh");

TEST(CDOSOutputs, SilentCommandGivesOneEmptyChunkThenOver)
{
    rc::CDOSOutputs dos;
    Recorder rec(dos);
    ASSERT_TRUE(dos.ExecuteCommand(
        QStringLiteral("/bin/sh -c true"), kSh, { QStringLiteral("-c"), QStringLiteral("true") }));
    // Checked right after the call, so any chunk or end emitted synchronously inside
    // ExecuteCommand would fail here.
    EXPECT_TRUE(rec.events.empty()) << "events must come from the event loop, not from the call";
    ASSERT_TRUE(rec.WaitOver());
    // The short extra wait lets any late chunk or second CommandOver arrive, so the exact list
    // below also proves that nothing follows the end.
    QTest::qWait(50);
    EXPECT_EQ(rec.events, (std::vector<QString> { QString(), QStringLiteral("<over>") }));
    EXPECT_EQ(dos.Outputs(), QString());
    // Only StopProcess clears Active in these tests; compare the stop case, where Active ends
    // false.
    EXPECT_TRUE(dos.Active()) << "a run that ends by itself leaves Active set";
    EXPECT_EQ(dos.ExitCode(), 0);
    EXPECT_EQ(dos.CommandLine(), QStringLiteral("/bin/sh -c true"));
}

TEST(CDOSOutputs, LongOutputComesInShortChunksInOrder)
{
    QString expected;
    for (int i = 0; i < 300; ++i)
        expected += QStringLiteral("line %1 of the output\n").arg(i, 3, 10, QLatin1Char('0'));
    rc::CDOSOutputs dos;
    Recorder rec(dos);
    const QString script = QStringLiteral(
        "i=0; while [ $i -lt 300 ]; do printf 'line %03d of the output\\n' $i; i=$((i+1)); done");
    ASSERT_TRUE(dos.ExecuteCommand(QStringLiteral("sh"), kSh, { QStringLiteral("-c"), script }));
    ASSERT_TRUE(rec.WaitOver());
    // At least one text chunk, the closing empty chunk and the marker.
    ASSERT_GE(rec.events.size(), 3u);
    QString joined;
    // The bound i + 2 < size skips the last two events, the empty chunk and "<over>", so only text
    // chunks are joined and size-checked.
    for (std::size_t i = 0; i + 2 < rec.events.size(); ++i) {
        EXPECT_FALSE(rec.events[i].isEmpty()) << "only the last chunk is empty";
        // Each chunk may hold at most 256 bytes in the local 8-bit encoding.
        EXPECT_LE(rec.events[i].toLocal8Bit().size(), 256);
        joined += rec.events[i];
    }
    EXPECT_TRUE(rec.events[rec.events.size() - 2].isEmpty());
    EXPECT_EQ(rec.events.back(), QStringLiteral("<over>"));
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(dos.Outputs(), expected);
    // Worked: 300 lines of 23 characters make 6900, and 6900 / 256 is 26, so more than 26 events
    // rules out delivery in a few large pieces.
    EXPECT_GT(rec.events.size(), expected.size() / 256);
}

TEST(CDOSOutputs, StandardErrorArrivesInWriteOrder)
{
    rc::CDOSOutputs dos;
    Recorder rec(dos);
    const QString script
        = QStringLiteral("echo out1; echo err1 >&2; echo out2; echo err2 >&2; exit 3");
    ASSERT_TRUE(dos.ExecuteCommand(QStringLiteral("sh"), kSh, { QStringLiteral("-c"), script }));
    ASSERT_TRUE(rec.WaitOver());
    // Standard error is interleaved with standard output in the order the child wrote it, so both
    // reach the runner through one stream.
    EXPECT_EQ(dos.Outputs(), QStringLiteral("out1\nerr1\nout2\nerr2\n"));
    EXPECT_EQ(dos.ExitCode(), 3);
}

TEST(CDOSOutputs, StopEndsTheRunWhichStillEndsWithEmptyChunkAndOver)
{
    rc::CDOSOutputs dos;
    Recorder rec(dos);
    QObject stopper;
    QObject::connect(
        &dos, &rc::CDOSOutputs::ReceiveOutputs, &stopper, [&dos](const QString &chunk) {
            // Stopping from inside the chunk handler checks that the runner copes with a stop that
            // reenters it during its own emission.
            if (chunk.contains(QLatin1String("started")))
                dos.StopProcess(); // from a handler, as a cancel button would
        });
    ASSERT_TRUE(dos.ExecuteCommand(QStringLiteral("sh"), kSh,
        { QStringLiteral("-c"), QStringLiteral("echo started; exec sleep 60") }));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(rec.WaitOver(10000));
    // Well under the 60 s sleep, so the child was ended rather than awaited.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_FALSE(dos.Active());
    EXPECT_TRUE(dos.Stopped());
    // A stopped run reports -1 rather than any code from the child.
    EXPECT_EQ(dos.ExitCode(), -1);
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_TRUE(rec.events[rec.events.size() - 2].isEmpty());
    EXPECT_EQ(rec.overs, 1);

    // Stopping again after the end changes nothing and raises nothing.
    const auto before = rec.events.size();
    // A second stop on a finished run must add no event.
    dos.StopProcess();
    QTest::qWait(100);
    EXPECT_EQ(rec.events.size(), before);
}

TEST(CDOSOutputs, StopAfterTheEndDoesNothing)
{
    rc::CDOSOutputs dos;
    Recorder rec(dos);
    ASSERT_TRUE(dos.ExecuteCommand(
        QStringLiteral("sh"), kSh, { QStringLiteral("-c"), QStringLiteral("echo done") }));
    ASSERT_TRUE(rec.WaitOver());
    dos.StopProcess();
    QTest::qWait(100);
    // Unlike a stopped run, a run that ended by itself keeps Active true and Stopped false even
    // after a late StopProcess.
    EXPECT_TRUE(dos.Active());
    EXPECT_FALSE(dos.Stopped());
    EXPECT_EQ(rec.overs, 1);
    EXPECT_EQ(dos.ExitCode(), 0);
}

TEST(CDOSOutputs, RunsAgainWithFreshOutputs)
{
    rc::CDOSOutputs dos;
    Recorder rec(dos);
    ASSERT_TRUE(dos.ExecuteCommand(
        QStringLiteral("a"), kSh, { QStringLiteral("-c"), QStringLiteral("echo first") }));
    ASSERT_TRUE(rec.WaitOver());
    // Reset so that WaitOver waits for the second run's end, not the first.
    rec.overs = 0;
    ASSERT_TRUE(dos.ExecuteCommand(
        QStringLiteral("b"), kSh, { QStringLiteral("-c"), QStringLiteral("echo second") }));
    ASSERT_TRUE(rec.WaitOver());
    // Outputs holds only the latest run's text; the first run's "first\n" is gone.
    EXPECT_EQ(dos.Outputs(), QStringLiteral("second\n"));
    EXPECT_EQ(dos.CommandLine(), QStringLiteral("b"));
}

TEST(CDOSOutputs, StartFailuresShowTheirMessageAndRaiseNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plainFile = dir.filePath(QStringLiteral("not-executable"));
    {
        QFile f(plainFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho hi\n");
    }
    // One row per failure detected before any child starts: empty text, a missing absolute path, a
    // name found nowhere, and a file without execute permission.
    const struct
    {
        QString text;
        QString program;
        std::string message;
    } rows[] = {
        { QString(), kSh, "Command Line empty" },
        { QStringLiteral("/no/such/tool -x"), QStringLiteral("/no/such/tool"),
            "File or command not found" },
        { QStringLiteral("no-such-tool-anywhere"), QStringLiteral("no-such-tool-anywhere"),
            "File or command not found" },
        { plainFile, plainFile, "File or command not found" },
    };
    for (const auto &row : rows) {
        CapturingNotifier notifier;
        rc::CDOSOutputs dos;
        dos.SetNotifier(&notifier);
        Recorder rec(dos);
        // With an empty argument list the program is run alone.
        EXPECT_FALSE(dos.ExecuteCommand(row.text, row.program, {}));
        // Waiting afterwards shows that no deferred signal follows a refused start.
        QTest::qWait(50);
        ASSERT_EQ(notifier.texts.size(), 1u) << row.message;
        EXPECT_EQ(notifier.texts[0], row.message);
        EXPECT_EQ(notifier.icons[0], rc::MessageIcon::Error);
        EXPECT_TRUE(rec.events.empty());
    }
    // The text-only form reports the same way.
    CapturingNotifier notifier;
    rc::CDOSOutputs dos;
    dos.SetNotifier(&notifier);
    // The forms taking no argument or only text report the same messages; the path with a blank in
    // it resolves to no existing program.
    EXPECT_FALSE(dos.ExecuteCommand());
    EXPECT_FALSE(dos.ExecuteCommand(QStringLiteral("/no/such dir/tool arg")));
    EXPECT_EQ(notifier.texts,
        (std::vector<std::string> { "Command Line empty", "File or command not found" }));
}

// Writes a shell script with its interpreter line and owner-only read, write and execute rights;
// its ASSERT returns only from this helper, not from the calling test.
void writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(CDOSOutputs, ProgramThatCannotBeExecutedEndsItsRunOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Found and executable, but the kernel refuses it: only known after the start.
    const QString noInterpreter = dir.filePath(QStringLiteral("no-interpreter"));
    const QString notAProgram = dir.filePath(QStringLiteral("not-a-program"));
    // Two files that pass a permission check but cannot be executed: one names a missing
    // interpreter, the other holds bytes that are no program.
    for (const auto &[path, body] :
        { std::pair { noInterpreter, QByteArray("#!/no/such/interp\n") },
            std::pair { notAProgram,
                QByteArray("\x7f"
                           "ELF but not really") } }) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    for (const QString &program : { noInterpreter, notAProgram }) {
        SCOPED_TRACE(program.toStdString());
        CapturingNotifier notifier;
        rc::CDOSOutputs dos;
        dos.SetNotifier(&notifier);
        Recorder rec(dos);
        // Either outcome passes: the runner may reject the file before starting it, or accept it
        // and report the failure once the start is known to have failed.
        if (!dos.ExecuteCommand(program, program, {})) {
            // Refused before the start: the message alone tells it, as for a missing one.
            EXPECT_EQ(notifier.texts, (std::vector<std::string> { "File or command not found" }));
            EXPECT_TRUE(rec.events.empty());
            continue;
        }
        ASSERT_TRUE(rec.WaitOver(10000)) << "a run that could not be executed must still end";
        QTest::qWait(100);
        EXPECT_EQ(notifier.texts, (std::vector<std::string> { "File or command not found" }));
        EXPECT_EQ(rec.events, (std::vector<QString> { QString(), QStringLiteral("<over>") }));
        // StartFailed marks this path; the next run clears it, as checked after the restart below.
        EXPECT_TRUE(dos.StartFailed());
        EXPECT_FALSE(dos.Stopped());
        EXPECT_EQ(dos.ExitCode(), -1);
        EXPECT_FALSE(dos.Running());

        // Stopping it afterwards raises nothing more, and the runner serves the next run.
        dos.StopProcess();
        // Resetting before the follow-up run proves that the runner can be reused after a failed
        // start.
        rec.overs = 0;
        ASSERT_TRUE(dos.ExecuteCommand(
            QStringLiteral("sh"), kSh, { QStringLiteral("-c"), QStringLiteral("exit 0") }));
        ASSERT_TRUE(rec.WaitOver());
        EXPECT_FALSE(dos.StartFailed());
        EXPECT_EQ(dos.ExitCode(), 0);
        EXPECT_EQ(rec.overs, 1);
    }
}

TEST(CDOSOutputs, StopBeforeAFailedStartIsKnownStillEndsOnce)
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("broken"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/no/such/interp\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    CapturingNotifier notifier;
    rc::CDOSOutputs dos;
    dos.SetNotifier(&notifier);
    Recorder rec(dos);
    ASSERT_TRUE(dos.ExecuteCommand(script, script, {}));
    // The stop lands before the start failure is reported, so both paths race to end the run, and
    // exactly one CommandOver must come out.
    dos.StopProcess(); // at once, as a Stop button pressed in the same moment would
    ASSERT_TRUE(rec.WaitOver(10000));
    QTest::qWait(100);
    EXPECT_EQ(rec.overs, 1);
    EXPECT_EQ(rec.events.back(), QStringLiteral("<over>"));
    EXPECT_EQ(dos.ExitCode(), -1);
}

TEST(CDOSOutputs, NoRoomForThePipeIsReportedWithTheErrorNumber)
{
    // Saved so the descriptor limit can be put back afterwards.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Use up the descriptors below a tight limit, so the runner cannot make its pipe.
    std::vector<int> held;
    rlimit tight = saved;
    // A low soft limit keeps the dup loop short.
    tight.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Calling dup(0) until it fails fills every free descriptor under the limit.
    for (int fd; (fd = ::dup(0)) >= 0;)
        held.push_back(fd);
    CapturingNotifier notifier;
    rc::CDOSOutputs dos;
    dos.SetNotifier(&notifier);
    Recorder rec(dos);
    const bool started = dos.ExecuteCommand(
        QStringLiteral("sh"), kSh, { QStringLiteral("-c"), QStringLiteral("true") });
    // Descriptors are released and the limit restored before any assertion, because a failing
    // ASSERT returns at once and would leave the process without descriptors.
    for (int fd : held)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(started);
    ASSERT_EQ(notifier.texts.size(), 1u);
    // The message carries the numeric errno, here EMFILE for a full descriptor table.
    EXPECT_EQ(notifier.texts[0], "CreatePipe failed. Error: " + std::to_string(EMFILE));
    QTest::qWait(100);
    EXPECT_TRUE(rec.events.empty());
}

TEST(CDOSOutputs, TextOnlyCommandResolvesBlankPathsShortestFirst)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("my tools")));
    const QString longer = dir.filePath(QStringLiteral("my tools/run"));
    // The script prints a label, then each argument in brackets, so the boundaries between
    // arguments show in the output.
    writeScript(longer, "printf 'long:'; for a in \"$@\"; do printf '[%s]' \"$a\"; done");
    // Worked: for ".../my tools/run a "b c" $HOME", the shortest prefix ".../my" does not exist
    // yet, so ".../my tools/run" runs with a, b c and $HOME; $HOME stays unexpanded because no
    // shell parses the line.
    const QString line = longer + QStringLiteral(" a \"b c\" $HOME");

    rc::CDOSOutputs dos;
    Recorder rec(dos);
    ASSERT_TRUE(dos.ExecuteCommand(line));
    ASSERT_TRUE(rec.WaitOver());
    EXPECT_EQ(dos.Outputs(), QStringLiteral("long:[a][b c][$HOME]"));

    // Once the shorter prefix names a program, it wins and the rest are its arguments.
    writeScript(dir.filePath(QStringLiteral("my")),
        "printf 'short:'; for a in \"$@\"; do printf '[%s]' \"$a\"; done");
    rec.overs = 0;
    ASSERT_TRUE(dos.ExecuteCommand(line));
    ASSERT_TRUE(rec.WaitOver());
    // Now ".../my" runs, and "tools/run" becomes its first argument.
    EXPECT_EQ(dos.Outputs(), QStringLiteral("short:[tools/run][a][b c][$HOME]"));

    // A quoted program path is taken as quoted.
    rec.overs = 0;
    // Quoting the path makes it the only candidate, so the blank inside it is not a split point.
    ASSERT_TRUE(dos.ExecuteCommand(QLatin1Char('"') + longer + QStringLiteral("\" x")));
    ASSERT_TRUE(rec.WaitOver());
    EXPECT_EQ(dos.Outputs(), QStringLiteral("long:[x]"));
}

TEST(CDOSOutputs, OwnerMayDeleteTheRunnerFromCommandOver)
{
    auto *dos = new rc::CDOSOutputs;
    // The QPointer turns null once the runner is deleted, which is how the wait below sees the
    // deferred delete happen.
    QPointer<rc::CDOSOutputs> guard(dos);
    QObject context;
    // deleteLater defers the delete until control returns to the event loop, after the runner has
    // finished emitting CommandOver.
    QObject::connect(dos, &rc::CDOSOutputs::CommandOver, &context, [dos] { dos->deleteLater(); });
    ASSERT_TRUE(dos->ExecuteCommand(
        QStringLiteral("sh"), kSh, { QStringLiteral("-c"), QStringLiteral("echo x") }));
    EXPECT_TRUE(QTest::qWaitFor([&guard] { return guard.isNull(); }, 20000));
}

TEST(CDOSOutputs, DestroyingARunningRunnerEndsItsChild)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    qint64 pid = 0;
    {
        rc::CDOSOutputs dos;
        Recorder rec(dos);
        ASSERT_TRUE(dos.ExecuteCommand(QStringLiteral("sh"), kSh,
            { QStringLiteral("-c"),
                QStringLiteral("echo $$ > '%1'; exec sleep 60").arg(pidFile) }));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFile::exists(pidFile) && QFileInfo(pidFile).size() > 0; }, 10000));
        QFile f(pidFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Because of exec, the pid the shell wrote with $$ is that of the sleep it became.
        pid = f.readAll().trimmed().toLongLong();
    }
    ASSERT_GT(pid, 0);
    // Leaving the scope destroys the runner; the child's /proc entry being gone shows it was ended
    // and reaped, not left running.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1/cmdline").arg(pid)));
}

} // namespace
