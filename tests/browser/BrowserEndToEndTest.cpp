// From a page in a real browser to the program's inlet: nginx serves, over HTTPS with a
// certificate of a test CA made by openssl, a page with a <video> (.mp4), an .mp3, a
// Referer-protected .mp4, an iframe with another video and an HLS playlist made by ffmpeg
// whose first segment the page fetches too. Headless Chromium loads the extension of
// browser/ and finds the native host through the manifest `reelcatch-cli browser-host
// install` wrote into its profile. Every item reaches the inlet with the page's headers,
// title and frame; no segment does. Then `reelcatch-cli detect --browser` takes the inlet's
// place (the host finds it by itself) and offers what the page fetches. Firefox ESR does the
// same with the same extension.
#include "detect/DetectionEngine.h"
#include "detect/FramedEndpoint.h"
#include "support/TestServers.h"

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

#include <map>

#include <csignal>
#include <sys/types.h>

namespace rc {
namespace {

const QString Chromium = QStringLiteral("/usr/lib/chromium/chromium");
const QString PageTitle = QStringLiteral("Reelcatch test page");
const QString Cookie = QStringLiteral("session=reelcatch-test");

bool Succeeds(const QString &program, const QStringList &args, QString *failure)
{
    QByteArray output;
    if (test::RunProgram(program, args, &output) == 0)
        return true;
    *failure = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
        + QString::fromLocal8Bit(output);
    return false;
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A test CA and a certificate for 127.0.0.1 signed by it (ca.pem, server.pem, server.key).
bool MakeTestCertificates(const QString &folder, QString *failure)
{
    const QString openssl = QStringLiteral("openssl");
    auto at
        = [&folder](const char *name) { return folder + QLatin1Char('/') + QLatin1String(name); };
    return WriteFile(at("server.ext"),
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage="
               "serverAuth\n")
        && Succeeds(openssl,
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                at("ca.key"), QStringLiteral("-out"), at("ca.pem"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=Reelcatch Test CA"), QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") },
            failure)
        && Succeeds(openssl,
            { QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), at("server.key"),
                QStringLiteral("-out"), at("server.csr"), QStringLiteral("-subj"),
                QStringLiteral("/CN=127.0.0.1") },
            failure)
        && Succeeds(openssl,
            { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                at("server.csr"), QStringLiteral("-CA"), at("ca.pem"), QStringLiteral("-CAkey"),
                at("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                at("server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-extfile"), at("server.ext") },
            failure);
}

// What Chromium's --ignore-certificate-errors-spki-list takes: the base64 SHA-256 of the
// server key's SubjectPublicKeyInfo. Only that one certificate is let through.
QString SpkiHash(const QString &folder, QString *failure)
{
    const QString pub = folder + QStringLiteral("/server.pub.pem");
    const QString der = folder + QStringLiteral("/server.pub.der");
    if (!Succeeds(QStringLiteral("openssl"),
            { QStringLiteral("x509"), QStringLiteral("-in"), folder + QStringLiteral("/server.pem"),
                QStringLiteral("-pubkey"), QStringLiteral("-noout"), QStringLiteral("-out"), pub },
            failure)
        || !Succeeds(QStringLiteral("openssl"),
            { QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-in"), pub,
                QStringLiteral("-outform"), QStringLiteral("der"), QStringLiteral("-out"), der },
            failure))
        return {};
    QFile file(der);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toBase64());
}

// One text of the inlet, split: the URL, the content type and the "Key: value" lines.
struct InletItem
{
    QString url;
    QString contentType;
    std::map<QString, QString> values;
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

qint64 FileSize(const QString &path)
{
    return QFileInfo(path).size();
}

class BrowserEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_network.setProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(m_folder.isValid());
        for (const char *sub : { "www/hls", "www/protected", "tls", "home", "profile", "inlet" })
            ASSERT_TRUE(QDir(m_folder.path()).mkpath(QLatin1String(sub)));
        QFile::setPermissions(At("inlet"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QString failure;
        ASSERT_TRUE(MakeTestCertificates(At("tls"), &failure)) << failure.toStdString();
        m_spki = SpkiHash(At("tls"), &failure);
        ASSERT_FALSE(m_spki.isEmpty()) << failure.toStdString();
        ASSERT_TRUE(MakeMedia(&failure)) << failure.toStdString();
        ASSERT_TRUE(MakePages());

        m_httpsPort = test::FreeLoopbackPort();
        const QString tls = QStringLiteral(
            "  listen 127.0.0.1:%1 ssl;\n  ssl_certificate %2/server.pem;\n"
            "  ssl_certificate_key %2/server.key;\n"
            "  location ~ \\.m3u8$ { types { application/vnd.apple.mpegurl m3u8; } }\n"
            "  location ~ \\.ts$ { types { video/mp2t ts; } }\n"
            "  location /protected/ { valid_referers 127.0.0.1; if ($invalid_referer) { return "
            "403; } }\n")
                                .arg(m_httpsPort)
                                .arg(At("tls"));
        ASSERT_TRUE(m_nginx.Start(At("www"), false, {}, tls)) << m_nginx.ErrorText().toStdString();

        QByteArray output;
        ASSERT_EQ(RunCli({ QStringLiteral("browser-host"), QStringLiteral("install"),
                             QStringLiteral("--chromium-user-data-dir"), At("profile") },
                      &output),
            0)
            << output.constData();
    }

    void TearDown() override
    {
        m_bidi.closeWriteChannel();
        EndProcess(m_bidi);
        EndProcess(m_firefox);
        EndProcess(m_chromium);
        EndProcess(m_detect);
    }

    QString At(const char *relative) const { return m_folder.filePath(QLatin1String(relative)); }
    QString PageUrl(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(m_httpsPort).arg(path);
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), At("home"));
        env.insert(QStringLiteral("REELCATCH_INLET_DIR"), At("inlet"));
        return env;
    }

