/*
 * Drives AVC with shell scripts that PutScriptConverter places in a temporary program folder under
 * the name avformat.dll. Each script's $0 is therefore the converter path, and files the script
 * writes next to itself (.ran, .args, .seen) tell the test what it was given. A Recorder turns
 * AVC's signals into lines of text. Each test sets the source and destination, calls
 * ConvertMedia(true) and waits until the last line is Complete or an error. It then compares the
 * whole event list and the destination file.
 */
#include "ConvertTestSupport.h"

#include "convert/AVC.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace rc {
namespace {

using test::TempProgramFolder;

// Everything an AVC reported, in order, as text ("Converting 205 5", "Complete", ...).
class Recorder : public QObject
{
public:
    // The Recorder is the context object of every connection, so the connections end when it is
    // destroyed.
    explicit Recorder(AVC &avc)
    {
        connect(&avc, &AVC::Converting, this, [this](qint32 d, qint32 p) {
            events << QStringLiteral("Converting %1 %2").arg(d).arg(p);
        });
        connect(&avc, &AVC::Complete, this, [this] { events << QStringLiteral("Complete"); });
        connect(&avc, &AVC::Cancelled, this, [this] { events << QStringLiteral("Cancelled"); });
        connect(&avc, &AVC::ErrorEvent, this, [this](const RunResult &r) {
            events << QStringLiteral("ErrorEvent ") + QString::fromStdString(r.detail);
        });
    }
    // Cancelled is not treated as an end, because a cancelled run is expected to finish with
    // Complete.
    bool Ended() const
    {
        return !events.isEmpty()
            && (events.last() == QLatin1String("Complete")
                || events.last().startsWith(QLatin1String("ErrorEvent")));
    }
    // 20 seconds by default, enough for a converter process to start and exit.
    bool WaitEnd(int ms = 20000)
    {
        return QTest::qWaitFor([this] { return Ended(); }, ms);
    }
    QStringList events;
};

class AvcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.IsValid());
        ASSERT_TRUE(data.isValid());
        // The space in the source name and the parentheses in the destination name check that
        // paths reach the converter as single arguments.
        source = data.filePath(QStringLiteral("in put.flv"));
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Any content will do; no script reads the source.
        f.write("not really a clip");
        f.close();
        // The destination is not created here, so the tests can see whether AVC creates it.
        dest = data.filePath(QStringLiteral("out(1).mp4"));
    }

    TempProgramFolder folder;
    QTemporaryDir data;
    QString source;
    QString dest;
};

TEST_F(AvcTest, MissingSettingsAreReportedOnceAndStartNothing)
{
    struct Case
    {
        bool withSource;
        bool withDest;
        const char *message;
    };
    // The source is checked before the destination: when both are missing, only the source message
    // appears.
    const Case cases[] = {
        { false, true, "No source filename defined" },
        { false, false, "No source filename defined" },
        { true, false, "No destination filename defined" },
    };
    // If the converter ran at all, it would leave avformat.dll.ran beside itself.
    ASSERT_TRUE(folder.PutScriptConverter("touch \"$0.ran\""));
    for (const Case &c : cases) {
        AVC avc;
        Recorder rec(avc);
        if (c.withSource)
            avc.SetSourceFile(source);
        if (c.withDest)
            avc.SetDestFile(dest);
        avc.ConvertMedia(true);
        ASSERT_TRUE(rec.WaitEnd());
        // Gives any late signal time to arrive, so the list must hold exactly one error event.
        QTest::qWait(50); // nothing more may follow
        EXPECT_EQ(
            rec.events, QStringList { QStringLiteral("ErrorEvent ") + QLatin1String(c.message) });
        EXPECT_FALSE(QFile::exists(dest)) << c.message;
        EXPECT_FALSE(QFile::exists(folder.File(QStringLiteral("avformat.dll.ran"))));
    }
}

TEST_F(AvcTest, MissingConverterLeavesTheEmptyDestination)
{
    AVC avc;
    Recorder rec(avc);
    avc.SetSourceFile(source);
    avc.SetDestFile(dest);
    avc.ConvertMedia(true);
    ASSERT_TRUE(rec.WaitEnd());
    // No converter is placed, so the lookup fails, yet the destination below exists with size 0:
    // the empty destination is created even when the converter cannot be found.
    EXPECT_EQ(
        rec.events, QStringList { QStringLiteral("ErrorEvent Unable to locate avformat.dll") });
    ASSERT_TRUE(QFileInfo::exists(dest));
    EXPECT_EQ(QFileInfo(dest).size(), 0);
}

