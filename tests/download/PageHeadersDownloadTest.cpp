// Downloads that need the page's headers, HLS streams saved through the converter tool, and
// extra trusted CAs: against a real nginx (HTTP and HTTPS with a throw-away CA) with a
// location that answers only the page's Referer and session cookie.
#include "download/DownloaderIII.h"

#include "download/DownloadTestSupport.h"
#include "support/ExtraCaCertificates.h"
#include "support/HoldingServer.h"
#include "support/ProgramFolder.h"
#include "support/TestCertificates.h"
#include "support/TestServers.h"
#include "support/TestStreams.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using rc::test::ReadFile;
using rc::test::WriteFile;

// Length of the generated clip in seconds; the stream's duration must come within 1 s of it.
constexpr int kClipSeconds = 4;
// The referer, user agent and cookie a page would send, in that field order; the protected
// location accepts only this referer host and this cookie.
const rc::RequestHeaders kPageHeaders { "https://page.test/watch?v=1", "PageBrowser/1.0",
    "session=s3cret" };

// Every event of one run, in order.
struct Ends
{
    // Counts every signal of one DownloaderIII; the connections live as long as context.
    explicit Ends(rc::DownloaderIII &dl)
    {
        QObject::connect(
            &dl, &rc::DownloaderIII::DownloadProgress, &context, [this](qint64) { ++progress; });
        QObject::connect(
            &dl, &rc::DownloaderIII::DownloadComplete, &context, [this](qint64) { ++complete; });
        QObject::connect(
            &dl, &rc::DownloaderIII::DownloadCancelled, &context, [this](qint64) { ++cancelled; });
        QObject::connect(
            &dl, &rc::DownloaderIII::DownloadError, &context, [this](const rc::RunResult &r) {
                ++errors;
                error = QString::fromStdString(r.detail);
            });
    }
    // Counts only the ends, not progress, so a value above 0 means the run has ended.
    int Total() const { return complete + cancelled + errors; }
    QObject context;
    int progress = 0, complete = 0, cancelled = 0, errors = 0;
    QString error;
};

class PageHeadersDownloadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The served folder www holds protected/clip.mp4 (700 KiB plus 3 seeded bytes) and an HLS
        // copy of a generated clip under protected/hls. Both sit behind the location that checks
        // the page's referer and cookie, and the clip's measured length must exceed 3 s.
        s_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_root->isValid());
        const QString www = s_root->filePath(QStringLiteral("www"));
        ASSERT_TRUE(QDir().mkpath(www + QStringLiteral("/protected")));
        s_body = rc::test::RandomBytes(700 * 1024 + 3, 11);
        ASSERT_TRUE(WriteFile(www + QStringLiteral("/protected/clip.mp4"), s_body));
        QByteArray log;
        s_clip = s_root->filePath(QStringLiteral("source.mp4"));
        ASSERT_EQ(rc::test::MakeTestClip(s_clip, kClipSeconds, &log), 0) << log.toStdString();
        ASSERT_EQ(rc::test::MakeHls(s_clip, www + QStringLiteral("/protected/hls"), &log), 0)
            << log.toStdString();
        s_sourceSeconds = rc::test::ProbeDurationSeconds(s_clip);
        ASSERT_GT(s_sourceSeconds, kClipSeconds - 1);

        s_certificates = std::make_unique<rc::test::TestCertificates>();
        ASSERT_TRUE(s_certificates->Make(s_root->path()))
            << s_certificates->ErrorText().toStdString();
        s_nginx = std::make_unique<rc::test::NginxServer>();
        s_nginx->EnableHttps(s_certificates->CertFile(), s_certificates->KeyFile());
        ASSERT_TRUE(s_nginx->Start(www, false, {},
            rc::test::ProtectedLocation(QStringLiteral("/protected/"), QStringLiteral("page.test"),
                QStringLiteral("session=s3cret"))))
            << s_nginx->ErrorText().toStdString();
        // Set for the whole suite so stream runs find the converter tool.
        rc::SetProgramFolderForTesting(rc::test::BuiltProgramDir());
    }
    static void TearDownTestSuite()
    {
        rc::SetProgramFolderForTesting(QString());
        s_nginx.reset();
        s_certificates.reset();
        s_root.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_out.isValid());
        // Each test starts with the variable naming the throw-away CA file; nothing is trusted
        // until InstallExtraCaCertificates reads it.
        qputenv(rc::kExtraCaCertsVariable, s_certificates->CaFile().toLocal8Bit());
    }
    void TearDown() override { qunsetenv(rc::kExtraCaCertsVariable); }

    QString Out(const QString &name) const { return m_out.filePath(name); }
    // Waits for the run's end, then for the tool (if any) to be gone: nothing may follow.
    static void WaitForEnd(rc::DownloaderIII &dl, const Ends &ends)
    {
        // A total above 0 means the run ended; after that, the stream tool must also stop within
        // 30 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ends.Total() > 0; }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dl.Stream().Running(); }, 30000));
    }

    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<rc::test::TestCertificates> s_certificates;
    static std::unique_ptr<rc::test::NginxServer> s_nginx;
    static QByteArray s_body;
    static QString s_clip;
    static double s_sourceSeconds;
    QTemporaryDir m_out;
};

