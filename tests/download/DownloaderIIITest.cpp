/*
 * Tests DownloaderIII only through its signals and getters: RTMP downloads run a shell script,
 * placed as rtmp.dll in a temporary program folder, in place of the real tool, and HTTP downloads
 * go to an nginx started once for the suite or to the faulty servers from the support header. A
 * Recorder turns the four signals into an ordered list of Events, so a test can compare whole
 * sequences. A ManualClock fixes start and last times, which makes the speed values exact. Several
 * tests cancel, or even delete, the downloader from inside its own signal handlers, so they check
 * behaviour that is re-entered while a signal is being delivered.
 */
#include "download/DownloaderIII.h"

#include "download/DownloadTestSupport.h"
#include "support/Notifier.h"
#include "support/ProgramFolder.h"
#include "support/TestServers.h"

#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using rc::test::ReadFile;
using rc::test::WriteFile;

// One observed signal: kind is p for progress, c for complete, x for cancelled and e for error.
struct Event
{
    char kind; // p c x e
    // The signal's qint64 argument; errors have none and keep 0.
    qint64 amount = 0;
    // Only errors fill this, with the RunResult detail.
    QString text;
    bool operator==(const Event &o) const
    {
        // Text counts only for errors, so the expected values in tests can leave it as {} for
        // every other kind.
        return kind == o.kind && amount == o.amount && (kind != 'e' || text == o.text);
    }
};

// Lets gtest print a failing sequence readably, e.g. p(1536) or e(0, detail).
std::ostream &operator<<(std::ostream &os, const Event &e)
{
    return os << e.kind << "(" << e.amount << (e.text.isEmpty() ? "" : ", " + e.text.toStdString())
              << ")";
}

// Records every signal of one downloader in the order it was emitted; the connections hang on
// `context`, so they end when the recorder is destroyed or the downloader is deleted.
struct Recorder
{
    explicit Recorder(rc::DownloaderIII &dl)
    {
        // Each lambda pushes synchronously, so a test sees the events as soon as the downloader
        // has emitted them.
        QObject::connect(&dl, &rc::DownloaderIII::DownloadProgress, &context, [this](qint64 v) {
            events.push_back({ 'p', v, {} });
        });
        QObject::connect(&dl, &rc::DownloaderIII::DownloadComplete, &context, [this](qint64 v) {
            events.push_back({ 'c', v, {} });
        });
        QObject::connect(&dl, &rc::DownloaderIII::DownloadCancelled, &context, [this](qint64 v) {
            events.push_back({ 'x', v, {} });
        });
        QObject::connect(
            &dl, &rc::DownloaderIII::DownloadError, &context, [this](const rc::RunResult &r) {
                events.push_back({ 'e', 0, QString::fromStdString(r.detail) });
            });
    }
    // The bool comparison adds 0 or 1 per event.
    int Count(char kind) const
    {
        int n = 0;
        for (const Event &e : events)
            n += e.kind == kind;
        return n;
    }
    // Mostly used as Without('p'): the number of progress events varies from run to run, but the
    // end events must not.
    std::vector<Event> Without(char kind) const
    {
        std::vector<Event> out;
        for (const Event &e : events)
            if (e.kind != kind)
                out.push_back(e);
        return out;
    }
    QObject context;
    std::vector<Event> events;
};

// Keeps only the message text, so tests can compare exactly what the user would be shown.
class CapturingNotifier final : public rc::Notifier
{
public:
    void ShowMessage(rc::MessageIcon, const std::string &, const std::string &text) override
    {
        texts.push_back(text);
    }
    std::vector<std::string> texts;
};

