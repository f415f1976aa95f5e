// From a page in a real browser to the program's inlet, its offers and its downloads: nginx
// serves, over HTTPS with a certificate of a throw-away test CA, a page with a <video> (.mp4), an
// .mp3, a .mp4 that needs the page's Referer and cookie, an iframe with another video and an HLS
// playlist cut by ffmpeg whose first segment the page fetches too. Headless Chromium loads the
// extension of browser/ and finds the native host through the manifest `reelcatch-cli
// browser-host install` wrote into its profile; Firefox ESR does the same with the same
// extension. Every item reaches the inlet with the page's headers, title and frame; no segment
// does. Then `reelcatch-cli detect --browser` takes the inlet's place (the host finds it by
// itself) and offers every item, the playlist once with its size unknown. Last, `reelcatch-cli
// download` fetches the files with the headers the browser sent, byte for byte, and remuxes the
// playlist into an MP4 as long as its source.
#include "detect/DetectionEngine.h"
#include "detect/FramedEndpoint.h"
#include "support/DevTools.h"
#include "support/TestCertificates.h"
#include "support/TestServers.h"
#include "support/TestStreams.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include <csignal>
#include <sys/types.h>

namespace rc {
namespace {

const QString Chromium = QStringLiteral("/usr/lib/chromium/chromium");
const QString Firefox = QStringLiteral("/usr/bin/firefox-esr");
const QString PageTitle = QStringLiteral("Reelcatch test page");
const QString Cookie = QStringLiteral("session=reelcatch-test");

// What the page fetches that counts as media, and the page or frame that fetches it.
struct PageItem
{
    const char *path;
    const char *contentType;
    const char *framePath;
    bool stream;
};
const PageItem PageItems[] = {
    { "movie.mp4", "video/mp4", "index.html", false },
    { "song.mp3", "audio/mpeg", "index.html", false },
    { "protected/secret.mp4", "video/mp4", "index.html", false },
    { "other.mp4", "video/mp4", "frame.html", false },
    { "hls/index.m3u8", "application/vnd.apple.mpegurl", "index.html", true },
    { "last.mp3", "audio/mpeg", "index.html", false },
};

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string Sha256(const QString &path)
{
    return QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// One text of the inlet, split: the URL, the content type and the "Key: value" lines.
struct InletItem
{
    QString url;
    QString contentType;
    std::map<QString, QString> values;

    QString Value(const char *key) const
    {
        const auto it = values.find(QLatin1String(key));
        return it == values.end() ? QString() : it->second;
    }
};

InletItem Parse(const QByteArray &text)
{
    const QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    InletItem item;
    item.url = lines.value(0);
    item.contentType = lines.value(1);
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(QStringLiteral(": "));
        if (colon > 0)
            item.values[lines[i].left(colon)] = lines[i].mid(colon + 2);
    }
    return item;
}

// Offer lines of `reelcatch-cli detect` (URL <TAB> play path <TAB> size text), complete lines
// only: each URL with the size texts it was offered with.
std::map<QString, QStringList> ParseOffers(const QByteArray &output)
{
    std::map<QString, QStringList> offers;
    const QList<QByteArray> lines = output.left(output.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 3)
            offers[QString::fromUtf8(fields[0])].append(QString::fromUtf8(fields[2]));
    }
    return offers;
}

class BrowserEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_network.setProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(m_folder.isValid());
        for (const char *sub :
            { "www/protected", "tls", "home", "profile", "inlet", "program", "downloads" })
            ASSERT_TRUE(QDir(m_folder.path()).mkpath(QLatin1String(sub)));
        QFile::setPermissions(At("inlet"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(m_certificates.Make(At("tls"))) << m_certificates.ErrorText().toStdString();
        QString failure;
        m_spki = m_certificates.ChromiumSpkiHash(&failure);
        ASSERT_FALSE(m_spki.isEmpty()) << failure.toStdString();
        ASSERT_NO_FATAL_FAILURE(MakeMedia());
        ASSERT_TRUE(MakePages());
        ASSERT_NO_FATAL_FAILURE(MakeProgramFolder());

        m_nginx.EnableHttps(m_certificates.CertFile(), m_certificates.KeyFile());
        // Nothing stays in a browser's cache, so a second visit fetches every item again.
        const QString config = QStringLiteral("  add_header Cache-Control no-store always;\n")
            + test::ProtectedLocation(
                QStringLiteral("/protected/"), QStringLiteral("127.0.0.1"), Cookie);
        ASSERT_TRUE(m_nginx.Start(At("www"), false, {}, config))
            << m_nginx.ErrorText().toStdString();

        QByteArray output;
        ASSERT_EQ(RunCli({ QStringLiteral("browser-host"), QStringLiteral("install"),
                             QStringLiteral("--chromium-user-data-dir"), At("profile") },
                      &output),
            0)
            << output.constData();
    }

    void TearDown() override
    {
        m_bidi.closeWriteChannel(); // the BiDi client ends its session at the end of its input
        EndProcess(m_bidi);
        EndProcess(m_firefox);
        EndProcess(m_chromium);
        EndProcess(m_detect);
    }

    QString At(const char *relative) const { return m_folder.filePath(QLatin1String(relative)); }
    QString At(const QString &relative) const { return m_folder.filePath(relative); }
    QString PageUrl(const QString &path) const { return m_nginx.HttpsUrl(QLatin1Char('/') + path); }
    QString PageUrl(const char *path) const { return PageUrl(QLatin1String(path)); }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), At("home"));
        env.insert(QStringLiteral("REELCATCH_INLET_DIR"), At("inlet"));
        // The program's probes and downloads trust the test CA as a user's would a company's.
        env.insert(QStringLiteral("REELCATCH_EXTRA_CA_CERTS"), m_certificates.CaFile());
        return env;
    }

    int RunCli(const QStringList &args, QByteArray *output)
    {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"), args);
        if (!process.waitForFinished(90000)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        *output = process.readAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Each file of its own length, so that no two sizes are alike (the offer step takes a size
    // seen a moment ago for a repeat). The playlist is cut from movie.mp4.
    void MakeMedia()
    {
        QByteArray log;
        const std::pair<const char *, int> clips[]
            = { { "www/movie.mp4", 3 }, { "www/other.mp4", 4 }, { "www/protected/secret.mp4", 5 } };
        for (const auto &[path, seconds] : clips)
            ASSERT_EQ(test::MakeTestClip(At(path), seconds, &log), 0) << log.constData();
        ASSERT_EQ(test::MakeHls(At("www/movie.mp4"), At("www/hls"), &log), 0) << log.constData();
        const std::pair<const char *, int> tones[]
            = { { "www/song.mp3", 3 }, { "www/last.mp3", 2 } };
        for (const auto &[path, seconds] : tones)
            ASSERT_EQ(test::RunProgram(QStringLiteral("ffmpeg"),
                          { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=duration=%1").arg(seconds), At(path) },
                          &log),
                0)
                << log.constData();
    }

    bool MakePages()
    {
        // The cookie is set before anything is fetched; the segment is fetched after the
        // playlist, and last.mp3 (an element's request, like the others) only after the
        // segment, so its arrival means the segment has been judged.
        const QByteArray page = QStringLiteral(
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title>\n"
            "<script>document.cookie = '%2; path=/';</script></head><body>\n"
            "<video src=\"movie.mp4\" muted autoplay preload=\"auto\"></video>\n"
            "<audio src=\"song.mp3\" preload=\"auto\"></audio>\n"
            "<video src=\"protected/secret.mp4\" muted preload=\"auto\"></video>\n"
            "<iframe src=\"frame.html\"></iframe>\n<script>\n"
            "fetch('hls/index.m3u8').then(r => r.text()).then(text => {\n"
            "  const first = text.split('\\n').find(line => line && !line.startsWith('#'));\n"
            "  return fetch('hls/' + first);\n"
            "}).then(r => r.arrayBuffer()).then(() => {\n"
            "  const last = new Audio('last.mp3'); last.preload = 'auto'; last.load();\n"
            "});\n</script></body></html>\n")
                                    .arg(PageTitle, Cookie)
                                    .toUtf8();
        return WriteFile(At("www/index.html"), page)
            && WriteFile(At("www/frame.html"),
                "<!doctype html><html><head><title>Frame</title></head><body>"
                "<video src=\"other.mp4\" muted preload=\"auto\"></video></body></html>\n");
    }

    // detect reads its size rule from setting.ini beside it: a copy of the command line in a
    // folder of its own, with the shortest length the options allow (one second), lets the
    // test's short clips through whatever the build folder holds.
    void MakeProgramFolder()
    {
        ASSERT_TRUE(QFile::copy(test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"),
            At("program/reelcatch-cli")));
        ASSERT_TRUE(WriteFile(At("program/setting.ini"), "[Monitor]\nFileSize=1\n"));
    }

    // The DevTools HTTP endpoint of the browser.
    QByteArray Devtools(const QByteArray &verb, const QString &path)
    {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_devtoolsPort).arg(path)));
        QNetworkReply *reply = m_network.sendCustomRequest(request, verb);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(10000);
        const QByteArray body
            = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return body;
    }

    bool ExtensionWorkerRuns()
    {
        return test::ListsExtensionWorker(Devtools("GET", QStringLiteral("/json/list")));
    }

    void StartChromium()
    {
        m_devtoolsPort = test::FreeLoopbackPort();
        const QString extension = test::SourceDir() + QStringLiteral("browser");
        m_chromium.setProcessEnvironment(Environment());
        m_chromium.setStandardOutputFile(QProcess::nullDevice());
        m_chromium.setStandardErrorFile(At("chromium.log"));
        // The browser starts on about:blank: with the webRequest permission a start page given
        // on the command line never loads. The page is opened through DevTools instead.
        m_chromium.start(Chromium,
            { QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                QStringLiteral("--user-data-dir=") + At("profile"),
                QStringLiteral("--remote-debugging-port=%1").arg(m_devtoolsPort),
                QStringLiteral("--load-extension=") + extension,
                QStringLiteral("--disable-extensions-except=") + extension,
                QStringLiteral("--ignore-certificate-errors-spki-list=") + m_spki,
                QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
                QStringLiteral("--disable-gpu"), QStringLiteral("about:blank") });
        ASSERT_TRUE(m_chromium.waitForStarted(20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ExtensionWorkerRuns(); }, 60000))
            << "the extension's worker did not start; see " << At("chromium.log").toStdString();
    }

    void OpenInChromium(const QString &url)
    {
        ASSERT_FALSE(Devtools("PUT", QStringLiteral("/json/new?") + url).isEmpty())
            << "DevTools did not open " << url.toStdString();
    }

    // Firefox with its WebDriver BiDi client, which installs the extension for the session,
    // lets the test CA's certificate through and opens url.
    void StartFirefox(const QString &url)
    {
        ASSERT_TRUE(QDir().mkpath(At("firefox-profile")));
        const quint16 port = test::FreeLoopbackPort();
        m_firefox.setProcessEnvironment(Environment());
        m_firefox.setStandardOutputFile(QProcess::nullDevice());
        m_firefox.setStandardErrorFile(At("firefox.log"));
        m_firefox.start(Firefox,
            { QStringLiteral("--headless"), QStringLiteral("--no-remote"),
                QStringLiteral("--profile"), At("firefox-profile"),
                QStringLiteral("--remote-debugging-port=%1").arg(port) });
        ASSERT_TRUE(m_firefox.waitForStarted(20000));

        m_bidi.setProcessEnvironment(Environment());
        m_bidi.start(QStringLiteral("python3"),
            { test::SourceDir() + QStringLiteral("tests/browser/firefox_bidi.py"),
                QString::number(port), test::SourceDir() + QStringLiteral("browser"), url });
        ASSERT_TRUE(m_bidi.waitForStarted(10000));
        ASSERT_NO_FATAL_FAILURE(WaitUntilFirefoxOpened(1));
    }

    void OpenInFirefox(const QString &url)
    {
        m_bidi.write(url.toUtf8() + '\n');
        ASSERT_NO_FATAL_FAILURE(WaitUntilFirefoxOpened(m_firefoxPages + 1));
    }

    void WaitUntilFirefoxOpened(int pages)
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                m_bidiSaid += m_bidi.readAllStandardOutput();
                return m_bidiSaid.count("opened") >= pages
                    || m_bidi.state() == QProcess::NotRunning;
            },
            120000));
        ASSERT_GE(m_bidiSaid.count("opened"), pages) << m_bidi.readAllStandardError().constData();
        m_firefoxPages = pages;
    }

    bool EveryItemIn(const std::set<QString> &urls) const
    {
        for (const PageItem &item : PageItems)
            if (!urls.count(PageUrl(item.path)))
                return false;
        return true;
    }

    // Waits for every item of the page at the inlet, then checks what came with each, and keeps
    // the items for the downloads.
    void ExpectPageItems()
    {
        auto arrivedUrls = [this] {
            std::set<QString> urls;
            for (const QByteArray &text : m_texts)
                urls.insert(Parse(text).url);
            return urls;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return EveryItemIn(arrivedUrls()); }, 90000))
            << "received: " << QByteArray(m_texts.join("\n---\n")).constData();

        m_items.clear();
        for (const QByteArray &text : m_texts) {
            const InletItem item = Parse(text);
            EXPECT_TRUE(m_items.emplace(item.url, item).second)
                << "twice: " << item.url.toStdString();
            EXPECT_FALSE(item.url.endsWith(QLatin1String(".ts")))
                << "a segment: " << item.url.toStdString();
        }
        EXPECT_EQ(m_items.size(), std::size(PageItems))
            << QByteArray(m_texts.join("\n---\n")).constData();
        for (const PageItem &e : PageItems) {
            SCOPED_TRACE(e.path);
            const auto found = m_items.find(PageUrl(e.path));
            ASSERT_NE(found, m_items.end());
            const InletItem &item = found->second;
            EXPECT_EQ(item.contentType, QLatin1String(e.contentType));
            // The whole file's size, also when the browser read it in ranges.
            EXPECT_EQ(item.Value("Size").toLongLong(),
                QFileInfo(At("www/") + QLatin1String(e.path)).size());
            EXPECT_EQ(item.Value("Referer"), PageUrl(e.framePath));
            EXPECT_EQ(item.Value("Frame"), PageUrl(e.framePath));
            EXPECT_EQ(item.Value("Cookie"), Cookie);
            // The tab's title, also for an item fetched before the browser had read the
            // page's <title> (the extension waits for it), and for the frame's video.
            EXPECT_EQ(item.Value("Title"), PageTitle) << e.path;
            EXPECT_TRUE(item.Value("User-Agent").startsWith(QLatin1String("Mozilla/5.0")))
                << item.Value("User-Agent").toStdString();
        }
    }

    // `reelcatch-cli detect --browser` in the inlet's place, with its size probes and the test
    // CA trusted: the host finds it by itself, and every item the page fetches is offered once
    // (the playlist with its size unknown), no segment is, and no request header is printed.
    void ExpectOffers(const std::function<void()> &openPage)
    {
        m_inlet.reset();
        m_detect.setProcessEnvironment(Environment());
        m_detect.setProcessChannelMode(QProcess::SeparateChannels);
        m_detect.start(
            At("program/reelcatch-cli"), { QStringLiteral("detect"), QStringLiteral("--browser") });
        ASSERT_TRUE(m_detect.waitForStarted(10000));
        QByteArray notes;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                notes += m_detect.readAllStandardError();
                return notes.contains("listening for the browser")
                    || m_detect.state() == QProcess::NotRunning;
            },
            30000));
        ASSERT_TRUE(notes.contains("listening for the browser")) << notes.constData();
        ASSERT_NO_FATAL_FAILURE(openPage());

        QByteArray output;
        std::map<QString, QStringList> offers;
        const bool allOffered = QTest::qWaitFor(
            [&] {
                output += m_detect.readAllStandardOutput();
                offers = ParseOffers(output);
                std::set<QString> urls;
                for (const auto &offer : offers)
                    urls.insert(offer.first);
                return EveryItemIn(urls);
            },
            90000);
        notes += m_detect.readAllStandardError();
        ASSERT_TRUE(allOffered) << output.constData() << notes.constData();

        EXPECT_EQ(offers.size(), std::size(PageItems)) << output.constData();
        for (const PageItem &e : PageItems) {
            SCOPED_TRACE(e.path);
            const QStringList sizes = offers[PageUrl(e.path)];
            ASSERT_EQ(sizes.size(), 1) << output.constData();
            if (e.stream) {
                EXPECT_EQ(sizes[0], QStringLiteral("File Size:unknown"));
                continue;
            }
            const QString text = sizes[0];
            ASSERT_TRUE(
                text.startsWith(QLatin1String("File Size:")) && text.endsWith(QLatin1String("MB")))
                << text.toStdString();
            const double megabytes = text.mid(10, text.size() - 12).toDouble();
            EXPECT_NEAR(megabytes,
                double(QFileInfo(At("www/") + QLatin1String(e.path)).size()) / (1024 * 1024), 0.01)
                << text.toStdString();
        }
        EXPECT_FALSE(output.contains(Cookie.toUtf8())) << output.constData();
    }

    // The headers the browser sent with an item, as the command line takes them.
    static QStringList HeaderOptions(const InletItem &item)
    {
        return { QStringLiteral("--referer"), item.Value("Referer"), QStringLiteral("--user-agent"),
            item.Value("User-Agent"), QStringLiteral("--cookie"), item.Value("Cookie") };
    }

    // `reelcatch-cli download` with the headers the browser delivered: the files arrive byte
    // for byte, the protected one only with them, and the playlist becomes an MP4 as long as
    // the clip it was cut from.
    void ExpectDownloads()
    {
        QByteArray output;
        for (const char *path : { "movie.mp4", "protected/secret.mp4" }) {
            SCOPED_TRACE(path);
            const auto found = m_items.find(PageUrl(path));
            ASSERT_NE(found, m_items.end());
            const QString target
                = At(QStringLiteral("downloads/") + QFileInfo(QLatin1String(path)).fileName());
            EXPECT_EQ(RunCli(QStringList { QStringLiteral("download"), found->first, target }
                              + HeaderOptions(found->second),
                          &output),
                0)
                << output.constData();
            // Compared by digest: a failure names two short texts, not two files' bytes.
            EXPECT_EQ(Sha256(target), Sha256(At("www/") + QLatin1String(path)));
        }

        const QString bare = At("downloads/bare.mp4");
        EXPECT_NE(
            RunCli({ QStringLiteral("download"), PageUrl("protected/secret.mp4"), bare }, &output),
            0)
            << "the protected file came without the page's headers";
        EXPECT_FALSE(QFile::exists(bare + QStringLiteral(".part")));

        const auto playlist = m_items.find(PageUrl("hls/index.m3u8"));
        ASSERT_NE(playlist, m_items.end());
        const QString target = At("downloads/stream.mp4");
        ASSERT_EQ(RunCli(QStringList { QStringLiteral("download"), playlist->first, target,
                             QStringLiteral("--stream") }
                          + HeaderOptions(playlist->second),
                      &output),
            0)
            << output.constData();
        EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));
        QString format;
        const double duration = test::ProbeDurationSeconds(target, &format);
        EXPECT_TRUE(format.split(QLatin1Char(',')).contains(QLatin1String("mp4")))
            << format.toStdString();
        EXPECT_NEAR(duration, test::ProbeDurationSeconds(At("www/movie.mp4")), 0.25);
    }

    // The native host this test's browser started (found by its program and its inlet
    // folder, so another test's host is never taken); 0 when none runs.
    qint64 HostPid() const
    {
        const QString program
            = QFileInfo(test::BuiltProgramDir() + QStringLiteral("reelcatch-browser-host"))
                  .canonicalFilePath();
        const QByteArray mark = "REELCATCH_INLET_DIR=" + At("inlet").toUtf8() + '\0';
        const QStringList entries
            = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number
                || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath()
                    != program)
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().contains(mark))
                return pid;
        }
        return 0;
    }

    // An inlet in the program's place, keeping every text it receives.
    void ListenAsTheProgram()
    {
        m_inlet = std::make_unique<FramedEndpoint>();
        QObject::connect(m_inlet.get(), &FramedEndpoint::FrameReceived, m_inlet.get(),
            [this](const QByteArray &text) { m_texts.append(text); });
        ASSERT_TRUE(m_inlet->Listen(
            At("inlet"), QString::fromLatin1(DetectionEngine::ContentTypeEndpointName)));
    }

    static void EndProcess(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate(); // our own child, by its process id
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QTemporaryDir m_folder;
    test::TestCertificates m_certificates;
    std::unique_ptr<FramedEndpoint> m_inlet;
    QList<QByteArray> m_texts;
    std::map<QString, InletItem> m_items; // what reached the inlet, by URL
    test::NginxServer m_nginx;
    QNetworkAccessManager m_network;
    QProcess m_chromium;
    QProcess m_firefox;
    QProcess m_bidi; // the WebDriver BiDi client that drives Firefox
    QByteArray m_bidiSaid;
    int m_firefoxPages = 0;
    QProcess m_detect;
    QString m_spki;
    quint16 m_devtoolsPort = 0;
};

