// Forms of stream that players play, saved from a real nginx: every piece is in the file
// (the source clips' frames in order) and ffprobe reads the planned length.
#include "streams/StreamDownload.h"
#include "support/TestServers.h"
#include "support/TestStreams.h"

#include "StreamTestMedia.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <map>

namespace {

using rc::streams::StreamDownload;

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

class PlayerFormsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        const QString root = s_dir->filePath(S("www"));
        QDir().mkpath(root);
        const std::map<QString, std::tuple<const char *, int, int>> clips = {
            { S("a"), { "testsrc", 6, 440 } },
            { S("b"), { "smptebars", 3, 660 } },
            { S("c"), { "testsrc2", 3, 880 } },
        };
        for (const auto &[name, clip] : clips) {
            const QString path = s_dir->filePath(name + S(".mp4"));
            ASSERT_EQ(rc::test::MakePatternClip(
                          path, S(std::get<0>(clip)), std::get<1>(clip), std::get<2>(clip)),
                0);
            s_frames[name] = rc::test::VideoFrameHashes(path);
        }
        QByteArray log;
        s_forms = rc::test::WritePlayerForms(root, s_dir->filePath(S("a.mp4")),
            s_dir->filePath(S("b.mp4")), s_dir->filePath(S("c.mp4")), &log);
        ASSERT_FALSE(s_forms.isEmpty()) << log.toStdString();
        s_nginx = new rc::test::NginxServer;
        ASSERT_TRUE(s_nginx->Start(
            root, false, {}, S("  access_log %1;\n").arg(s_dir->filePath(S("access.log")))))
            << s_nginx->ErrorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        s_nginx = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    static inline QTemporaryDir *s_dir = nullptr;
    static inline rc::test::NginxServer *s_nginx = nullptr;
    static inline QList<rc::test::PlayerForm> s_forms;
    static inline std::map<QString, QStringList> s_frames;
    QTemporaryDir m_out;
};

TEST_F(PlayerFormsTest, EachFormIsSavedWhole)
{
    for (const rc::test::PlayerForm &form : s_forms) {
        SCOPED_TRACE(form.name.toStdString());
        StreamDownload dl;
        dl.SetToolPath(rc::test::BuiltProgramDir() + S("avformat.dll"));
        char end = 0;
        QString error;
        QObject::connect(&dl, &StreamDownload::Complete, &dl, [&](qint64) { end = 'c'; });
        QObject::connect(&dl, &StreamDownload::Failed, &dl, [&](const rc::RunResult &r) {
            end = 'e';
            error = QString::fromStdString(r.detail);
        });
        const QString target
            = m_out.filePath(QString(form.name).remove(QRegularExpression(S("\\W"))) + S(".mp4"));
        dl.Start(s_nginx->HttpUrl(form.path), target, {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return end != 0; }, 120000));
        ASSERT_EQ(end, 'c') << error.toStdString();

        QStringList frames;
        for (const QString &clip : form.clips)
            frames += s_frames[clip];
        EXPECT_EQ(rc::test::VideoFrameHashes(target), frames);
        EXPECT_EQ(rc::test::ProbeStreamKinds(target), form.audio ? S("audio,video") : S("video"));
        EXPECT_NEAR(rc::test::ProbeDurationSeconds(target), frames.size() / 25.0, 0.5);
        EXPECT_FALSE(QFileInfo::exists(target + S(".part")));
        EXPECT_FALSE(QFileInfo::exists(StreamDownload::WorkFolder(target)));
    }
}

// A live playlist whose EXT-X-MAP changes while it is recorded: the muxer's runs were fixed
// when it started, so the recording ends where the new section begins, with a whole file of
// what came before, and nothing behind the new section is fetched.
TEST_F(PlayerFormsTest, ALiveRecordingEndsWhereItsSectionChanges)
{
    const QString root = s_dir->filePath(S("www"));
    const QString live = root + S("/live.m3u8");
    const QByteArray head = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n"
                            "#EXT-X-MAP:URI=\"mapb/init.mp4\"\n";
    const QByteArray first = rc::test::PieceLines(root + S("/mapb/index.m3u8"), "mapb");
    ASSERT_TRUE(rc::test::WriteWhole(live, head + first));
    const qsizetype logged = rc::test::ReadWhole(s_dir->filePath(S("access.log"))).size();
    const auto requested = [&](const QByteArray &path) {
        return rc::test::ReadWhole(s_dir->filePath(S("access.log"))).mid(logged).count(path);
    };

    StreamDownload dl;
    dl.SetToolPath(rc::test::BuiltProgramDir() + S("avformat.dll"));
    char end = 0;
    QString error;
    QObject::connect(&dl, &StreamDownload::Complete, &dl, [&](qint64) { end = 'c'; });
    QObject::connect(&dl, &StreamDownload::Failed, &dl, [&](const rc::RunResult &r) {
        end = 'e';
        error = QString::fromStdString(r.detail);
    });
    const QString target = m_out.filePath(S("live.mp4"));
    dl.Start(s_nginx->HttpUrl(S("/live.m3u8")), target, {});
    // Every piece of the first section in, then the playlist goes on behind another one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requested("GET /mapb/seg002.m4s") > 0; }, 60000));
    ASSERT_TRUE(dl.Live());
    ASSERT_TRUE(rc::test::WriteWhole(live,
        head + first + "#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"mapc/init.mp4\"\n"
            + rc::test::PieceLines(root + S("/mapc/index.m3u8"), "mapc")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return end != 0; }, 60000));
    ASSERT_EQ(end, 'c') << error.toStdString();
    EXPECT_EQ(requested("GET /mapc/"), 0);
    EXPECT_EQ(rc::test::VideoFrameHashes(target), s_frames[S("b")]);
}