    int RunCli(const QStringList &args, QByteArray *output)
    {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"), args);
        if (!process.waitForFinished(60000))
            return -1;
        *output = process.readAll();
        return process.exitCode();
    }

    bool MakeMedia(QString *failure)
    {
        const QString ffmpeg = QStringLiteral("ffmpeg");
        const QStringList quiet { QStringLiteral("-v"), QStringLiteral("error"),
            QStringLiteral("-y") };
        const QStringList video { QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("testsrc=size=160x120:rate=10:d=3"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"),
            QStringLiteral("10") };
        return Succeeds(ffmpeg, quiet + video + QStringList { At("www/movie.mp4") }, failure)
            && Succeeds(ffmpeg, quiet + video + QStringList { At("www/other.mp4") }, failure)
            && Succeeds(
                ffmpeg, quiet + video + QStringList { At("www/protected/secret.mp4") }, failure)
            && Succeeds(ffmpeg,
                quiet
                    + QStringList { QStringLiteral("-f"), QStringLiteral("lavfi"),
                        QStringLiteral("-i"), QStringLiteral("sine=d=2"), At("www/song.mp3") },
                failure)
            && Succeeds(ffmpeg,
                quiet
                    + QStringList { QStringLiteral("-f"), QStringLiteral("lavfi"),
                        QStringLiteral("-i"), QStringLiteral("sine=d=1"), At("www/last.mp3") },
                failure)
            && Succeeds(ffmpeg,
                quiet + video
                    + QStringList { QStringLiteral("-f"), QStringLiteral("hls"),
                        QStringLiteral("-hls_time"), QStringLiteral("1"),
                        QStringLiteral("-hls_list_size"), QStringLiteral("0"),
                        At("www/hls/stream.m3u8") },
                failure);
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
            "fetch('hls/stream.m3u8').then(r => r.text()).then(text => {\n"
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
        const QJsonArray targets
            = QJsonDocument::fromJson(Devtools("GET", QStringLiteral("/json/list"))).array();
        for (const QJsonValue &target : targets) {
            const QJsonObject object = target.toObject();
            if (object.value(QStringLiteral("type")).toString() == QLatin1String("service_worker")
                && object.value(QStringLiteral("url"))
                       .toString()
                       .startsWith(QLatin1String("chrome-extension://")))
                return true;
        }
        return false;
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

    void OpenPage(const QString &url)
    {
        ASSERT_FALSE(Devtools("PUT", QStringLiteral("/json/new?") + url).isEmpty())
            << "DevTools did not open " << url.toStdString();
    }

    // Waits for the page's last item, then checks every item the inlet received.
    void ExpectPageItems(const QList<QByteArray> &texts)
    {
        auto arrived = [&texts](const QString &url) {
            for (const QByteArray &text : texts)
                if (Parse(text).url == url)
                    return true;
            return false;
        };
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return arrived(PageUrl(QStringLiteral("last.mp3"))); }, 60000))
            << "received: " << QByteArray(texts.join("\n---\n")).constData();