TEST_F(AvcTest, CommandLineAndArgumentsOfARun)
{
    // The converter writes its arguments one a line, so the test sees what it was given.
    ASSERT_TRUE(folder.PutScriptConverter(
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n" + test::WritesMedia()));
    AVC avc;
    Recorder rec(avc);
    avc.SetSourceFile(source);
    avc.SetDestFile(dest);
    // The codec text carries extra options; the expected arguments below show it split on spaces
    // into four arguments.
    avc.SetVideoCodec(QStringLiteral("mpeg4 -vtag divx"));
    avc.SetAudioChannels(QStringLiteral("2"));
    avc.SetSameQuality(true);
    avc.ConvertMedia(true);
    ASSERT_TRUE(rec.WaitEnd());
    EXPECT_EQ(rec.events, QStringList { QStringLiteral("Complete") });

    const QString tool = folder.File(QStringLiteral("avformat.dll"));
    // In this displayed text only the source and the destination are quoted; the codec options
    // follow unquoted.
    EXPECT_EQ(avc.CommandLineText(),
        tool + QStringLiteral(" -i \"") + source
            + QStringLiteral("\" -y -vcodec mpeg4 -vtag divx -sameq -ac 2 \"") + dest
            + QStringLiteral("\""));
    QFile args(tool + QStringLiteral(".args"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QStringList expected
        = { QStringLiteral("-i"), source, QStringLiteral("-y"), QStringLiteral("-vcodec"),
              QStringLiteral("mpeg4"), QStringLiteral("-vtag"), QStringLiteral("divx"),
              QStringLiteral("-sameq"), QStringLiteral("-ac"), QStringLiteral("2"), dest };
    // The source arrives as one line despite its space, which shows it was passed as a single
    // argument.
    EXPECT_EQ(QString::fromLocal8Bit(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        expected);
}

TEST_F(AvcTest, OnlyTheDestinationIsCreatedAndAnExistingOneIsKept)
{
    // The converter notes what the destination held when it began, then writes it.
    ASSERT_TRUE(folder.PutScriptConverter(
        "for a; do last=$a; done; cp \"$last\" \"$0.seen\"\n" + test::WritesMedia()));
    // The destination already holds 4 bytes; if AVC emptied it before the run, the .seen copy
    // would be empty.
    QFile existing(dest);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    AVC avc;
    Recorder rec(avc);
    avc.SetSourceFile(source);
    avc.SetDestFile(dest);
    avc.ConvertMedia(true);
    ASSERT_TRUE(rec.WaitEnd());
    QFile seen(folder.File(QStringLiteral("avformat.dll.seen")));
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    EXPECT_EQ(seen.readAll(), "keep");
    EXPECT_EQ(rec.events, QStringList { QStringLiteral("Complete") });
}

TEST_F(AvcTest, FailedOrStoppedRunLeavesNoHalfWrittenOutput)
{
    struct Case
    {
        QByteArray script;
        bool cancel;
        bool destHadContent;
        qint64 sizeAfter; // -1: the media the converter wrote
    };
    // The first case fails after writing and the second is cancelled mid-run after printing
    // progress; both end with the destination emptied to 0 bytes.
    const Case cases[] = {
        { "for a; do last=$a; done; printf 'partial' > \"$last\"; exit 1", false, false, 0 },
        { "for a; do last=$a; done; printf 'partial' > \"$last\"; printf 'time=1.0 \\n'; exec "
          "sleep 60",
            true, false, 0 },
        // Written completely: kept.
        { test::WritesMedia() + "exit 0", false, false, -1 },
        // Said to be complete, but no media: the reserved name is emptied again.
        { "for a; do last=$a; done; printf 'whole' > \"$last\"; exit 0", false, false, 0 },
        // A destination that held a file before the run is not ours to empty.
        { "exit 1", false, true, 4 },
    };
    for (const Case &c : cases) {
        // Each case starts with no destination unless it asks for one, so no case sees the
        // previous case's output.
        QFile::remove(dest);
        if (c.destHadContent) {
            QFile f(dest);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        ASSERT_TRUE(folder.PutScriptConverter(c.script));
        AVC avc;
        Recorder rec(avc);
        avc.SetSourceFile(source);
        avc.SetDestFile(dest);
        avc.ConvertMedia(true);
        if (c.cancel) {
            // Waiting for the first progress event makes sure the converter is running and has
            // already written to the destination before the cancel.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !rec.events.isEmpty(); }, 10000));
            avc.CancelConvert();
        }
        ASSERT_TRUE(rec.WaitEnd()) << c.script.constData();
        // -1 resolves to WrittenMediaSize; the last case keeps the 4 bytes of "keep".
        EXPECT_EQ(QFileInfo(dest).size(), c.sizeAfter < 0 ? test::WrittenMediaSize() : c.sizeAfter)
            << c.script.constData();
        // Size 0 is not absence: a failed or stopped run leaves an empty file, not a missing one.
        EXPECT_TRUE(QFileInfo::exists(dest)) << c.script.constData();
    }
}

TEST_F(AvcTest, ShortPathOfAMissingFileIsEmpty)
{
    // An existing file's short path comes back equal to it here; a missing path or an empty one
    // gives an empty string.
    EXPECT_EQ(ShortPathOf(source), source);
    EXPECT_EQ(ShortPathOf(data.filePath(QStringLiteral("gone.flv"))), QString());
    EXPECT_EQ(ShortPathOf(QString()), QString());
}

TEST_F(AvcTest, ProgressFromTheConvertersOutput)
{
    struct Case
    {
        QByteArray script;
        QStringList events;
    };
    const QByteArray writes = test::WritesMedia();
    // Progress lines may end in carriage returns. In the first case, Duration 00:03:25.45 becomes
    // 205 whole seconds, time=4.92 reports 5 and 00:00:10.50 reports 10. The time=0.00 line
    // between them raises no event.
    const Case cases[] = {
        { writes
                + "printf '  Duration: 00:03:25.45, start: 0\\n'; printf 'frame=1 time=4.92 "
                  "bitrate=1\\r';"
                  " printf 'frame=1 time=0.00 bitrate=1\\r'; printf 'frame=2 time=00:00:10.50 "
                  "bitrate=\\r'",
            { QStringLiteral("Converting 205 5"), QStringLiteral("Converting 205 10"),
                QStringLiteral("Complete") } },
        { writes
                + "printf 'Duration: N/A, x\\n'; printf 'time=3.00 \\n'; printf 'Duration: "
                  "00:00:09.00,\\n';"
                  " printf 'time=4.00 \\n'",
            { QStringLiteral("Converting 0 3"), QStringLiteral("Converting 0 4"),
                QStringLiteral("Complete") } },
        // Diagnostics on standard error count as well.
        { writes
                + "printf 'Duration: 00:00:02.00, \\n' >&2; printf 'time=00:00:02.00 bitrate\\n' "
                  ">&2",
            { QStringLiteral("Converting 2 2"), QStringLiteral("Complete") } },
        // A failing converter: its last word is the error, and no Complete.
        { "printf 'Duration: 00:00:02.00, \\n'; printf 'out.mp4: Unknown encoder\\n' >&2; exit 1",
            { QStringLiteral(
                "ErrorEvent Conversion failed (exit code 1): out.mp4: Unknown encoder") } },
    };
    // In the second case, Duration N/A gives 0, and the duration stays 0 though a Duration line
    // follows. The third case reads both lines from standard error. The fourth fails with no time
    // line, so it has no Converting events, and its error text ends with the last standard error
    // line.
    for (const Case &c : cases) {
        ASSERT_TRUE(folder.PutScriptConverter(c.script));
        AVC avc;
        Recorder rec(avc);
        avc.SetSourceFile(source);
        avc.SetDestFile(dest);
        avc.ConvertMedia(true);
        ASSERT_TRUE(rec.WaitEnd()) << c.script.constData();
        EXPECT_EQ(rec.events, c.events) << c.script.constData();
    }
}

TEST_F(AvcTest, CancelStopsTheConverterAndStillEndsWithComplete)
{
    // The script reports one progress step and then becomes sleep through exec, so the single
    // child process is the one the cancel must stop.
    ASSERT_TRUE(folder.PutScriptConverter(
        "printf 'Duration: 00:01:00.00, \\n'; printf 'time=1.00 \\n'; exec sleep 60"));
    AVC avc;
    Recorder rec(avc);
    avc.SetSourceFile(source);
    avc.SetDestFile(dest);
    avc.ConvertMedia(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rec.events.isEmpty(); }, 10000));
    EXPECT_TRUE(avc.Running());
    // Exactly one child process, the converter; its id is kept so the test can see it exit after
    // the cancel.
    const auto children = test::ChildProcesses();
    ASSERT_EQ(children.size(), 1u);
    avc.CancelConvert();
    ASSERT_TRUE(rec.WaitEnd());
    // A cancelled run still ends the list with Complete, not Cancelled.
    EXPECT_EQ(rec.events,
        (QStringList { QStringLiteral("Converting 60 1"), QStringLiteral("Complete") }));
    EXPECT_FALSE(avc.Running());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !test::ProcessAlive(children.front()); }, 5000));
    // Cancelling again, after the end, does nothing.
    avc.CancelConvert();
    QTest::qWait(50);
    EXPECT_EQ(rec.events.size(), 2);
}

TEST_F(AvcTest, StopAllConversionsEndsEveryRun)
{
    // Every run blocks in sleep until it is stopped.
    ASSERT_TRUE(folder.PutScriptConverter("exec sleep 60"));
    AVC first;
    AVC second;
    AVC idle;
    Recorder a(first);
    Recorder b(second);
    Recorder c(idle);
    for (AVC *avc : { &first, &second }) {
        avc->SetSourceFile(source);
        avc->SetDestFile(dest);
        avc->ConvertMedia(true);
    }
    // Waits until both converter processes exist, so the stop acts on two live runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::ChildProcesses().size() == 2; }, 10000));
    StopAllConversions();
    ASSERT_TRUE(a.WaitEnd());
    ASSERT_TRUE(b.WaitEnd());
    EXPECT_EQ(a.events, QStringList { QStringLiteral("Complete") });
    EXPECT_EQ(b.events, QStringList { QStringLiteral("Complete") });
    // The AVC that never started raises nothing.
    EXPECT_TRUE(c.events.isEmpty());
    // Every child process exits after the stop.
    EXPECT_TRUE(QTest::qWaitFor([] { return test::ChildProcesses().empty(); }, 5000));
}

} // namespace
} // namespace rc