// A program folder whose rtmp.dll is a script standing in for the RTMP tool.
class FakeToolFolder
{
public:
    explicit FakeToolFolder(const QByteArray &script)
    {
        QFile f(m_dir.filePath(QStringLiteral("rtmp.dll")));
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n" + script);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        rc::SetProgramFolderForTesting(m_dir.path());
    }
    // Runs before m_dir is destroyed, so the folder setting never outlives the directory it names.
    ~FakeToolFolder() { rc::SetProgramFolderForTesting(QString()); }
    QString Path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// False if the RTMP run is still going after 20 s, which the tests turn into an assertion failure.
bool waitToolEnd(rc::DownloaderIII &dl)
{
    return QTest::qWaitFor([&dl] { return !dl.m_cRtmpDownload().Running(); }, 20000);
}

// An RTMP size probe cannot learn a size: it answers -1 before GetURLFileSize returns, and
// FileSize already holds -1 inside the handler.
TEST(DownloaderIII, RtmpProbeAnswersMinusOneInsideTheCall)
{
    rc::DownloaderIII dl;
    Recorder rec(dl);
    std::int64_t sizeInHandler = 0;
    QObject ctx;
    QObject::connect(
        &dl, &rc::DownloaderIII::DownloadProgress, &ctx, [&] { sizeInHandler = dl.FileSize(); });
    dl.SetRtmpPlayPath(QStringLiteral("mp4:clip"));
    dl.GetURLFileSize(QStringLiteral("rtmp://example.invalid/app"), QStringLiteral("mp4:clip"));
    ASSERT_EQ(rec.events, (std::vector<Event> { { 'p', -1, {} } }));
    EXPECT_EQ(sizeInHandler, -1);
    EXPECT_FALSE(dl.IsRtmp()) << "a probe leaves IsRtmp alone";
    EXPECT_EQ(dl.Url(), QStringLiteral("rtmp://example.invalid/app"));
    EXPECT_EQ(dl.RtmpPlayPath(), QStringLiteral("mp4:clip"));
    EXPECT_TRUE(dl.Filename().startsWith(QLatin1String("temp")));
}

// The script's w loops until the file go<N> exists; the progress handler creates go1, go2, go3 in
// turn, one per event seen.
TEST(DownloaderIII, RtmpRelaysKilobytesAsWholeBytesWithSpeed)
{
    // The tool writes its next piece only when the test has seen the previous one, so every
    // piece is a chunk of its own.
    FakeToolFolder tool("w() { while [ ! -e \"${0%/*}/go$1\" ]; do sleep 0.02; done; }\n"
                        "printf 'stream' > \"$6\"\n"
                        "printf 'RTMPDump v2.4\\n'; w 1\n"
                        "printf '\\r1.5 kB / 0.10 sec'; w 2\n"
                        "printf '\\r1234.567 kB / 1.00 sec (5.0%%)'; w 3\n"
                        "printf '\\r2.5 kB / 2.00 sec (100.0%%)\\nDownload complete\\n' >&2\n");
    rc::ManualClock clock;
    // Start at 10000 ms and advance 512 ms before any output is read, so each speed is bytes
    // divided by 512 elapsed ms.
    clock.SetNowMs(10000);
    rc::DownloaderIII dl(nullptr, clock);
    Recorder rec(dl);
    std::vector<std::int32_t> speeds;
    QObject ctx;
    QObject::connect(&dl, &rc::DownloaderIII::DownloadProgress, &ctx, [&] {
        speeds.push_back(dl.Speed());
        // speeds.size() is already 1 after the first event (the banner), so that event releases
        // the script's "w 1".
        QFile go(tool.Path(QStringLiteral("go%1").arg(speeds.size())));
        go.open(QIODevice::WriteOnly);
    });
    dl.BeginDownload(QStringLiteral("rtmp://127.0.0.1/vod"), tool.Path(QStringLiteral("out.flv")),
        QStringLiteral("clip"));
    EXPECT_TRUE(dl.IsRtmp());
    EXPECT_EQ(dl.StartTime(), 10000);
    // Moved before the event loop runs, so every progress handler sees LastTime 10512.
    clock.AdvanceMs(512);
    ASSERT_TRUE(waitToolEnd(dl));
    QTest::qWait(50);
    // The completion text is only progress until the tool has ended well; then Complete
    // carries the amount of the chunk that held the text, after the final empty chunk.
    EXPECT_EQ(rec.events,
        (std::vector<Event> { { 'p', 0, {} }, { 'p', 1536, {} }, { 'p', 1264196, {} },
            { 'p', 2560, {} }, { 'p', 0, {} }, { 'c', 2560, {} } }));
    // Speed: the banner gives 0/512; 1536/512 = 3; 1264196.608/512 = 2469.1 -> 2469;
    // 2560/512 = 5; the final empty chunk gives 0 again.
    EXPECT_EQ(speeds, (std::vector<std::int32_t> { 0, 3, 2469, 5, 0 }));
    // Kilobytes become bytes as kB*1024 with the fraction dropped: 1.5 kB is 1536, 1234.567 kB is
    // 1264196.608, so 1264196, and 2.5 kB is 2560.
    EXPECT_EQ(dl.LastTime(), 10512);
    // An RTMP download never learns a total, so FileSize stays 0.
    EXPECT_EQ(dl.FileSize(), 0);
    const QString target = tool.Path(QStringLiteral("out.flv"));
    EXPECT_EQ(ReadFile(target), QByteArray("stream"));
    // The tool writes to target.part, and after a good run only the renamed target remains.
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));

    // The download has ended: a late Stop raises nothing more.
    EXPECT_TRUE(dl.CancelAllDownload(true));
    QTest::qWait(20);
    EXPECT_EQ(rec.events.size(), 6u);
    EXPECT_EQ(ReadFile(target), QByteArray("stream"));
}