// The rule the reading follows: what the players play, the program saves. Each form is
// played by the player of its kind (hls.js, dash.js, from npm: scripts/setup --test) in
// headless Chromium, to its end.
TEST_F(PlayerFormsTest, PlayersPlayEachFormToItsEnd)
{
    const QString players = rc::test::SourceDir() + S("/tests/streams/players/");
    const QString hls = players + S("node_modules/hls.js/dist/hls.min.js");
    const QString dash = players + S("node_modules/dashjs/dist/dash.all.min.js");
    const QString chromium = S("/usr/lib/chromium/chromium");
    if (!QFileInfo::exists(hls) || !QFileInfo::exists(dash))
        GTEST_SKIP() << "the players are not installed (scripts/setup --test runs npm ci in "
                     << players.toStdString() << ")";
    if (!QFileInfo(chromium).isExecutable())
        GTEST_SKIP() << "no Chromium at " << chromium.toStdString();
    const QString www = s_dir->filePath(S("www/players"));
    QDir().mkpath(www);
    for (const QString &file : { hls, dash, players + S("play.html") })
        ASSERT_TRUE(QFile::copy(file, www + S("/") + QFileInfo(file).fileName())
            || QFileInfo::exists(www + S("/") + QFileInfo(file).fileName()));

    QList<rc::test::PlayerForm> forms;
    for (const rc::test::PlayerForm &form : s_forms)
        if (form.played)
            forms << form;
    QUrlQuery query;
    for (const rc::test::PlayerForm &form : forms)
        query.addQueryItem(S("form"),
            form.name + S("|") + (form.path.endsWith(S(".mpd")) ? S("dash") : S("hls")) + S("|")
                + form.path);
    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());
    QProcess browser;
    browser.setStandardOutputFile(QProcess::nullDevice());
    browser.setStandardErrorFile(profile.filePath(S("chromium.log")));
    browser.start(chromium,
        { S("--headless=new"), S("--no-sandbox"), S("--no-first-run"), S("--mute-audio"),
            S("--autoplay-policy=no-user-gesture-required"), S("--user-data-dir=") + profile.path(),
            s_nginx->HttpUrl(S("/players/play.html?") + query.toString(QUrl::FullyEncoded)) });
    ASSERT_TRUE(browser.waitForStarted(20000));
    const auto stopBrowser = qScopeGuard([&] {
        browser.terminate();
        if (!browser.waitForFinished(10000))
            browser.kill();
        browser.waitForFinished(5000);
    });

    // Each form's report, as the page sent it.
    std::map<QString, QUrlQuery> reports;
    const auto readReports = [&] {
        for (const QByteArray &line :
            rc::test::ReadWhole(s_dir->filePath(S("access.log"))).split('\n')) {
            const qsizetype at = line.indexOf("GET /players/report?");
            if (at < 0)
                continue;
            // The page's form encoding writes a blank as "+".
            const QByteArray request = line.mid(at + 4).split(' ').value(0).replace('+', "%20");
            const QUrlQuery report(QUrl(QString::fromLatin1(request)).query());
            reports[report.queryItemValue(S("form"), QUrl::FullyDecoded)] = report;
        }
        return reports.size() >= std::size_t(forms.size());
    };
    EXPECT_TRUE(QTest::qWaitFor(readReports, 120000))
        << "see " << profile.filePath(S("chromium.log")).toStdString();
    for (const rc::test::PlayerForm &form : forms) {
        SCOPED_TRACE(form.name.toStdString());
        ASSERT_TRUE(reports.count(form.name));
        const QUrlQuery &report = reports[form.name];
        SCOPED_TRACE(report.toString(QUrl::FullyDecoded).toStdString());
        EXPECT_EQ(report.queryItemValue(S("state")), S("ended"))
            << report.queryItemValue(S("why"), QUrl::FullyDecoded).toStdString();
        const double duration = report.queryItemValue(S("duration")).toDouble();
        EXPECT_NEAR(duration, 6.0, 0.5);
        EXPECT_GE(report.queryItemValue(S("time")).toDouble(), duration - 0.5);
    }
}

} // namespace
