// The download job window with what browsers bring to an offer: the page's headers for a
// hotlink-protected file, and HLS streams saved as one MP4 through the converter tool.
// Everything real: nginx over HTTPS with a throw-away CA, the program folder's converter,
// ffprobe to read the result.
#include "ui/frmDownload.h"

#include "download/DownloadTestSupport.h"
#include "download/DownloaderIII.h"
#include "jobs/DownloadWindowFixture.h"
#include "streams/StreamDownload.h"
#include "support/ExtraCaCertificates.h"
#include "support/FileNaming.h"
#include "support/HoldingServer.h"
#include "support/ProgramFolder.h"
#include "support/SizeText.h"
#include "support/TestCertificates.h"
#include "support/TestServers.h"
#include "support/TestStreams.h"
#include "ui/DownloadWindowFactory.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using rc::jobs::DownloadWindowFactory;
using rc::jobs::frmDownload;
using rc::jobs::JobRecord;
using rc::jobs::JobState;
using rc::test::ReadFile;
using rc::test::WriteFile;

constexpr int kWaitMs = 90000;
constexpr int kClipSeconds = 4;
constexpr int kSlowClipSeconds = 20;
const rc::RequestHeaders kPageHeaders { "https://page.test/watch?v=1", "PageBrowser/1.0",
    "session=s3cret" };

class DownloadStreamsTest : public rc::test::DownloadWindowFixture
{
protected:
    DownloadStreamsTest()
        : DownloadWindowFixture({ "mp4", "m3u8" })
    {
    }

    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_root->isValid());
        const QString www = s_root->filePath(QStringLiteral("www"));
        ASSERT_TRUE(QDir().mkpath(www + QStringLiteral("/protected")));
        s_body = rc::test::RandomBytes(900 * 1024 + 5, 23);
        ASSERT_TRUE(WriteFile(www + QStringLiteral("/protected/clip.mp4"), s_body));

        QByteArray log;
        const QString clip = s_root->filePath(QStringLiteral("source.mp4"));
        ASSERT_EQ(rc::test::MakeTestClip(clip, kClipSeconds, &log), 0) << log.toStdString();
        ASSERT_EQ(rc::test::MakeHls(clip, www + QStringLiteral("/protected/hls"), &log), 0)
            << log.toStdString();
        s_sourceSeconds = rc::test::ProbeDurationSeconds(clip);
        ASSERT_GT(s_sourceSeconds, kClipSeconds - 1);
        // A longer stream, served by a server that holds its later pieces: a job that
        // certainly still runs when it is stopped.
        const QString longClip = s_root->filePath(QStringLiteral("long.mp4"));
        ASSERT_EQ(rc::test::MakeTestClip(longClip, kSlowClipSeconds, &log), 0) << log.toStdString();
        ASSERT_EQ(rc::test::MakeHls(longClip, www + QStringLiteral("/long"), &log), 0)
            << log.toStdString();

        s_certificates = std::make_unique<rc::test::TestCertificates>();
        ASSERT_TRUE(s_certificates->Make(s_root->path()))
            << s_certificates->ErrorText().toStdString();
        // Trusted by the transfers of this process and by the converter tool it starts.
        qputenv(rc::kExtraCaCertsVariable, s_certificates->CaFile().toLocal8Bit());
        ASSERT_EQ(rc::InstallExtraCaCertificates(), QString());

        s_nginx = std::make_unique<rc::test::NginxServer>();
        s_nginx->EnableHttps(s_certificates->CertFile(), s_certificates->KeyFile());
        const QString config = rc::test::ProtectedLocation(QStringLiteral("/protected/"),
            QStringLiteral("page.test"), QStringLiteral("session=s3cret"));
        ASSERT_TRUE(s_nginx->Start(www, false, {}, config)) << s_nginx->ErrorText().toStdString();
        rc::SetProgramFolderForTesting(rc::test::BuiltProgramDir());
    }
    static void TearDownTestSuite()
    {
        rc::SetProgramFolderForTesting(QString());
        qunsetenv(rc::kExtraCaCertsVariable);
        s_nginx.reset();
        s_certificates.reset();
        s_root.reset();
    }

    static QString Https(const char *path) { return s_nginx->HttpsUrl(QLatin1String(path)); }

    frmDownload *Offer(const QString &url, const rc::RequestHeaders &headers, bool stream,
        const std::string &title = {})
    {
        rc::detect::JobOffer offer;
        offer.url = url.toStdString();
        offer.fileSizeText = stream ? "File Size:unknown" : "File Size:0.88MB";
        offer.headers = headers;
        offer.page.title = title;
        offer.stream = stream;
        return OpenOffer(offer);
    }
    // Waits for the job to end (finished, failed or stopped), then compares its status.
    bool WaitStatus(const std::string &key, const std::string &status)
    {
        const auto ended = [&] {
            const JobRecord *row = host.jobs.Find(key);
            return !row || row->state == JobState::Finished || row->state == JobState::Failed
                || row->state == JobState::Cancelled;
        };
        return QTest::qWaitFor(ended, kWaitMs) && Status(key) == status;
    }
    // Every file of the program's own folder (setting.ini and whatever else it wrote),
    // the downloads left out, that holds text.
    QStringList FilesHolding(const QByteArray &text) const
    {
        QStringList found;
        QDirIterator it(host.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.startsWith(Folder()) && ReadFile(path).contains(text))
                found << path;
        }
        return found;
    }

    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<rc::test::TestCertificates> s_certificates;
    static std::unique_ptr<rc::test::NginxServer> s_nginx;
    static QByteArray s_body;
    static double s_sourceSeconds;
};
std::unique_ptr<QTemporaryDir> DownloadStreamsTest::s_root;
std::unique_ptr<rc::test::TestCertificates> DownloadStreamsTest::s_certificates;
std::unique_ptr<rc::test::NginxServer> DownloadStreamsTest::s_nginx;
QByteArray DownloadStreamsTest::s_body;
double DownloadStreamsTest::s_sourceSeconds = 0;

