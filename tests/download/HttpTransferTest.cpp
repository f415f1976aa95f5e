/*
 * Tests HttpTransfer against one suite-wide nginx, which serves seeded random files, a sparse file
 * of over 3 GiB, files with characters browsers leave unescaped, and extra locations for a
 * redirect, a cookie, a header echo and a refused path. DroppingServer and HoldingServer provide a
 * body that is cut off and a body that is held back. A Recorder turns every signal of one transfer
 * into an ordered Event list, and tests wait for the first event that is not progress. Each test
 * then checks the events, the target, its .part and any state file.
 */
#include "download/HttpTransfer.h"

#include "download/DownloadTestSupport.h"
#include "support/HoldingServer.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using rc::test::ReadFile;
using rc::test::WriteFile;

// One recorded signal: kind p is Progress (a is bytes read, b the announced size), c is Complete
// (a is the size), x is Cancelled (a is bytes read) and e is Failed (text is the detail).
struct Event
{
    char kind; // p c x e
    qint64 a = 0;
    qint64 b = 0;
    QString text;
};

struct Recorder
{
    // The handlers are tied to context, so they stop when the Recorder is destroyed; each Recorder
    // is declared after its transfer and goes first, so no signal reaches a dead Recorder.
    explicit Recorder(rc::HttpTransfer &http)
    {
        QObject::connect(&http, &rc::HttpTransfer::Progress, &context, [this](qint64 r, qint64 s) {
            events.push_back({ 'p', r, s, {} });
        });
        QObject::connect(&http, &rc::HttpTransfer::Complete, &context, [this](qint64 s) {
            events.push_back({ 'c', s, 0, {} });
        });
        QObject::connect(&http, &rc::HttpTransfer::Cancelled, &context, [this](qint64 r) {
            events.push_back({ 'x', r, 0, {} });
        });
        QObject::connect(
            &http, &rc::HttpTransfer::Failed, &context, [this](const rc::RunResult &r) {
                events.push_back({ 'e', 0, 0, QString::fromStdString(r.detail) });
            });
    }
    // Any event other than progress ends a run, so a single complete, cancel or failure is enough.
    bool Ended() const
    {
        for (const Event &e : events)
            if (e.kind != 'p')
                return true;
        return false;
    }
    bool WaitEnd(int timeoutMs = 30000)
    {
        return QTest::qWaitFor([this] { return Ended(); }, timeoutMs);
    }
    int Count(char kind) const
    {
        int n = 0;
        for (const Event &e : events)
            n += e.kind == kind;
        return n;
    }
    // Requires at least one recorded event.
    const Event &Last() const { return events.back(); }
    QObject context;
    std::vector<Event> events;
};

