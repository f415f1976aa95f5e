// An HLS stream from a page in a real browser to a saved file, through every piece a user
// has: nginx serves over HTTPS (a throw-away test CA) a master playlist of three qualities
// that ffmpeg cut, and a page whose script plays it as a player does (the master, then the
// playlists it names, then a piece); headless Chromium runs the extension of browser/, which
// hands what it sees to the native host, which hands it to the running program (offscreen,
// driven through its test-control socket). The master and its playlists make one offer,
// whose "Download" makes a row that ends "Finished! " with the best quality saved as one MP4.
#include "e2e/ProgramDriver.h"
#include "support/TestCertificates.h"
#include "support/TestServers.h"
#include "support/TestStreams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace rc {
namespace {

constexpr int kSeconds = 6;
constexpr double kPieceSeconds = 1.0;

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// folder/master.m3u8 naming three qualities, each with its own sound, in an order where
// neither the first nor the one of the highest bit rate is the largest picture.
int MakeLadder(const QString &folder, QByteArray *log)
{
    const QString seconds = QString::number(kSeconds);
    return test::RunProgram(S("ffmpeg"),
        { S("-v"), S("error"), S("-y"), S("-f"), S("lavfi"), S("-i"),
            S("testsrc=size=1280x720:rate=25:duration=") + seconds, S("-f"), S("lavfi"), S("-i"),
            S("sine=frequency=440:duration=") + seconds, S("-filter_complex"),
            S("[0:v]split=3[hi][m][l];[m]scale=640:360[mid];[l]scale=320:180[lo]"), S("-map"),
            S("[mid]"), S("-map"), S("[hi]"), S("-map"), S("[lo]"), S("-map"), S("1:a"), S("-map"),
            S("1:a"), S("-map"), S("1:a"), S("-c:v"), S("libx264"), S("-preset"), S("ultrafast"),
            S("-g"), S("25"), S("-b:v:0"), S("1800k"), S("-b:v:1"), S("1200k"), S("-b:v:2"),
            S("300k"), S("-c:a"), S("aac"), S("-b:a"), S("64k"), S("-f"), S("hls"), S("-hls_time"),
            S("1"), S("-hls_playlist_type"), S("vod"), S("-master_pl_name"), S("master.m3u8"),
            S("-var_stream_map"), S("v:0,a:0 v:1,a:1 v:2,a:2"), S("-hls_segment_filename"),
            folder + S("/v%v/seg%03d.ts"), folder + S("/v%v/index.m3u8") },
        log);
}

TEST(BrowserStreamEndToEnd, PlayedMasterPlaylistIsOneOfferThatSavesTheBestQuality)
{
    if (test::ChromiumBinary().isEmpty())
        GTEST_SKIP() << "Chromium is not installed (scripts/setup installs it)";

    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString www = work.filePath(S("www"));
    for (const char *sub : { "www/hls", "tls", "home", "profile" })
        ASSERT_TRUE(QDir(work.path()).mkpath(QLatin1String(sub)));
    QByteArray log;
    ASSERT_EQ(MakeLadder(www + S("/hls"), &log), 0) << log.constData();
    // Fetched by the page after the playlists and a piece: its offer means that everything
    // the page fetched before it has reached the program.
    ASSERT_EQ(test::RunProgram(S("ffmpeg"),
                  { S("-v"), S("error"), S("-y"), S("-f"), S("lavfi"), S("-i"),
                      S("sine=duration=4"), www + S("/done.mp3") },
                  &log),
        0)
        << log.constData();
    // A page with one sound of its own: its offer shows that the extension, the native host and
    // the program are all connected before the stream's page is opened once.
    // (Of another length: two offers of one size in a row count as copies of one file.)
    ASSERT_EQ(test::RunProgram(S("ffmpeg"),
                  { S("-v"), S("error"), S("-y"), S("-f"), S("lavfi"), S("-i"),
                      S("sine=duration=2"), www + S("/ready.mp3") },
                  &log),
        0)
        << log.constData();
    ASSERT_TRUE(WriteFile(www + S("/ready.html"),
        "<!doctype html><html><body><script>\n"
        "const ready = new Audio('ready.mp3'); ready.preload = 'auto'; ready.load();\n"
        "</script></body></html>\n"));
    ASSERT_TRUE(WriteFile(www + S("/index.html"),
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Ladder</title></head><body>\n"
        "<script>\n"
        "const names = (text) => text.split('\\n').filter((l) => l && !l.startsWith('#'));\n"
        "fetch('hls/master.m3u8').then((r) => r.text()).then((master) =>\n"
        "  Promise.all(names(master).map((v) => fetch('hls/' + v).then((r) => r.text())\n"
        "    .then((text) => 'hls/' + v.substring(0, v.lastIndexOf('/') + 1) + names(text)[0])))\n"
        ").then((pieces) => fetch(pieces[0])).then((r) => r.arrayBuffer()).then(() => {\n"
        "  const done = new Audio('done.mp3'); done.preload = 'auto'; done.load();\n"
        "});\n</script></body></html>\n"));

    test::TestCertificates certificates;
    ASSERT_TRUE(certificates.Make(work.filePath(S("tls"))))
        << certificates.ErrorText().toStdString();
    QString failure;
    const QString spki = certificates.ChromiumSpkiHash(&failure);
    ASSERT_FALSE(spki.isEmpty()) << failure.toStdString();
    test::NginxServer nginx;
    nginx.EnableHttps(certificates.CertFile(), certificates.KeyFile());
    ASSERT_TRUE(nginx.Start(www, false, {}, S("  add_header Cache-Control no-store always;\n")))
        << nginx.ErrorText().toStdString();
    const QString master = nginx.HttpsUrl(S("/hls/master.m3u8"));
    const QString done = nginx.HttpsUrl(S("/done.mp3"));
    const QString ready = nginx.HttpsUrl(S("/ready.mp3"));

    // The program trusts the test CA as a user's would a company's; its size rule lets the
    // short sound through.
    QProcessEnvironment programEnv;
    programEnv.insert(S("REELCATCH_EXTRA_CA_CERTS"), certificates.CaFile());
    test::ProgramUnderTest program;
    ASSERT_TRUE(program.Start(work.path(), &failure, { { S("FileSize"), S("1") } }, programEnv))
        << failure.toStdString();

    // The native host is found through the manifest the command line writes into the
    // browser's profile, and finds the program's inlet in the program's runtime folder.
    QProcessEnvironment browserEnv = QProcessEnvironment::systemEnvironment();
    browserEnv.insert(S("HOME"), work.filePath(S("home")));
    browserEnv.insert(S("REELCATCH_INLET_DIR"), program.RuntimeFolder());
    QProcess install;
    install.setProcessEnvironment(browserEnv);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(test::BuiltProgramDir() + S("reelcatch-cli"),
        { S("browser-host"), S("install"), S("--chromium-user-data-dir"),
            work.filePath(S("profile")) });
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().constData();

    test::Browser browser;
    ASSERT_TRUE(browser.Start(work.filePath(S("profile")), test::SourceDir() + S("browser"),
        { S("--ignore-certificate-errors-spki-list=") + spki }, browserEnv));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.ExtensionWorkerRuns(); }, 60000))
        << "the extension's worker did not start";

    // Every offer window seen while the test runs, by address.
    std::set<QString> offered;
    QJsonObject streamOffer;
    QJsonObject doneOffer;
    auto look = [&] {
        for (const QJsonValue &w : program.Offers()) {
            const QJsonObject window = w.toObject();
            const QString url = test::ProgramUnderTest::Control(window, "lblURL");
            if (url == ready)
                continue;
            offered.insert(url);
            if (url == master)
                streamOffer = window;
            else if (url == done)
                doneOffer = window;
        }
        return !streamOffer.isEmpty() && !doneOffer.isEmpty();
    };
    // The native host may still be connecting to the program when a page first loads, and
    // a page heard only in part would be offered in part: the ready page is opened until its
    // sound is offered, and then the stream's page once.
    QJsonObject readyOffer;
    for (int attempt = 0; attempt < 6 && readyOffer.isEmpty(); ++attempt) {
        ASSERT_TRUE(browser.Open(nginx.HttpsUrl(S("/ready.html"))));
        readyOffer = program.WaitForOffer(ready, 20000);
    }
    ASSERT_FALSE(readyOffer.isEmpty()) << program.Output();
    ASSERT_TRUE(program.Click(readyOffer, "CmdCancelDownload"));
    ASSERT_TRUE(browser.Open(nginx.HttpsUrl(S("/index.html"))));
    static_cast<void>(QTest::qWaitFor(look, 60000));
    ASSERT_FALSE(streamOffer.isEmpty()) << program.Output();
    ASSERT_FALSE(doneOffer.isEmpty()) << program.Output();

    // The offer names the quality a download takes, read from the master while it is open.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            look();
            return test::ProgramUnderTest::Control(streamOffer, "lblFileSize")
                .contains(S("1280x720"));
        },
        30000))
        << test::ProgramUnderTest::Control(streamOffer, "lblFileSize").toStdString();
    EXPECT_TRUE(test::ProgramUnderTest::Control(streamOffer, "lblFileSize")
                    .startsWith(S("File Size:unknown  1280x720, ")))
        << test::ProgramUnderTest::Control(streamOffer, "lblFileSize").toStdString();

    const QString name = test::ProgramUnderTest::Control(streamOffer, "txtSaveName") + S(".mp4");
    ASSERT_TRUE(program.Click(streamOffer, "CmdStartDownload"));
    const QJsonArray row = program.WaitForRow(name, S("Finished! "), 180000);
    ASSERT_FALSE(row.isEmpty()) << program.Output();
    EXPECT_EQ(row.at(3).toString(), S("Finished! "));
    look();

    // One offer for the stream: none for the playlists of its qualities, which the program
    // had all been handed before the sound.
    EXPECT_EQ(offered, (std::set<QString> { master, done })) << program.Output();
    int streamRows = 0;
    for (const QJsonValue &r : program.Ask("rows").array())
        streamRows += r.toArray().at(0).toString().endsWith(S(".mp4")) ? 1 : 0;
    EXPECT_EQ(streamRows, 1) << program.Output();

    const QString file = program.Downloads() + name;
    QString videoSize;
    EXPECT_EQ(test::ProbeStreamKinds(file, &videoSize), S("audio,video"));
    EXPECT_EQ(videoSize, S("1280x720"));
    EXPECT_NEAR(test::ProbeDurationSeconds(file), kSeconds, kPieceSeconds);
    EXPECT_FALSE(QFileInfo::exists(file + S(".part")));
    EXPECT_FALSE(QFileInfo::exists(file + S(".part.d")));
}

} // namespace
} // namespace rc