// The server answers only the page's Referer and session cookie. The offer's headers go
// with the job's first start and again with its restart, which has only the row to go by
// (no window); they never appear in a column or a file of the program.
TEST_F(DownloadStreamsTest, ProtectedFileDownloadsWithThePagesHeadersAndItsRestartSendsThemAgain)
{
    // Without the headers the same address is refused.
    const std::string refused = Download(Offer(Https("/protected/clip.mp4"), {}, false));
    ASSERT_TRUE(WaitStatus(refused, "Error: HTTP 403")) << Status(refused);
    host.jobs.Remove(refused);

    QPointer<frmDownload> window = Offer(Https("/protected/clip.mp4"), kPageHeaders, false);
    const std::string key = Download(window);
    EXPECT_EQ(Row(key).requestHeaders, kPageHeaders);
    EXPECT_FALSE(Row(key).stream);
    ASSERT_NE(Job(key), nullptr);
    EXPECT_EQ(Job(key)->Downloader().RequestHeadersSent(), kPageHeaders);
    // Stopped before it could finish: the restart below has to fetch the file itself.
    ASSERT_EQ(Status(key), "Connectting...");
    ASSERT_TRUE(Stop(key));
    EXPECT_EQ(Status(key), "Cancelled!");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window; }, kWaitMs));
    EXPECT_FALSE(QFileInfo::exists(
        Folder() + QString::fromStdString(Row(key).name) + QStringLiteral(".part")));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.scheduler.Busy(key); }, kWaitMs));
    ASSERT_TRUE(host.scheduler.Start(key));
    ASSERT_TRUE(WaitStatus(key, "Finished! ")) << Status(key);
    EXPECT_EQ(ReadFile(Folder() + QString::fromStdString(Row(key).name)), s_body);
    EXPECT_EQ(slotCounts, (std::vector<int> { 1, 0, 1, 0, 1, 0 }));

    for (int column = 0; column < rc::jobs::ColumnCount; ++column) {
        const std::string text = rc::jobs::ColumnText(Row(key), rc::jobs::Column(column));
        for (const std::string &secret : { kPageHeaders.cookie, kPageHeaders.referer })
            EXPECT_EQ(text.find(secret), std::string::npos) << column << ": " << text;
    }
    ASSERT_TRUE(host.settings.Apply());
    EXPECT_EQ(FilesHolding("s3cret"), QStringList());
}