        struct Expected
        {
            QString path;
            QString contentType;
            QString framePath;
        } expected[] = {
            { QStringLiteral("movie.mp4"), QStringLiteral("video/mp4"),
                QStringLiteral("index.html") },
            { QStringLiteral("song.mp3"), QStringLiteral("audio/mpeg"),
                QStringLiteral("index.html") },
            { QStringLiteral("protected/secret.mp4"), QStringLiteral("video/mp4"),
                QStringLiteral("index.html") },
            { QStringLiteral("other.mp4"), QStringLiteral("video/mp4"),
                QStringLiteral("frame.html") },
            { QStringLiteral("hls/stream.m3u8"), QStringLiteral("application/vnd.apple.mpegurl"),
                QStringLiteral("index.html") },
            { QStringLiteral("last.mp3"), QStringLiteral("audio/mpeg"),
                QStringLiteral("index.html") },
        };
        std::map<QString, InletItem> byUrl;
        for (const QByteArray &text : texts) {
            const InletItem item = Parse(text);
            EXPECT_TRUE(byUrl.emplace(item.url, item).second)
                << "twice: " << item.url.toStdString();
            EXPECT_FALSE(item.url.endsWith(QLatin1String(".ts")))
                << "a segment: " << item.url.toStdString();
        }
        EXPECT_EQ(byUrl.size(), std::size(expected))
            << QByteArray(texts.join("\n---\n")).constData();
        for (const Expected &e : expected) {
            SCOPED_TRACE(e.path.toStdString());
            const auto found = byUrl.find(PageUrl(e.path));
            ASSERT_NE(found, byUrl.end());
            const InletItem &item = found->second;
            EXPECT_EQ(item.contentType, e.contentType);
            auto value = [&item](const char *key) {
                const auto it = item.values.find(QLatin1String(key));
                return it == item.values.end() ? QString() : it->second;
            };
            // The whole file's size, also when the browser read it in ranges.
            EXPECT_EQ(value("Size").toLongLong(), FileSize(At("www/") + e.path));
            EXPECT_EQ(value("Referer"), PageUrl(e.framePath));
            EXPECT_EQ(value("Frame"), PageUrl(e.framePath));
            EXPECT_EQ(value("Cookie"), Cookie);
            EXPECT_EQ(value("Title"), PageTitle);
            EXPECT_TRUE(value("User-Agent").startsWith(QLatin1String("Mozilla/5.0")))
                << value("User-Agent").toStdString();
        }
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
    std::unique_ptr<FramedEndpoint> m_inlet;
    QList<QByteArray> m_texts;
    test::NginxServer m_nginx;
    QNetworkAccessManager m_network;
    QProcess m_chromium;
    QProcess m_firefox;
    QProcess m_bidi; // the WebDriver BiDi client that drives Firefox
    QProcess m_detect;
    QString m_spki;
    quint16 m_httpsPort = 0;
    quint16 m_devtoolsPort = 0;
};

TEST_F(BrowserEndToEnd, EveryMediaItemOfAnHttpsPageReachesTheProgramAndNoSegmentDoes)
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
    ASSERT_NO_FATAL_FAILURE(OpenPage(PageUrl(QStringLiteral("index.html"))));