// A target containing a semicolon and $(id), and a play path with a space, must each reach the
// script as a single argument; the script prints every argument in brackets.
TEST(DownloaderIII, RtmpToolGetsItsArgumentsUnsplit)
{
    FakeToolFolder tool("for a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                        ": > \"$6\"; printf '\\nDownload complete\\n'\n");
    rc::DownloaderIII dl;
    Recorder rec(dl);
    const QString target = tool.Path(QStringLiteral("my video; $(id).flv"));
    dl.BeginDownload(
        QStringLiteral("rtmp://127.0.0.1:1935/vod"), target, QStringLiteral("mp4:a b"));
    ASSERT_TRUE(waitToolEnd(dl));
    // CommandLine is the joined text shown to the user, without quotes, and differs from the
    // argument list that was actually passed.
    const rc::CDOSOutputs &dos = dl.m_cRtmpDownload().objDos();
    EXPECT_EQ(dos.CommandLine(),
        rc::ProgramFolder() + QStringLiteral("rtmp.dll -r rtmp://127.0.0.1:1935/vod -y mp4:a b -o ")
            + target);
    // The shown command line names the target; the tool itself writes beside it.
    EXPECT_TRUE(
        dos.Outputs().startsWith(QStringLiteral("[-r][rtmp://127.0.0.1:1935/vod][-y][mp4:a b][-o][")
            + target + QStringLiteral(".part]")))
        << dos.Outputs().toStdString();
    EXPECT_EQ(rec.Count('c'), 1);
    EXPECT_EQ(rec.Count('e'), 0);
}

// Each tool first writes "half a stream" to the part file; whatever way it then fails, the old
// target must stay byte for byte and the part file must go.
TEST(DownloaderIII, RtmpRunsThatDoNotFinishEndInOneErrorAndKeepTheOldFile)
{
    // Each tool writes part of a stream first, as a real one would before it fails.
    const struct
    {
        QByteArray script;
        const char *says; // in the error text
    } rows[] = {
        { "printf '\\r10.0 kB / 1.0 sec'; exit 0\n", "before it was complete (exit code 0)" },
        { "printf 'ERROR: Closing connection: NetStream.Play.StreamNotFound\\n'; exit 1\n",
            "StreamNotFound" },
        // It said so, but failed: the exit code decides.
        { "printf '\\r10.0 kB\\nDownload complete\\n'; exit 2\n", "exit code 2" },
        { "kill -9 $$\n", "before it was complete" },
    };
    // 5000 random bytes with seed 5, so any partial overwrite of the old target would show.
    const QByteArray old = rc::test::RandomBytes(5000, 5);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.script.toStdString());
        // "kill -9 $$" kills the script's own shell, so it ends on a signal rather than with an
        // exit code.
        FakeToolFolder tool("printf 'half a stream' > \"$6\"\n" + row.script);
        const QString target = tool.Path(QStringLiteral("o.flv"));
        ASSERT_TRUE(WriteFile(target, old));
        rc::DownloaderIII dl;
        Recorder rec(dl);
        dl.BeginDownload(QStringLiteral("rtmp://127.0.0.1/vod"), target, QStringLiteral("x"));
        ASSERT_TRUE(waitToolEnd(dl));
        QTest::qWait(20);
        // Exactly one end event per run, with nothing after it.
        ASSERT_EQ(rec.Without('p').size(), 1u);
        EXPECT_EQ(rec.events.back().kind, 'e');
        EXPECT_TRUE(rec.events.back().text.contains(QLatin1String(row.says)))
            << rec.events.back().text.toStdString();
        EXPECT_TRUE(ReadFile(target) == old);
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
    }
}