// An HLS playlist is saved as one MP4 named after its page; its progress is a percent of
// what the stream's duration promises, or "unknown" while that is not known.
TEST_F(DownloadStreamsTest, HlsOfferIsNamedAfterItsPageAndFinishesAsAnMp4OfTheSourcesLength)
{
    const QString mp4Entry = QStringLiteral("Original Format(No Conversion)(*.mp4)");
    // Without a title: the name any address gets, with the stream's extension.
    frmDownload *untitled = Offer(Https("/protected/hls/index.m3u8"), kPageHeaders, true);
    EXPECT_TRUE(untitled->SaveNameText().startsWith(QStringLiteral("0_")))
        << untitled->SaveNameText().toStdString();
    EXPECT_EQ(untitled->SaveNameTag(), QStringLiteral("mp4"));
    EXPECT_EQ(untitled->FormatText(), mp4Entry);
    untitled->CancelOffer();

    QPointer<frmDownload> window
        = Offer(Https("/protected/hls/index.m3u8"), kPageHeaders, true, "  Sunset: Part 1/2 ");
    EXPECT_EQ(window->SaveNameText(), QStringLiteral("Sunset_ Part 1_2"));
    EXPECT_EQ(window->SaveNameTag(), QStringLiteral("mp4"));
    EXPECT_EQ(window->FormatText(), mp4Entry);
    EXPECT_EQ(window->FormatList()->itemText(0), mp4Entry);
    EXPECT_EQ(window->FileSizeCaption(), QStringLiteral("File Size:unknown"));

    const std::string key = Download(window);
    EXPECT_TRUE(Row(key).stream);
    EXPECT_EQ(Row(key).name, "Sunset_ Part 1_2.mp4");
    EXPECT_EQ(Row(key).size, "unknown");
    ASSERT_NE(Job(key), nullptr);
    EXPECT_TRUE(Job(key)->Downloader().IsStream());
    ASSERT_TRUE(WaitStatus(key, "Finished! ")) << Status(key);

    const QString file = Folder() + QStringLiteral("Sunset_ Part 1_2.mp4");
    QString format;
    EXPECT_NEAR(rc::test::ProbeDurationSeconds(file, &format), s_sourceSeconds, 0.25);
    EXPECT_TRUE(format.contains(QStringLiteral("mp4"))) << format.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".part")));
    EXPECT_EQ(rc::jobs::ColumnText(Row(key), rc::jobs::Column::Completed),
        rc::MegabytesText(QFileInfo(file).size()));
    EXPECT_EQ(rc::jobs::ColumnText(Row(key), rc::jobs::Column::Speed), " - ");
    EXPECT_EQ(slotCounts, (std::vector<int> { 1, 0 }));

    // Between "Connectting..." and the end, only progress, and some of it in percent.
    const std::vector<std::string> &seen = statuses[key];
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "Connectting...");
    EXPECT_EQ(seen.back(), "Finished! ");
    int lastPercent = -1;
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
        const std::string &status = seen[i];
        if (status == "Downloading (unknown)") {
            EXPECT_EQ(lastPercent, -1) << "unknown after a percent";
            continue;
        }
        int percent = -1;
        ASSERT_EQ(std::sscanf(status.c_str(), "Downloading (%d%%)", &percent), 1) << status;
        EXPECT_GT(percent, lastPercent);
        EXPECT_LE(percent, 100);
        lastPercent = percent;
    }
    EXPECT_GT(lastPercent, 0) << "no percent was shown";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, kWaitMs));
}

// This process's resident memory now, in MiB (VmRSS).
double ResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// An offered manifest whose body never ends: the window's own read of it is cut off at its
// cap, the window says why, and the program stays small meanwhile.
TEST_F(DownloadStreamsTest, EndlessManifestOfferSaysWhyAndStaysSmall)
{
    QTcpServer server;
    const QByteArray chunk = [] {
        QByteArray text = "#EXTM3U\n";
        while (text.size() < 64 * 1024)
            text += "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\n";
        return QByteArray::number(text.size(), 16) + "\r\n" + text + "\r\n";
    }();
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            ++connections;
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, chunk] {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                const auto more = [socket, chunk] {
                    while (socket->state() == QAbstractSocket::ConnectedState
                        && socket->bytesToWrite() < 4 * 1024 * 1024)
                        socket->write(chunk);
                };
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
                more();
            });
        }
    });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1/endless.m3u8").arg(server.serverPort());
    QPointer<frmDownload> window = Offer(url, {}, true);
    double peak = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            peak = std::max(peak, ResidentMiB());
            return window->FileSizeCaption() != QStringLiteral("File Size:unknown");
        },
        30000));
    EXPECT_EQ(window->FileSizeCaption(),
        QStringLiteral("File Size:unknown  (stream manifest too large)"));
    EXPECT_LT(peak, 100);
    window->CancelOffer();

    // An offer whose manifest the detection read already shows what it found at once, and
    // the manifest is not read again.
    connections = 0;
    rc::detect::JobOffer read;
    read.url = url.toStdString();
    read.fileSizeText = "File Size:unknown";
    read.stream = true;
    read.streamRead = true;
    read.streamQuality = "1280x720, 2.4 Mbit/s";
    QPointer<frmDownload> shown = OpenOffer(read);
    EXPECT_EQ(shown->FileSizeCaption(), QStringLiteral("File Size:unknown  1280x720, 2.4 Mbit/s"));
    QTest::qWait(200);
    EXPECT_EQ(connections, 0);
    shown->CancelOffer();
}