    ASSERT_NO_FATAL_FAILURE(ExpectPageItems(m_texts));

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

    // The program is replaced by the command line's browser inlet: the host finds it, and
    // what the page fetches is offered.
    m_inlet.reset();
    m_detect.setProcessEnvironment(Environment());
    m_detect.setProcessChannelMode(QProcess::SeparateChannels);
    m_detect.start(test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"),
        { QStringLiteral("detect"), QStringLiteral("--browser"), QStringLiteral("--no-probe") });
    ASSERT_TRUE(m_detect.waitForStarted(10000));
    QByteArray notes;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            notes += m_detect.readAllStandardError();
            return notes.contains("listening for the browser");
        },
        20000))
        << notes.constData();
    ASSERT_NO_FATAL_FAILURE(OpenPage(PageUrl(QStringLiteral("index.html"))));
    QByteArray offers;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            offers += m_detect.readAllStandardOutput();
            return offers.contains(PageUrl(QStringLiteral("last.mp3")).toUtf8());
        },
        60000))
        << offers.constData() << notes.constData();
    for (const char *path : { "movie.mp4", "song.mp3", "protected/secret.mp4", "other.mp4" })
        EXPECT_TRUE(offers.contains(PageUrl(QLatin1String(path)).toUtf8() + '\t'))
            << path << '\n'
            << offers.constData();
    EXPECT_FALSE(offers.contains(".ts")) << offers.constData();
    EXPECT_FALSE(offers.contains(Cookie.toUtf8())) << offers.constData();
}

// Firefox ESR takes the same extension (installed for the session through WebDriver BiDi,
// which also lets the test CA's certificate through) and finds the host through the manifest
// that `browser-host install` wrote into the home folder.
TEST_F(BrowserEndToEnd, FirefoxHandsOverTheSameItems)
{
    const QString firefox = QStringLiteral("/usr/bin/firefox-esr");
    if (!QFileInfo(firefox).isExecutable())
        GTEST_SKIP() << "Firefox ESR is not installed (" << firefox.toStdString()
                     << "); scripts/setup installs it";
    ASSERT_NO_FATAL_FAILURE(ListenAsTheProgram());
    ASSERT_TRUE(QDir().mkpath(At("firefox-profile")));
    const quint16 port = test::FreeLoopbackPort();
    m_firefox.setProcessEnvironment(Environment());
    m_firefox.setStandardOutputFile(QProcess::nullDevice());
    m_firefox.setStandardErrorFile(At("firefox.log"));
    m_firefox.start(firefox,
        { QStringLiteral("--headless"), QStringLiteral("--no-remote"), QStringLiteral("--profile"),
            At("firefox-profile"), QStringLiteral("--remote-debugging-port=%1").arg(port) });
    ASSERT_TRUE(m_firefox.waitForStarted(20000));

    m_bidi.setProcessEnvironment(Environment());
    m_bidi.start(QStringLiteral("python3"),
        { test::SourceDir() + QStringLiteral("tests/browser/firefox_bidi.py"),
            QString::number(port), test::SourceDir() + QStringLiteral("browser"),
            PageUrl(QStringLiteral("index.html")) });
    ASSERT_TRUE(m_bidi.waitForStarted(10000));
    QByteArray said;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            said += m_bidi.readAllStandardOutput();
            return said.contains("opened") || m_bidi.state() == QProcess::NotRunning;
        },
        90000));
    ASSERT_TRUE(said.contains("opened")) << m_bidi.readAllStandardError().constData();
    ASSERT_NO_FATAL_FAILURE(ExpectPageItems(m_texts));
}

} // namespace
} // namespace rc