// The shebang names an interpreter that does not exist, so the tool cannot start at all; the run
// must still end, with the notifier's message and one error.
TEST(DownloaderIII, RtmpToolThatCannotBeExecutedEndsInError)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        QFile f(folder.filePath(QStringLiteral("rtmp.dll")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/no/such/interpreter\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    rc::SetProgramFolderForTesting(folder.path());
    const QString target = folder.filePath(QStringLiteral("o.flv"));
    ASSERT_TRUE(WriteFile(target, "old"));
    CapturingNotifier notifier;
    rc::DownloaderIII dl;
    dl.SetNotifier(&notifier);
    Recorder rec(dl);
    dl.BeginDownload(QStringLiteral("rtmp://127.0.0.1/vod"), target, QStringLiteral("x"));
    // Waits on events rather than on waitToolEnd, because a tool that never started may never have
    // been running.
    const bool ended = QTest::qWaitFor([&] { return !rec.Without('p').empty(); }, 10000);
    QTest::qWait(50);
    // Reset before the asserts, since a failing ASSERT returns early and would leave the folder
    // set for later tests.
    rc::SetProgramFolderForTesting(QString());
    ASSERT_TRUE(ended) << "the run must end although the tool never ran";
    EXPECT_EQ(notifier.texts, (std::vector<std::string> { "File or command not found" }));
    ASSERT_EQ(rec.Without('p').size(), 1u);
    EXPECT_EQ(rec.events.back().kind, 'e');
    EXPECT_FALSE(dl.m_cRtmpDownload().Running());
    EXPECT_EQ(ReadFile(target), QByteArray("old"));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
}

// With no rtmp.dll in the folder, both the message and the error arrive inside BeginDownload, so
// the test does not wait.
TEST(DownloaderIII, MissingRtmpToolShowsTheMessageAndRaisesError)
{
    QTemporaryDir empty;
    rc::SetProgramFolderForTesting(empty.path());
    CapturingNotifier notifier;
    rc::DownloaderIII dl;
    dl.SetNotifier(&notifier);
    Recorder rec(dl);
    dl.BeginDownload(QStringLiteral("rtmp://127.0.0.1/vod"),
        empty.filePath(QStringLiteral("o.flv")), QStringLiteral("x"));
    rc::SetProgramFolderForTesting(QString());
    EXPECT_EQ(notifier.texts, (std::vector<std::string> { "File or command not found" }));
    ASSERT_EQ(rec.events.size(), 1u) << "the owner hears of it inside the call";
    EXPECT_EQ(rec.events[0].kind, 'e');
}

// Runs once for a plain cancel and once for an abort; the script reports 10 kB, then 20 kB, and
// then exec sleep 60 keeps the process alive until the cancel ends it.
TEST(DownloaderIII, CancelRelaysTheLastAmountAndTheAbortFlag)
{
    for (const bool abort : { false, true }) {
        FakeToolFolder tool("printf 'part' > \"$6\"\n"
                            "printf '\\r10 kB / 1 sec'; sleep 0.3; printf '\\r20 kB / 2 sec'; "
                            "exec sleep 60\n");
        const QString target = tool.Path(QStringLiteral("o.flv"));
        ASSERT_TRUE(WriteFile(target, "kept"));
        rc::DownloaderIII dl;
        Recorder rec(dl);
        // Starts at the opposite of what is expected, so a missing Cancelled signal makes the
        // final comparison fail.
        bool abortedInHandler = !abort;
        QObject ctx;
        QObject::connect(&dl, &rc::DownloaderIII::DownloadProgress, &ctx, [&](qint64 bytes) {
            // 20 kB is 20480 bytes, the second report; the cancel is made from inside the progress
            // handler.
            if (bytes == 20480) {
                if (abort)
                    EXPECT_TRUE(dl.CancelAllDownload(true));
                else
                    EXPECT_TRUE(dl.CancelAllDownload());
            }
        });
        bool partGoneInHandler = false;
        QObject::connect(&dl, &rc::DownloaderIII::DownloadCancelled, &ctx, [&] {
            abortedInHandler = dl.Aborted();
            // The part file must already be gone when Cancelled is emitted, not only some time
            // later.
            partGoneInHandler = !QFileInfo::exists(target + QStringLiteral(".part"));
        });
        dl.BeginDownload(QStringLiteral("rtmp://127.0.0.1/vod"), target, QStringLiteral("x"));
        ASSERT_TRUE(waitToolEnd(dl));
        QTest::qWait(50);
        // Nothing after the cancel: no error, not even the final empty chunk's progress.
        EXPECT_EQ(rec.events.back(), (Event { 'x', 20480, {} }));
        EXPECT_EQ(rec.Without('p'), (std::vector<Event> { { 'x', 20480, {} } }));
        EXPECT_TRUE(partGoneInHandler);
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
        EXPECT_EQ(ReadFile(target), QByteArray("kept"));
        EXPECT_EQ(abortedInHandler, abort);
        EXPECT_EQ(dl.Aborted(), abort);
    }
}

// Suite-wide files and server: v.flv holds 2 MiB + 3 random bytes, big.flv is sized by resize() to
// kBig, and /moved answers 302 to /v.flv.
class DownloaderIIIHttpTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        s_body = rc::test::RandomBytes(2 * 1024 * 1024 + 3, 11);
        ASSERT_TRUE(WriteFile(s_root->filePath(QStringLiteral("v.flv")), s_body));
        QFile big(s_root->filePath(QStringLiteral("big.flv")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(kBig));
        big.close();
        s_nginx = std::make_unique<rc::test::NginxServer>();
        ASSERT_TRUE(s_nginx->Start(s_root->path(), false, {},
            QStringLiteral("  location = /moved { return 302 /v.flv; }\n")))
            << s_nginx->ErrorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        s_root.reset();
    }
    // 2^31 + 1 = 2147483649 bytes, one past the largest 32-bit signed value, so any truncated size
    // shows.
    static constexpr qint64 kBig = (qint64(1) << 31) + 1;
    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<rc::test::NginxServer> s_nginx;
    static QByteArray s_body;
    // A fresh output directory for each test.
    QTemporaryDir m_out;
};
std::unique_ptr<QTemporaryDir> DownloaderIIIHttpTest::s_root;
std::unique_ptr<rc::test::NginxServer> DownloaderIIIHttpTest::s_nginx;
QByteArray DownloaderIIIHttpTest::s_body;