class HttpTransferTest : public ::testing::Test
{
protected:
    // Every file and nginx must be in place before any test runs; a failed step stops the suite
    // and prints the helper's error.
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_root->isValid());
        // 3 MiB plus 17 bytes, so the body is not a whole number of mebibytes.
        s_body = rc::test::RandomBytes(3 * 1024 * 1024 + 17);
        ASSERT_TRUE(WriteFile(s_root->filePath(QStringLiteral("a.bin")), s_body));
        ASSERT_TRUE(WriteFile(s_root->filePath(QStringLiteral("empty.bin")), {}));
        QFile big(s_root->filePath(QStringLiteral("big.bin")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(kBigSize)); // sparse: takes no room on disk
        big.close();
        // Names with characters browsers send unescaped, and one with a byte that is no
        // UTF-8 (written through the raw name: it has no QString).
        for (std::size_t i = 0; i < std::size(kLooseNames); ++i) {
            // Each loose-named file gets 1000 + i seeded bytes, so every row has its own size and
            // content; for example, the third file gets 1002 bytes.
            ASSERT_TRUE(WriteFile(s_root->filePath(QString::fromUtf8(kLooseNames[i].onDisk)),
                rc::test::RandomBytes(1000 + qsizetype(i), quint32(i))));
        }
        const QByteArray rawName = QFile::encodeName(s_root->path()) + "/caf\xE9.bin";
        std::FILE *raw = std::fopen(rawName.constData(), "wb");
        ASSERT_NE(raw, nullptr);
        // 12 is the length of the text without its terminator.
        ASSERT_EQ(std::fwrite("latin-1 name", 1, 12, raw), 12u);
        std::fclose(raw);
        // The access log is kept in its own folder, outside the served root.
        s_logs = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_logs->isValid());
        // Retries at once: a connection the fixture drops is retried several times.
        s_quick = std::make_unique<rc::test::QuickRetries>();
        s_nginx = std::make_unique<rc::test::NginxServer>();
        // Extra nginx lines: the access log, /moved redirecting to /a.bin, /setcookie setting a
        // cookie, /echo answering with whatever Cookie and Authorization the request carried, and
        // /private behind basic auth with a user file that does not exist, so no request gets its
        // content.
        const QString extra = QStringLiteral("  access_log %1;\n")
                                  .arg(s_logs->filePath(QStringLiteral("access.log")))
            + QStringLiteral(
                "  location = /moved { return 302 /a.bin; }\n"
                "  location = /setcookie { add_header Set-Cookie \"sid=secret; Path=/\"; return "
                "200 "
                "\"set\"; }\n"
                "  location = /echo { default_type text/plain; return 200 \"cookie=[$http_cookie] "
                "auth=[$http_authorization]\"; }\n"
                "  location = /private { auth_basic \"x\"; auth_basic_user_file /nonexistent; }\n");
        ASSERT_TRUE(s_nginx->Start(s_root->path(), false, {}, extra))
            << s_nginx->ErrorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        s_quick.reset();
        s_nginx.reset();
        // A name that is no UTF-8 has no QString, so the folder's own clean-up misses it.
        if (s_root)
            std::remove((QFile::encodeName(s_root->path()) + "/caf\xE9.bin").constData());
        // Resetting removes the root and the rest of its files, after the raw-named file is
        // already gone.
        s_root.reset();
        s_logs.reset();
    }
    // The body bytes nginx sent for the first logged request of path ("combined" log
    // format: ... "GET path HTTP/1.1" status bytes ...); -1 while it is not logged.
    static qint64 BodyBytesSent(const QString &path)
    {
        // Opened afresh on each call because nginx adds a line only once a request is done; a log
        // that is not there yet counts as not logged.
        QFile log(s_logs->filePath(QStringLiteral("access.log")));
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        // For a line such as ... "GET /a.bin?cost HTTP/1.1" 200 12345 "-" ..., the text after the
        // request splits on spaces into 200, 12345 and so on, and fields[1] gives 12345. Only the
        // first matching line counts.
        const QByteArray request = "\"GET " + path.toUtf8() + " HTTP/1.1\" ";
        for (const QByteArray &line : log.readAll().split('\n')) {
            const qsizetype at = line.indexOf(request);
            if (at < 0)
                continue;
            const QList<QByteArray> fields = line.mid(at + request.size()).split(' ');
            return fields.size() >= 2 ? fields[1].toLongLong() : -1;
        }
        return -1;
    }
    void SetUp() override { ASSERT_TRUE(m_out.isValid()); }
    QString Out(const QString &name) const { return m_out.filePath(name); }
    static QString Url(const QString &path) { return s_nginx->HttpUrl(path); }

    // 3 << 30 is 3221225472, so the size is 3221225477: too large for a signed 32-bit count, but
    // still below 2^32.
    static constexpr qint64 kBigSize = (qint64(3) << 30) + 5; // over 2^31 and 2^32 - 1 fits
    struct LooseName
    {
        const char *onDisk;
        const char *inUrl; // as a browser puts it in its request line
    };
    // Every entry is sent as written except the last, whose space and percent sign are already
    // escaped as %20 and %25 and must stay that way.
    static constexpr LooseName kLooseNames[] = {
        { "a|b{c}^d.bin", "a|b{c}^d.bin" },
        { "q\"u`o<t>e.bin", "q\"u`o<t>e.bin" },
        { "100%zz.bin", "100%zz.bin" },
        { "100%.bin", "100%.bin" },
        { "sp ace.bin", "sp ace.bin" },
        { "already %escaped.bin", "already%20%25escaped.bin" },
    };
    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<QTemporaryDir> s_logs;
    static std::unique_ptr<rc::test::NginxServer> s_nginx;
    static std::unique_ptr<rc::test::QuickRetries> s_quick;
    static QByteArray s_body;
    QTemporaryDir m_out;
};
std::unique_ptr<rc::test::QuickRetries> HttpTransferTest::s_quick;
std::unique_ptr<QTemporaryDir> HttpTransferTest::s_root;
std::unique_ptr<QTemporaryDir> HttpTransferTest::s_logs;
std::unique_ptr<rc::test::NginxServer> HttpTransferTest::s_nginx;
QByteArray HttpTransferTest::s_body;