std::unique_ptr<QTemporaryDir> PageHeadersDownloadTest::s_root;
std::unique_ptr<rc::test::TestCertificates> PageHeadersDownloadTest::s_certificates;
std::unique_ptr<rc::test::NginxServer> PageHeadersDownloadTest::s_nginx;
QByteArray PageHeadersDownloadTest::s_body;
QString PageHeadersDownloadTest::s_clip;
double PageHeadersDownloadTest::s_sourceSeconds = 0;

// Runs first: the process's TLS trust changes only when the CA file is installed.
TEST_F(PageHeadersDownloadTest, ExtraCaFileIsTrustedOnlyOnceInstalledAndABadOneChangesNothing)
{
    // A fresh downloader with the page's headers each time; it waits for an end, requires exactly
    // one, and reports whether that end was a completion.
    const auto download = [&](const QString &target) {
        rc::DownloaderIII dl;
        Ends ends(dl);
        dl.SetRequestHeaders(kPageHeaders);
        dl.BeginDownload(s_nginx->HttpsUrl(QStringLiteral("/protected/clip.mp4")), target);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ends.Total() > 0; }, 30000));
        EXPECT_EQ(ends.Total(), 1);
        return ends.complete == 1;
    };
    // Still untrusted, even though SetUp set the variable: setting it alone changes nothing.
    EXPECT_FALSE(download(Out(QStringLiteral("untrusted.mp4"))));

    qputenv(rc::kExtraCaCertsVariable, Out(QStringLiteral("no-such.pem")).toLocal8Bit());
    // A missing file gives an error text that names it.
    const QString missing = rc::InstallExtraCaCertificates();
    EXPECT_TRUE(missing.contains(QStringLiteral("no-such.pem"))) << missing.toStdString();
    ASSERT_TRUE(WriteFile(Out(QStringLiteral("junk.pem")), "not a certificate"));
    qputenv(rc::kExtraCaCertsVariable, Out(QStringLiteral("junk.pem")).toLocal8Bit());
    // A file that is not a certificate also gives an error, and trust stays unchanged.
    EXPECT_FALSE(rc::InstallExtraCaCertificates().isEmpty());
    EXPECT_FALSE(download(Out(QStringLiteral("still-untrusted.mp4"))));

    qputenv(rc::kExtraCaCertsVariable, s_certificates->CaFile().toLocal8Bit());
    // An empty result means the CA was installed; the same HTTPS download now completes with the
    // exact bytes.
    EXPECT_EQ(rc::InstallExtraCaCertificates(), QString());
    const QString target = Out(QStringLiteral("trusted.mp4"));
    EXPECT_TRUE(download(target));
    EXPECT_EQ(ReadFile(target), s_body);
}