TEST_F(BrowserEndToEnd, ChromiumHandsEveryItemOfAnHttpsPageOverToBeOfferedAndDownloaded)
{
    if (!QFileInfo(Chromium).isExecutable())
        GTEST_SKIP() << "Chromium is not installed (" << Chromium.toStdString()
                     << "); scripts/setup installs it";
    ASSERT_NO_FATAL_FAILURE(ListenAsTheProgram());
    QSignalSpy hostConnected(m_inlet.get(), &FramedEndpoint::PeerConnected);

    ASSERT_NO_FATAL_FAILURE(StartChromium());
    // The extension opens its port at start, and the browser starts the host with it.
    ASSERT_TRUE(hostConnected.count() > 0 || hostConnected.wait(30000))
        << "the native host never connected";
    ASSERT_NO_FATAL_FAILURE(OpenInChromium(PageUrl("index.html")));
    ASSERT_NO_FATAL_FAILURE(ExpectPageItems());

    // The host ends under the extension (a crash, say): the extension opens its port again and
    // the browser starts a new host, which connects.
    const qint64 host = HostPid();
    ASSERT_GT(host, 0) << "no native host of this test runs";
    QSignalSpy hostGone(m_inlet.get(), &FramedEndpoint::PeerDisconnected);
    hostConnected.clear();
    ASSERT_EQ(::kill(pid_t(host), SIGTERM), 0);
    ASSERT_TRUE(hostGone.count() > 0 || hostGone.wait(10000));
    ASSERT_TRUE(hostConnected.wait(30000)) << "the extension did not start a new host";
    EXPECT_NE(HostPid(), host);

    ASSERT_NO_FATAL_FAILURE(ExpectOffers([this] { OpenInChromium(PageUrl("index.html")); }));
    ExpectDownloads();
}

// Firefox ESR takes the same extension (installed for the session through WebDriver BiDi,
// which also lets the test CA's certificate through) and finds the host through the manifest
// that `browser-host install` wrote into the home folder.
TEST_F(BrowserEndToEnd, FirefoxHandsOverTheSameItemsToBeOfferedAndDownloaded)
{
    if (!QFileInfo(Firefox).isExecutable())
        GTEST_SKIP() << "Firefox ESR is not installed (" << Firefox.toStdString()
                     << "); scripts/setup installs it";
    ASSERT_NO_FATAL_FAILURE(ListenAsTheProgram());
    ASSERT_NO_FATAL_FAILURE(StartFirefox(PageUrl("index.html")));
    ASSERT_NO_FATAL_FAILURE(ExpectPageItems());

    ASSERT_NO_FATAL_FAILURE(ExpectOffers([this] { OpenInFirefox(PageUrl("index.html")); }));
    ExpectDownloads();
}

} // namespace
} // namespace rc