TEST_F(HttpTransferTest, DownloadsAreByteIdenticalWithOrWithoutLength)
{
    // Five rows: a plain reply, a reply expected to announce 0, a redirect, a target longer than
    // the body that must end exactly body-sized, and an empty body written over an old file.
    const struct
    {
        QString path;
        qint64 announced;
        QByteArray existing; // what the target held before; "<none>" when absent
    } rows[] = {
        { QStringLiteral("/a.bin"), s_body.size(), "<none>" },
        { QStringLiteral("/chunked/a.bin"), 0, "<none>" },
        { QStringLiteral("/moved"), s_body.size(), "<none>" },
        { QStringLiteral("/a.bin"), s_body.size(),
            QByteArray(5 * 1024 * 1024, 'z') }, // longer file
        { QStringLiteral("/empty.bin"), 0, QByteArray("old") },
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        // A new target per row, t0.bin to t4.bin, so rows never share a file.
        const QString target = Out(QStringLiteral("t%1.bin").arg(n++));
        if (row.existing != "<none>") {
            ASSERT_TRUE(WriteFile(target, row.existing));
        }
        rc::HttpTransfer http;
        Recorder rec(http);
        ASSERT_TRUE(http.StartDownload(Url(row.path), target));
        EXPECT_TRUE(QFileInfo::exists(target)) << "the target name is reserved at once";
        EXPECT_EQ(http.ReadName(), target);
        ASSERT_TRUE(rec.WaitEnd());
        ASSERT_EQ(rec.Last().kind, 'c') << rec.Last().text.toStdString();
        EXPECT_EQ(rec.Last().a, row.announced);
        EXPECT_EQ(rec.Count('c'), 1);
        // Only the /empty.bin row expects no bytes; every other row serves s_body.
        const QByteArray expected = row.path == QLatin1String("/empty.bin") ? QByteArray() : s_body;
        EXPECT_TRUE(ReadFile(target) == expected);
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
        // Progress must never go backwards and must always carry the announced size; the last
        // progress must reach the whole body, which is 3145745 bytes for s_body.
        qint64 previous = 0;
        for (const Event &e : rec.events) {
            if (e.kind != 'p')
                continue;
            EXPECT_GE(e.a, previous);
            EXPECT_EQ(e.b, row.announced);
            previous = e.a;
        }
        // An empty body is exempt from the final-count check.
        if (!expected.isEmpty()) {
            EXPECT_EQ(previous, expected.size());
        }
    }
}

TEST_F(HttpTransferTest, FailuresReportErrorAndLeaveTheTargetAsItWas)
{
    // Each row pairs a failure with an existing target or none. The target must end as it was, and
    // a .part with its state file remains only for the body DroppingServer cuts off.
    rc::test::DroppingServer dropping(1000000, 300000);
    const quint16 deadPort = rc::test::FreeLoopbackPort();
    // A body cut short leaves what arrived for a later run to continue; a failure before
    // any byte leaves nothing.
    const struct
    {
        QString url;
        QByteArray existing;
        bool keepsPart;
    } rows[] = {
        { Url(QStringLiteral("/missing.bin")), "<none>", false },
        { Url(QStringLiteral("/missing.bin")), "keep me", false },
        { Url(QStringLiteral("/private")), "keep me", false },
        { dropping.Url(), "<none>", true },
        { dropping.Url(), "keep me", true },
        { QStringLiteral("http://127.0.0.1:%1/x.flv").arg(deadPort), "keep me", false },
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.url.toStdString());
        const QString target = Out(QStringLiteral("f%1.flv").arg(n++));
        if (row.existing != "<none>") {
            ASSERT_TRUE(WriteFile(target, row.existing));
        }
        rc::HttpTransfer http;
        Recorder rec(http);
        ASSERT_TRUE(http.StartDownload(row.url, target));
        ASSERT_TRUE(rec.WaitEnd());
        // A short pause lets any late event arrive, so Last really is the final event.
        QTest::qWait(20);
        ASSERT_EQ(rec.Last().kind, 'e');
        EXPECT_FALSE(rec.Last().text.isEmpty());
        EXPECT_EQ(rec.Count('c'), 0);
        EXPECT_EQ(ReadFile(target), row.existing == "<none>" ? QByteArray() : row.existing);
        EXPECT_EQ(QFileInfo::exists(target + QStringLiteral(".part")), row.keepsPart);
        // StatePath gives the control file's name; it must exist exactly when the .part does.
        EXPECT_EQ(QFileInfo::exists(rc::HttpTransfer::StatePath(target)), row.keepsPart);
    }
}