// The protected file answers 403 without the page's headers; probe and download send them.
TEST_F(PageHeadersDownloadTest, ProtectedFileNeedsThePagesHeadersForProbeAndDownload)
{
    // Installing again must report no error; the loop then probes and downloads over both HTTP and
    // HTTPS.
    ASSERT_EQ(rc::InstallExtraCaCertificates(), QString());
    for (const QString &url : { s_nginx->HttpUrl(QStringLiteral("/protected/clip.mp4")),
             s_nginx->HttpsUrl(QStringLiteral("/protected/clip.mp4")) }) {
        SCOPED_TRACE(url.toStdString());
        // Probe without, then with the headers.
        rc::DownloaderIII probe;
        Ends probeEnds(probe);
        // The first probe, sent without headers, must give one error whose text says Forbidden.
        probe.GetURLFileSize(url);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return probeEnds.errors + probeEnds.progress > 0; }, 30000));
        EXPECT_EQ(probeEnds.errors, 1);
        EXPECT_TRUE(probeEnds.error.contains(QStringLiteral("Forbidden")))
            << probeEnds.error.toStdString();
        // The same probe runs again, so its counters carry over: success is a progress with errors
        // still at 1, and errors > 1 ends the wait on a second failure.
        probe.SetRequestHeaders(kPageHeaders);
        probe.GetURLFileSize(url);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return probeEnds.progress > 0 || probeEnds.errors > 1; }, 30000));
        EXPECT_EQ(probeEnds.errors, 1) << probeEnds.error.toStdString();
        EXPECT_EQ(probe.FileSize(), s_body.size());

        // Download without the headers: refused, the old file stays as it was.
        const QString target = Out(QStringLiteral("clip.mp4"));
        ASSERT_TRUE(WriteFile(target, "old contents"));
        {
            rc::DownloaderIII dl;
            Ends ends(dl);
            dl.BeginDownload(url, target);
            ASSERT_TRUE(QTest::qWaitFor([&] { return ends.Total() > 0; }, 30000));
            EXPECT_EQ(ends.errors, 1);
            EXPECT_EQ(ReadFile(target), "old contents");
            EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
        }
        rc::DownloaderIII dl;
        Ends ends(dl);
        dl.SetRequestHeaders(kPageHeaders);
        dl.BeginDownload(url, target);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ends.Total() > 0; }, 30000));
        EXPECT_EQ(ends.complete, 1) << ends.error.toStdString();
        EXPECT_EQ(ReadFile(target), s_body);
    }
}

// HLS over HTTPS behind the Referer and cookie check, trusted through the extra CA file:
// saved as one MP4 of the source's duration.
TEST_F(PageHeadersDownloadTest, HlsOverHttpsDownloadsToAnMp4OfTheSourcesDuration)
{
    const QString target = Out(QStringLiteral("stream.mp4"));
    rc::DownloaderIII dl;
    Ends ends(dl);
    // Keeps the largest FileSize seen during progress, showing that the stream gave the run a
    // total before it ended.
    qint64 promised = 0;
    QObject::connect(&dl, &rc::DownloaderIII::DownloadProgress, &ends.context,
        [&](qint64) { promised = std::max<qint64>(promised, dl.FileSize()); });
    dl.SetRequestHeaders(kPageHeaders);
    dl.BeginDownload(s_nginx->HttpsUrl(QStringLiteral("/protected/hls/index.m3u8")), target);
    // The run is known to be a stream as soon as BeginDownload returns.
    EXPECT_TRUE(dl.IsStream());
    WaitForEnd(dl, ends);
    ASSERT_EQ(ends.complete, 1) << ends.error.toStdString();
    EXPECT_EQ(ends.Total(), 1);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
    EXPECT_NEAR(dl.Stream().DurationSeconds(), kClipSeconds, 1.0);
    EXPECT_GT(promised, 0) << "the duration gives the progress a whole";

    QString format;
    const double seconds = rc::test::ProbeDurationSeconds(target, &format);
    EXPECT_TRUE(format.contains(QStringLiteral("mp4"))) << format.toStdString();
    // The saved MP4 must be within 0.25 s of the source, and its size must equal FileSize at the
    // end.
    EXPECT_NEAR(seconds, s_sourceSeconds, 0.25);
    EXPECT_EQ(QFileInfo(target).size(), dl.FileSize());
}