// The size is known for the plain file and for the redirect; for /chunked the size stays 0 and
// Complete carries 0.
TEST_F(DownloaderIIIHttpTest, DownloadsThroughHttpWithSizeAndSpeed)
{
    for (const QString &path :
        { QStringLiteral("/v.flv"), QStringLiteral("/chunked/v.flv"), QStringLiteral("/moved") }) {
        SCOPED_TRACE(path.toStdString());
        rc::ManualClock clock;
        rc::DownloaderIII dl(nullptr, clock);
        Recorder rec(dl);
        const bool withLength = !path.startsWith(QLatin1String("/chunked"));
        bool ok = true;
        QObject ctx;
        // With 1000 ms elapsed, speed is bytes/1000 rounded to nearest: 2097155 bytes give 2097.
        QObject::connect(&dl, &rc::DownloaderIII::DownloadProgress, &ctx, [&](qint64 bytes) {
            ok = ok
                && dl.Speed()
                    == static_cast<std::int32_t>(
                        std::nearbyint(static_cast<double>(bytes) / 1000.0))
                && dl.FileSize() == (withLength ? s_body.size() : 0) && dl.LastTime() == 1000;
        });
        const QString target = m_out.filePath(QStringLiteral("v.flv"));
        // Removes the previous iteration's result so this run starts from an empty target.
        QFile::remove(target);
        dl.BeginDownload(s_nginx->HttpUrl(path), target); // no play path: HTTP
        EXPECT_FALSE(dl.IsRtmp());
        EXPECT_EQ(dl.Filename(), target);
        EXPECT_EQ(dl.FileSize(), 0);
        // Advanced before the event loop runs, so every progress handler sees exactly 1000 ms.
        clock.AdvanceMs(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rec.Without('p').empty(); }, 20000));
        EXPECT_EQ(
            rec.Without('p'), (std::vector<Event> { { 'c', withLength ? s_body.size() : 0, {} } }));
        EXPECT_TRUE(ok);
        EXPECT_GE(rec.Count('p'), 1);
        EXPECT_TRUE(ReadFile(target) == s_body);

        // Over is over: a Stop after the end raises nothing.
        const auto before = rec.events.size();
        EXPECT_TRUE(dl.CancelAllDownload(true));
        QTest::qWait(20);
        EXPECT_EQ(rec.events.size(), before);
        EXPECT_TRUE(ReadFile(target) == s_body);
    }
}