TEST_F(HttpTransferTest, StartFailuresAreReportedInsideTheCall)
{
    // Bad starts fail inside the call: StartDownload returns false with exactly one error already
    // recorded, before any event loop runs, and leaves no .part. The rows cover a missing target
    // folder, a file: URL and text that is not a URL.
    const struct
    {
        QString url;
        QString target;
    } rows[] = {
        { Url(QStringLiteral("/a.bin")), Out(QStringLiteral("no/such/folder/x.bin")) },
        { QStringLiteral("file:///etc/passwd"), Out(QStringLiteral("p.bin")) },
        { QStringLiteral("not a url"), Out(QStringLiteral("q.bin")) },
    };
    for (const auto &row : rows) {
        rc::HttpTransfer http;
        Recorder rec(http);
        EXPECT_FALSE(http.StartDownload(row.url, row.target));
        ASSERT_EQ(rec.events.size(), 1u) << row.url.toStdString();
        EXPECT_EQ(rec.Last().kind, 'e');
        EXPECT_FALSE(QFileInfo::exists(row.target + QStringLiteral(".part")));
    }
    rc::HttpTransfer http;
    Recorder rec(http);
    // A probe refuses an ftp URL the same way.
    EXPECT_FALSE(http.StartProbe(QStringLiteral("ftp://127.0.0.1/x")));
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.Last().kind, 'e');
}

TEST_F(HttpTransferTest, CancelLeavesTheTargetAsItWas)
{
    // Before any byte: the server holds the body, so the transfer has none when the cancel
    // comes, however fast its thread is.
    rc::test::HoldingServer held;
    held.Serve(QStringLiteral("/held.bin"), rc::test::RandomBytes(1 << 20));
    // Four cases: every mix of an existing or absent target with a cancel before or after the
    // first byte.
    for (const QByteArray &existing : { QByteArray("<none>"), QByteArray("previous content") }) {
        for (const bool beforeAnyByte : { true, false }) {
            const QString target = Out(QStringLiteral("c.bin"));
            // One name for all four cases, removed first so that one case's leftovers cannot pass
            // for the next case's result.
            QFile::remove(target);
            if (existing != "<none>") {
                ASSERT_TRUE(WriteFile(target, existing));
            }
            rc::HttpTransfer http;
            Recorder rec(http);
            QObject canceller;
            if (!beforeAnyByte) {
                // Cancels at the first progress with bytes read; the 3 GiB chunked file cannot
                // finish before that.
                QObject::connect(
                    &http, &rc::HttpTransfer::Progress, &canceller, [&http](qint64 read, qint64) {
                        if (read > 0)
                            http.Cancel(); // from inside a notification, as a Stop button would
                    });
            }
            ASSERT_TRUE(http.StartDownload(beforeAnyByte ? held.Url(QStringLiteral("/held.bin"))
                                                         : Url(QStringLiteral("/chunked/big.bin")),
                target));
            if (beforeAnyByte) {
                // Cancel called right after the start must return true.
                EXPECT_TRUE(http.Cancel());
            }
            ASSERT_TRUE(rec.WaitEnd());
            // Waits so that any event after the cancel would be recorded.
            QTest::qWait(100);
            // 3 GiB, the cancel at the first bytes: an end of another kind means the file
            // came whole before the first progress was heard.
            ASSERT_EQ(rec.Count('x'), 1) << "the fixture was too fast for the cancel";
            EXPECT_EQ(rec.Last().kind, 'x') << "nothing follows a cancel";
            // a is the byte count at the cancel: 0 when the body was held, and above 0 after the
            // first bytes.
            if (beforeAnyByte) {
                EXPECT_EQ(rec.Last().a, 0);
            } else {
                EXPECT_GT(rec.Last().a, 0);
            }
            EXPECT_EQ(ReadFile(target), existing == "<none>" ? QByteArray() : existing);
            // Unlike a failure, a cancel keeps no .part, even after bytes arrived.
            EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
        }
    }
}