// A stream that fails (headers missing: 403) or is cancelled ends once and keeps an existing
// file byte for byte, leaving no .part. (Trust is the process's, installed by the first
// test; an untrusted piece is tested with the stream engine's own tests.)
TEST_F(PageHeadersDownloadTest, FailedOrCancelledStreamKeepsTheOldFile)
{
    // 5000 seeded bytes that must survive both rows unchanged.
    const QByteArray old = rc::test::RandomBytes(5000, 5);
    // The cancelled stream's pieces after the first wait for the test, which never lets
    // them go: the stream cannot end before the cancel.
    rc::test::HoldingServer held;
    const QDir hls(s_root->filePath(QStringLiteral("www/protected/hls")));
    // Every HLS file is served, but a segment numbered 1 or more is held. For seg001.ts, mid(3, 3)
    // gives 001, which is 1, so it waits; seg000.ts is served at once.
    for (const QString &name : hls.entryList(QDir::Files)) {
        held.Serve(QStringLiteral("/hls/") + name, ReadFile(hls.filePath(name)),
            name.startsWith(QStringLiteral("seg")) && name.mid(3, 3).toInt() >= 1);
    }
    struct Row
    {
        const char *name;
        QString url;
        bool headers;
        bool trusted;
        bool cancel;
        const char *why; // in the error text
    } rows[] = {
        { "no page headers", s_nginx->HttpsUrl(QStringLiteral("/protected/hls/index.m3u8")), false,
            true, false, "HTTP 403" },
        { "cancelled at the first output", held.Url(QStringLiteral("/hls/index.m3u8")), true, true,
            true, "" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both rows set trust; the else branch would run a row without it.
        if (row.trusted)
            qputenv(rc::kExtraCaCertsVariable, s_certificates->CaFile().toLocal8Bit());
        else
            qunsetenv(rc::kExtraCaCertsVariable);
        const QString target = Out(QStringLiteral("kept.mp4"));
        ASSERT_TRUE(WriteFile(target, old));
        rc::DownloaderIII dl;
        Ends ends(dl);
        if (row.cancel) {
            // Cancels at the first progress, and only while nothing has ended, so the cancel is
            // issued once.
            QObject::connect(&dl, &rc::DownloaderIII::DownloadProgress, &ends.context, [&](qint64) {
                if (ends.Total() == 0)
                    dl.CancelAllDownload(true);
            });
        }
        if (row.headers)
            dl.SetRequestHeaders(kPageHeaders);
        dl.BeginDownload(row.url, target);
        WaitForEnd(dl, ends);
        EXPECT_EQ(ends.Total(), 1);
        if (row.cancel) {
            EXPECT_EQ(ends.cancelled, 1);
        } else {
            EXPECT_EQ(ends.errors, 1);
            EXPECT_TRUE(ends.error.contains(QLatin1String(row.why), Qt::CaseInsensitive))
                << ends.error.toStdString();
        }
        EXPECT_EQ(ReadFile(target), old);
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
    }
}

// The request heads a probe and a download send, read by a bare server: without page
// headers exactly as before (Qt's "Mozilla/5.0", no Referer, no Cookie); with them, each
// header once, with its value.
TEST(PageHeadersRequests, SentOnlyWhenGivenAndEachOnce)
{
    QTcpServer server;
    // Port 0 lets the system pick a free port.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QList<QByteArray> heads;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        // Each connection collects bytes until the blank line that ends a request head, stores the
        // head, answers with a 3-byte body and closes.
        auto *head = new QByteArray;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&heads, socket, head] {
            *head += socket->readAll();
            if (!head->contains("\r\n\r\n"))
                return;
            heads << *head;
            delete head;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/v.mp4").arg(server.serverPort());
    QTemporaryDir out;
    // Returns every value of a header, matched without regard to case. For "User-Agent:
    // Mozilla/5.0\r", the name and colon (11 characters) are skipped and trimming removes the
    // space and \r, leaving Mozilla/5.0.
    const auto header = [](const QByteArray &head, const QByteArray &name) {
        QList<QByteArray> values;
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                values << line.mid(name.size() + 1).trimmed();
        }
        return values;
    };
    // Runs twice, without and then with the page's headers, using a fresh probe and downloader
    // each time.
    for (const bool withHeaders : { false, true }) {
        SCOPED_TRACE(withHeaders ? "with the page's headers" : "without");
        heads.clear();
        rc::DownloaderIII probe;
        rc::DownloaderIII dl;
        Ends probeEnds(probe);
        Ends ends(dl);
        if (withHeaders) {
            probe.SetRequestHeaders(kPageHeaders);
            dl.SetRequestHeaders(kPageHeaders);
        }
        // The probe must end before the download starts, so the probe's request is answered before
        // the download's.
        probe.GetURLFileSize(url);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return probeEnds.progress + probeEnds.errors > 0; }, 10000));
        dl.BeginDownload(url, out.filePath(QStringLiteral("v.mp4")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ends.Total() > 0; }, 10000));
        // A probe and a download; Qt may send a request again when the server closes the
        // connection under it (seen on a loaded machine), and every copy must be alike.
        ASSERT_GE(heads.size(), 2);
        // Every recorded head, repeats included, must carry each header exactly once with its
        // value.
        for (const QByteArray &head : heads) {
            if (withHeaders) {
                EXPECT_EQ(header(head, "Referer"),
                    QList<QByteArray> { QByteArray(kPageHeaders.referer.c_str()) });
                EXPECT_EQ(header(head, "User-Agent"),
                    QList<QByteArray> { QByteArray(kPageHeaders.userAgent.c_str()) });
                EXPECT_EQ(header(head, "Cookie"),
                    QList<QByteArray> { QByteArray(kPageHeaders.cookie.c_str()) });
            } else {
                EXPECT_EQ(header(head, "User-Agent"), QList<QByteArray> { "Mozilla/5.0" });
                EXPECT_TRUE(header(head, "Referer").isEmpty());
                EXPECT_TRUE(header(head, "Cookie").isEmpty());
            }
        }
    }
}