// A probe emits exactly one progress event, holding the exact size even above 2^31 and, for the
// redirect, the size of v.flv, while Url keeps the URL that was asked for.
TEST_F(DownloaderIIIHttpTest, HttpProbeGivesTheExactSize)
{
    for (const auto &[path, size] : { std::pair { QStringLiteral("/big.flv"), kBig },
             std::pair { QStringLiteral("/moved"), qint64(s_body.size()) } }) {
        rc::DownloaderIII probe;
        Recorder rec(probe);
        std::vector<std::pair<std::int64_t, QString>> seen;
        QObject ctx;
        QObject::connect(&probe, &rc::DownloaderIII::DownloadProgress, &ctx,
            [&] { seen.emplace_back(probe.FileSize(), probe.Url()); });
        const QString url = s_nginx->HttpUrl(path);
        probe.GetURLFileSize(url);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 20000));
        // Extra time so that a late second progress event, or any end event, would be caught.
        QTest::qWait(200);
        EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, QString>> { { size, url } }));
        EXPECT_EQ(rec.Without('p').size(), 0u);
    }
}

TEST_F(DownloaderIIIHttpTest, FailuresEndInDownloadError)
{
    // The dropped connection is retried at once; what arrived stays for a later run.
    const rc::test::QuickRetries quick;
    // Announces 500000 bytes but sends 1000, then closes the connection.
    rc::test::DroppingServer dropping(500000, 1000);
    // A 404, a dropped body, and an rtmp URL with no play path, which goes to HTTP; each must end
    // in one error.
    for (const QString &url : { s_nginx->HttpUrl(QStringLiteral("/none.flv")), dropping.Url(),
             QStringLiteral(
                 "rtmp://127.0.0.1/vod/clip") }) { // no play path: HTTP, which cannot read it
        SCOPED_TRACE(url.toStdString());
        rc::DownloaderIII dl;
        Recorder rec(dl);
        dl.BeginDownload(url, m_out.filePath(QStringLiteral("f.flv")));
        EXPECT_FALSE(dl.IsRtmp());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rec.Without('p').empty(); }, 20000));
        EXPECT_EQ(rec.Without('p').size(), 1u);
        EXPECT_EQ(rec.events.back().kind, 'e');
        // Only the dropped body leaves a part file, and it is removed before the next URL reuses
        // the name.
        EXPECT_EQ(
            QFileInfo::exists(m_out.filePath(QStringLiteral("f.flv.part"))), url == dropping.Url());
        rc::HttpTransfer::RemovePartFiles(m_out.filePath(QStringLiteral("f.flv")));
    }
}

// The downloader lives on the heap and deletes itself via deleteLater in its Cancelled handler;
// the QPointer shows when that has happened.
TEST_F(DownloaderIIIHttpTest, CancelKeepsTheTargetAndMayEndTheOwner)
{
    const QString target = m_out.filePath(QStringLiteral("c.flv"));
    ASSERT_TRUE(WriteFile(target, "reserved"));
    auto *dl = new rc::DownloaderIII;
    QPointer<rc::DownloaderIII> guard(dl);
    Recorder rec(*dl);
    QObject ctx;
    // Cancels at the first progress that carries bytes.
    QObject::connect(dl, &rc::DownloaderIII::DownloadProgress, &ctx, [dl](qint64 bytes) {
        if (bytes > 0)
            dl->CancelAllDownload(true);
    });
    QObject::connect(dl, &rc::DownloaderIII::DownloadCancelled, &ctx, [dl] {
        EXPECT_TRUE(dl->Aborted());
        dl->deleteLater(); // the job window closes on the end event
    });
    dl->BeginDownload(s_nginx->HttpUrl(QStringLiteral("/chunked/big.flv")), target);
    // Stops waiting on the first end event, or if the downloader is already gone.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return guard.isNull() || !rec.Without('p').empty(); }, 20000));
    // 2 GiB, the cancel at the first bytes: another end means the file came whole first.
    ASSERT_FALSE(rec.Without('p').empty());
    // At 2 GiB + 1 byte a Complete cannot come first unless the whole body arrived before the
    // cancel took effect.
    ASSERT_EQ(rec.Without('p').front().kind, 'x') << "the fixture was too fast for the cancel";
    ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 20000));
    EXPECT_EQ(rec.Without('p').size(), 1u);
    EXPECT_EQ(rec.events.back().kind, 'x');
    EXPECT_GT(rec.events.back().amount, 0);
    // A cancelled download leaves the existing target untouched and removes its part file.
    EXPECT_EQ(ReadFile(target), QByteArray("reserved"));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
}

} // namespace