TEST_F(HttpTransferTest, ProbeReportsTheAnnouncedSizeThenStops)
{
    // A probe reads only the headers: one progress with 0 bytes read and the announced size, then
    // nothing more. It writes no file to the output folder, and big.bin checks a size over 32
    // bits.
    const struct
    {
        QString path;
        qint64 size;
    } rows[] = {
        { QStringLiteral("/a.bin"), s_body.size() },
        { QStringLiteral("/big.bin"), kBigSize },
        { QStringLiteral("/moved"), s_body.size() },
        { QStringLiteral("/chunked/a.bin"), 0 }, // no length announced: no size to wait for
        { QStringLiteral("/chunked/big.bin"), 0 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        rc::HttpTransfer http;
        Recorder rec(http);
        const QStringList before = QDir(m_out.path()).entryList(QDir::Files);
        ASSERT_TRUE(http.StartProbe(Url(row.path)));
        EXPECT_TRUE(http.ProbeMode());
        // In probe mode the read name is a 10-character name starting with temp, not a target
        // path.
        EXPECT_TRUE(http.ReadName().startsWith(QLatin1String("temp")));
        EXPECT_EQ(http.ReadName().size(), 10);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rec.events.empty(); }, 20000));
        // Extra time to catch any second event.
        QTest::qWait(300);
        ASSERT_EQ(rec.events.size(), 1u) << "one answer, then the read is abandoned";
        EXPECT_EQ(rec.Last().kind, 'p');
        EXPECT_EQ(rec.Last().a, 0) << "the size comes from the headers, before any body";
        EXPECT_EQ(rec.Last().b, row.size);
        EXPECT_EQ(http.AnnouncedSize(), row.size);
        EXPECT_FALSE(http.Busy());
        EXPECT_EQ(QDir(m_out.path()).entryList(QDir::Files), before);
    }
}

TEST_F(HttpTransferTest, ProbeCostsTheServerAlmostNoBody)
{
    // nginx logs the body bytes it handed to the connection before the probe hung up.
    for (const QString &path : { QStringLiteral("/big.bin?cost"), QStringLiteral("/a.bin?cost") }) {
        SCOPED_TRACE(path.toStdString());
        rc::HttpTransfer http;
        Recorder rec(http);
        ASSERT_TRUE(http.StartProbe(Url(path)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rec.events.empty(); }, 20000));
        qint64 sent = -1;
        // Polls because nginx logs the request only after the probe's connection ends; the
        // assignment keeps the last value read.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sent = BodyBytesSent(path)) >= 0; }, 20000));
        // Less than 256 KiB of either file, the 3 GiB one or the 3 MiB one, was sent.
        EXPECT_LT(sent, 256 * 1024);
    }
}

TEST_F(HttpTransferTest, FailedProbeReportsError)
{
    // The 404 and the /private refusal must each give one error and no progress.
    for (const QString &path : { QStringLiteral("/missing.bin"), QStringLiteral("/private") }) {
        rc::HttpTransfer http;
        Recorder rec(http);
        ASSERT_TRUE(http.StartProbe(Url(path)));
        ASSERT_TRUE(rec.WaitEnd());
        QTest::qWait(50);
        EXPECT_EQ(rec.Count('p'), 0) << "an error page's length is not the file's size";
        EXPECT_EQ(rec.Count('e'), 1);
        EXPECT_EQ(rec.Last().kind, 'e');
        EXPECT_FALSE(http.Busy());
    }
}

TEST(HttpTransferUrl, LooseCharactersAreEscapedAndEscapesKept)
{
    // UrlFromText escapes characters not allowed raw, turns a percent sign not followed by two hex
    // digits into %25, and keeps valid escapes with uppercase hex. It encodes non-ASCII text as
    // UTF-8 and gives an invalid URL for a port over 65535 or an unclosed IPv6 bracket; an invalid
    // URL is compared as empty text.
    const struct
    {
        const char *text; // UTF-8
        const char *wire; // empty: refused
    } rows[] = {
        { "http://h/a|b{c}^d.flv", "http://h/a%7Cb%7Bc%7D%5Ed.flv" },
        { "http://h/q\"u`o<t>e s\\", "http://h/q%22u%60o%3Ct%3Ee%20s%5C" },
        { "http://h/100%zz%2Fb%", "http://h/100%25zz%2Fb%25" },
        { "http://h/caf%E9.flv?k=%7c", "http://h/caf%E9.flv?k=%7C" },
        { "http://h/x?a={1}|2#part", "http://h/x?a=%7B1%7D%7C2#part" },
        { "http://h/vid\xC3\xA9o.mp4", "http://h/vid%C3%A9o.mp4" },
        { "http://h:99999/x", "" },
        { "http://[::1/x", "" },
    };
    for (const auto &row : rows) {
        // For example, 100%zz%2Fb% keeps %2F but escapes both bare percent signs, which gives
        // 100%25zz%2Fb%25.
        const QUrl url = rc::HttpTransfer::UrlFromText(QString::fromUtf8(row.text));
        EXPECT_EQ(url.isValid() ? url.toEncoded() : QByteArray(), QByteArray(row.wire)) << row.text;
    }
}

