// Offers that need the page's headers, end to end through the engine and its real probes:
// from the browser inlet's lines, and from the wire (a capture of curl fetching a
// Referer-protected file, made here with tcpdump and replayed through the capture agent).
// Each offer's headers then download the file byte for byte.
#include "detect/DetectionEngine.h"
#include "download/DownloaderIII.h"
#include "session/FacadeSizeProbe.h"

#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace rc {
namespace {

struct RecordingFactory final : detect::JobWindowFactory
{
    std::vector<detect::JobOffer> offers;
    std::int64_t OpenJobWindow(const detect::JobOffer &offer) override
    {
        offers.push_back(offer);
        return qint64(offers.size());
    }
};

QByteArray Body()
{
    QByteArray bytes(650 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(21);
    gen.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class PageHeadersEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_www.isValid() && m_work.isValid());
        ASSERT_TRUE(QDir(m_www.path()).mkpath(QStringLiteral("protected")));
        QFile clip(m_www.filePath(QStringLiteral("protected/clip.mp4")));
        ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
        clip.write(m_body);
        clip.close();
        ASSERT_TRUE(m_nginx.Start(m_www.path(), false, {},
            test::ProtectedLocation(QStringLiteral("/protected/"), QStringLiteral("page.test"))))
            << m_nginx.ErrorText().toStdString();
    }

    // Downloads what the offer names with the offer's headers; the saved bytes.
    QByteArray Download(const detect::JobOffer &offer)
    {
        const QString target = m_work.filePath(QStringLiteral("saved.mp4"));
        QFile::remove(target);
        DownloaderIII dl;
        dl.SetRequestHeaders(offer.headers);
        dl.SetStream(offer.stream);
        int ends = 0;
        QString error;
        QObject context;
        QObject::connect(&dl, &DownloaderIII::DownloadComplete, &context, [&](qint64) { ++ends; });
        QObject::connect(&dl, &DownloaderIII::DownloadError, &context, [&](const RunResult &r) {
            ++ends;
            error = QString::fromStdString(r.detail);
        });
        dl.BeginDownload(QString::fromStdString(offer.url), target);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ends > 0; }, 30000));
        EXPECT_EQ(error, QString());
        return ReadAll(target);
    }

    QString Url() const { return m_nginx.HttpUrl(QStringLiteral("/protected/clip.mp4")); }

    QByteArray m_body = Body();
    QTemporaryDir m_www, m_work;
    test::NginxServer m_nginx;
};

// The browser inlet's headers go to the real probe, and from the offer to the download.
TEST_F(PageHeadersEngineTest, InletHeadersReachTheProbeAndTheDownload)
{
    DetectionEngine engine(nullptr, m_work.path());
    engine.OwnProbes(FacadeSizeProbe::Set(engine));
    RecordingFactory factory;
    engine.SetJobWindowFactory(&factory);

    // Without the page's headers the probe is refused and nothing is offered.
    engine.ContentTypeReceived(Url().toUtf8() + "\r\nvideo/mp4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.ProbesBusy(); }, 10000));
    EXPECT_TRUE(factory.offers.empty());

    engine.ContentTypeReceived(Url().toUtf8()
        + "\r\nvideo/mp4\r\nReferer: https://page.test/watch\r\n"
          "User-Agent: PageBrowser/2\r\nTitle: Clip of the day");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !factory.offers.empty(); }, 10000));
    const detect::JobOffer &offer = factory.offers[0];
    EXPECT_EQ(offer.url, Url().toStdString());
    EXPECT_EQ(offer.fileSizeText, detect::FileSizeText(m_body.size()));
    EXPECT_EQ(offer.headers, (RequestHeaders { "https://page.test/watch", "PageBrowser/2", "" }));
    EXPECT_EQ(offer.page.title, "Clip of the day");
    EXPECT_EQ(Download(offer), m_body);
}

// The wire: curl fetches the protected file with a Referer while tcpdump records the
// loopback; the replayed capture is offered with that Referer, and the offer downloads.
TEST_F(PageHeadersEngineTest, WireCaptureOfAProtectedFileIsOfferedWithItsRefererAndDownloads)
{
    const QString pcap = m_work.filePath(QStringLiteral("wire.pcap"));
    QProcess tcpdump;
    tcpdump.setProcessChannelMode(QProcess::MergedChannels);
    tcpdump.start(QStringLiteral("tcpdump"),
        { QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-U"), QStringLiteral("-s"),
            QStringLiteral("0"), QStringLiteral("-w"), pcap,
            QStringLiteral("tcp port %1").arg(m_nginx.HttpPort()) });
    if (!tcpdump.waitForStarted(5000))
        GTEST_SKIP() << "tcpdump cannot be started here";
    QByteArray said;
    const bool listening = QTest::qWaitFor(
        [&] {
            said += tcpdump.readAll();
            return said.contains("listening on") || tcpdump.state() == QProcess::NotRunning;
        },
        10000);
    if (!listening || !said.contains("listening on")) {
        tcpdump.kill();
        tcpdump.waitForFinished(3000);
        GTEST_SKIP() << "tcpdump cannot capture on lo here: " << said.toStdString();
    }

    const QString fetched = m_work.filePath(QStringLiteral("curl.mp4"));
    QByteArray curlSaid;
    EXPECT_EQ(test::RunProgram(QStringLiteral("curl"),
                  { QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-e"),
                      QStringLiteral("http://page.test/watch?v=7"), QStringLiteral("-o"), fetched,
                      Url() },
                  &curlSaid),
        0)
        << curlSaid.toStdString();
    EXPECT_EQ(ReadAll(fetched), m_body);
    // tcpdump may lag behind the wire on a busy machine, and what it has not read when it
    // ends is lost: it ends once the file holds the answer's headers (it writes in order).
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ReadAll(pcap).contains("HTTP/1.1 200 OK\r\n"); }, 60000));
    tcpdump.terminate(); // our own child, by its process id; it closes the file on SIGTERM
    ASSERT_TRUE(tcpdump.waitForFinished(10000));

    DetectionEngine engine(nullptr, m_work.path());
    engine.OwnProbes(FacadeSizeProbe::Set(engine));
    RecordingFactory factory;
    engine.SetJobWindowFactory(&factory);
    engine.Sniffer().SetAgentProgram(test::BuiltProgramDir() + QStringLiteral("Core.dll"));
    engine.Sniffer().SetReplayFile(pcap);
    QSignalSpy ended(&engine.Sniffer(), &SnifferVC::CaptureEnded);
    engine.StartCapture();
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_EQ(ended[0][0].toString(), QString());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !factory.offers.empty() && !engine.ProbesBusy(); }, 30000));
    ASSERT_EQ(factory.offers.size(), 1u);
    const detect::JobOffer &offer = factory.offers[0];
    EXPECT_EQ(offer.url, Url().toStdString());
    EXPECT_EQ(offer.headers.referer, "http://page.test/watch?v=7");
    EXPECT_EQ(offer.headers.userAgent.rfind("curl/", 0), 0u) << offer.headers.userAgent;
    EXPECT_EQ(offer.fileSizeText, detect::FileSizeText(m_body.size()));
    EXPECT_EQ(Download(offer), m_body);
}

} // namespace
} // namespace rc