// reelcatch-cli download takes the page's headers and stream addresses.
TEST_F(PageHeadersDownloadTest, CliSendsThePagesHeadersAndSavesStreams)
{
    // The command-line program sits in the built-programs folder, whose path can take a program
    // name appended directly.
    const QString cli = rc::test::BuiltProgramDir() + QStringLiteral("reelcatch-cli");
    const QStringList headers
        = { QStringLiteral("--referer"), QString::fromStdString(kPageHeaders.referer),
              QStringLiteral("--user-agent"), QString::fromStdString(kPageHeaders.userAgent),
              QStringLiteral("--cookie"), QString::fromStdString(kPageHeaders.cookie) };
    const QString file = Out(QStringLiteral("cli.mp4"));
    QByteArray output;
    // Without headers the protected file is refused and the program exits with 1; with the headers
    // it exits with 0 and saves the exact bytes.
    EXPECT_EQ(rc::test::RunProgram(cli,
                  { QStringLiteral("download"),
                      s_nginx->HttpsUrl(QStringLiteral("/protected/clip.mp4")), file },
                  &output, 60000),
        1)
        << output.toStdString();
    EXPECT_EQ(rc::test::RunProgram(cli,
                  QStringList { QStringLiteral("download"),
                      s_nginx->HttpsUrl(QStringLiteral("/protected/clip.mp4")), file }
                      + headers,
                  &output, 60000),
        0)
        << output.toStdString();
    EXPECT_EQ(ReadFile(file), s_body);

    const QString stream = Out(QStringLiteral("cli-stream.mp4"));
    // A stream address with the headers saves one file of the source's length.
    EXPECT_EQ(rc::test::RunProgram(cli,
                  QStringList { QStringLiteral("download"),
                      s_nginx->HttpsUrl(QStringLiteral("/protected/hls/index.m3u8")), stream }
                      + headers,
                  &output, 60000),
        0)
        << output.toStdString();
    EXPECT_NEAR(rc::test::ProbeDurationSeconds(stream), s_sourceSeconds, 0.25);

    // A value that would add a header line of its own is refused, not sent.
    EXPECT_EQ(
        rc::test::RunProgram(cli,
            { QStringLiteral("download"), s_nginx->HttpUrl(QStringLiteral("/protected/clip.mp4")),
                file, QStringLiteral("--cookie"), QStringLiteral("a=1\r\nX-Other: 2") },
            &output, 60000),
        2)
        << output.toStdString();
}

} // namespace