// Each loose name is probed and then downloaded in the form a browser sends; the probe's size and
// the downloaded bytes must match the file on disk.
TEST_F(HttpTransferTest, LooseCharactersReachTheFileTheyName)
{
    struct Row
    {
        QString urlPath;
        QByteArray body;
    };
    std::vector<Row> rows;
    for (std::size_t i = 0; i < std::size(kLooseNames); ++i)
        rows.push_back({ QLatin1Char('/') + QString::fromUtf8(kLooseNames[i].inUrl),
            ReadFile(s_root->filePath(QString::fromUtf8(kLooseNames[i].onDisk))) });
    // %E9 stands for the single raw byte in the name written at suite start, so the escape must
    // reach the server as that byte, not as UTF-8.
    rows.push_back({ QStringLiteral("/caf%E9.bin"), QByteArray("latin-1 name") });
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.urlPath.toStdString());
        ASSERT_NE(row.body, QByteArray("<missing>"));
        rc::HttpTransfer probe;
        Recorder probed(probe);
        ASSERT_TRUE(probe.StartProbe(Url(row.urlPath)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !probed.events.empty(); }, 20000));
        EXPECT_EQ(probed.Last().kind, 'p') << probed.Last().text.toStdString();
        EXPECT_EQ(probed.Last().b, row.body.size());

        const QString target = Out(QStringLiteral("loose%1.bin").arg(n++));
        rc::HttpTransfer http;
        Recorder rec(http);
        ASSERT_TRUE(http.StartDownload(Url(row.urlPath), target));
        ASSERT_TRUE(rec.WaitEnd());
        ASSERT_EQ(rec.Last().kind, 'c') << rec.Last().text.toStdString();
        EXPECT_TRUE(ReadFile(target) == row.body);
    }
}

// A second StartDownload on the same transfer abandons the first: there is exactly one end in all,
// and it belongs to the second read. The first target gets no content and no .part.
TEST_F(HttpTransferTest, NewReadAbandonsTheEarlierOne)
{
    const QString first = Out(QStringLiteral("first.bin"));
    const QString second = Out(QStringLiteral("second.bin"));
    rc::HttpTransfer http;
    Recorder rec(http);
    ASSERT_TRUE(http.StartDownload(Url(QStringLiteral("/chunked/big.bin")), first));
    ASSERT_TRUE(http.StartDownload(Url(QStringLiteral("/a.bin")), second));
    ASSERT_TRUE(rec.WaitEnd());
    QTest::qWait(200);
    EXPECT_EQ(rec.Last().kind, 'c');
    EXPECT_EQ(rec.Count('c') + rec.Count('e') + rec.Count('x'), 1);
    EXPECT_TRUE(ReadFile(second) == s_body);
    EXPECT_EQ(ReadFile(first), QByteArray());
    EXPECT_FALSE(QFileInfo::exists(first + QStringLiteral(".part")));
}

// One transfer reads twice; the echo must show an empty cookie and no authorization, so the cookie
// set by the first read is not sent with the second.
TEST_F(HttpTransferTest, KeepsNoCookiesBetweenReads)
{
    rc::HttpTransfer http;
    Recorder rec(http);
    ASSERT_TRUE(
        http.StartDownload(Url(QStringLiteral("/setcookie")), Out(QStringLiteral("s.txt"))));
    ASSERT_TRUE(rec.WaitEnd());
    // Cleared so that WaitEnd waits for the second read's end, not the first's.
    rec.events.clear();
    ASSERT_TRUE(http.StartDownload(Url(QStringLiteral("/echo")), Out(QStringLiteral("e.txt"))));
    ASSERT_TRUE(rec.WaitEnd());
    EXPECT_EQ(ReadFile(Out(QStringLiteral("e.txt"))), QByteArray("cookie=[] auth=[]"));
}

} // namespace