// Stop of a running stream: the tool ends, the row reads "Cancelled!" and stays so, the
// file that was there keeps its bytes and no part file is left.
TEST_F(DownloadStreamsTest, StopOfARunningStreamKeepsTheOldFileAndLeavesNoPart)
{
    host.settings.Set(
        rc::setting::FileExistsAction, 1); // overwrite: the job's target is the old file
    const QString file = Folder() + QStringLiteral("Evening news.mp4");
    const QByteArray old = rc::test::RandomBytes(5000, 3);
    ASSERT_TRUE(WriteFile(file, old));

    // The playlist and the first two pieces go out; the others wait for the test, which
    // never lets them go.
    rc::test::HoldingServer server;
    const QDir pieces(s_root->filePath(QStringLiteral("www/long")));
    for (const QString &name : pieces.entryList(QDir::Files)) {
        server.Serve(QStringLiteral("/") + name, ReadFile(pieces.filePath(name)),
            name.startsWith(QStringLiteral("seg")) && name.mid(3, 3).toInt() >= 2);
    }
    QPointer<frmDownload> window
        = Offer(server.Url(QStringLiteral("/index.m3u8")), {}, true, "Evening news");
    const std::string key = Download(window);
    ASSERT_EQ(Row(key).name, "Evening news.mp4");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Row(key).state == JobState::Downloading || !Job(key); }, kWaitMs))
        << Status(key);
    ASSERT_NE(Job(key), nullptr) << "ended before it could be stopped: " << Status(key);
    ASSERT_TRUE(Stop(key));
    EXPECT_EQ(Status(key), "Cancelled!");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.scheduler.Busy(key); }, kWaitMs));
    EXPECT_EQ(host.scheduler.ProcessCount(), 0);
    EXPECT_EQ(slotCounts, (std::vector<int> { 1, 0 }));
    QTest::qWait(300); // time enough for a late end that must change nothing
    EXPECT_EQ(Status(key), "Cancelled!");
    EXPECT_EQ(ReadFile(file), old);
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".part")));
}

// A live stream recorded through the job list: the list's Stop ends the recording, and the
// row, "Cancelled!" for the moment the pieces are joined, ends "Finished! " with the time
// recorded and a file of that length.
TEST_F(DownloadStreamsTest, StoppedLiveRecordingFinishesWithAFileOfWhatWasRecorded)
{
    constexpr double kRecordSeconds = 6;
    const QString folder = s_root->filePath(QStringLiteral("www/live"));
    QProcess writer;
    ASSERT_TRUE(rc::test::StartLiveHls(writer, folder));
    const auto stopWriter = qScopeGuard([&] {
        writer.kill(); // our own child, by its process id
        writer.waitForFinished();
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ReadFile(folder + QStringLiteral("/index.m3u8")).count("#EXTINF") >= 2; },
        kWaitMs));

    QPointer<frmDownload> window
        = Offer(s_nginx->HttpUrl(QStringLiteral("/live/index.m3u8")), {}, true, "Live desk");
    const std::string key = Download(window);
    ASSERT_EQ(Row(key).name, "Live desk.mp4");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !Job(key) || Job(key)->Downloader().Stream().SecondsDone() >= kRecordSeconds;
        },
        kWaitMs))
        << Status(key);
    ASSERT_NE(Job(key), nullptr) << "ended while recording: " << Status(key);
    EXPECT_TRUE(Job(key)->Downloader().Stream().Live());
    // While recording, the row shows the time recorded, never a percent.
    EXPECT_NE(Status(key).find(':'), std::string::npos) << Status(key);
    EXPECT_EQ(Status(key).find('%'), std::string::npos) << Status(key);

    ASSERT_TRUE(Stop(key));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const JobState state = Row(key).state;
            return state == JobState::Finished || state == JobState::Failed;
        },
        kWaitMs))
        << Status(key);
    ASSERT_EQ(Status(key), "Finished! ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.scheduler.Busy(key); }, kWaitMs));

    const QString file = Folder() + QStringLiteral("Live desk.mp4");
    const std::string recorded = rc::jobs::ProgressText(Row(key));
    int minutes = -1;
    int seconds = -1;
    ASSERT_EQ(std::sscanf(recorded.c_str(), "%d:%d", &minutes, &seconds), 2) << recorded;
    EXPECT_GE(minutes * 60 + seconds, kRecordSeconds);
    QString format;
    EXPECT_NEAR(rc::test::ProbeDurationSeconds(file, &format), minutes * 60 + seconds, 1.5);
    EXPECT_TRUE(format.contains(QStringLiteral("mp4"))) << format.toStdString();
    EXPECT_EQ(rc::jobs::ColumnText(Row(key), rc::jobs::Column::Completed),
        rc::MegabytesText(QFileInfo(file).size()));
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".part")));
    EXPECT_FALSE(QFileInfo::exists(rc::streams::StreamDownload::WorkFolder(file)));
    EXPECT_EQ(host.scheduler.ProcessCount(), 0);
}

} // namespace
