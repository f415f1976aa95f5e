// The whole program on loopback, as a user meets it: the built program runs (offscreen) with
// capture on; headless Chromium opens a page from a local nginx whose <video> plays an .mp4
// and whose link leads to an .flv; ffmpeg plays a stream from nginx's RTMP module. Each fetch
// opens the offer window with the file's name and size; "Download" turns it into a row of
// the job list, which ends at "Finished! " with the file saved (converted to MP3 when that
// format was chosen). The test drives the program through its test-control socket, which
// only clicks the windows' own controls and reads the list's rows.
#include "e2e/ProgramDriver.h"
#include "support/FileNaming.h"
#include "support/SizeText.h"
#include "support/TestServers.h"

#include "ProgramUnderTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace rc {
namespace {

using test::Browser;
using test::ProgramUnderTest;

bool MakeMedia(const QString &folder)
{
    const QString ffmpeg = QStringLiteral("ffmpeg");
    const QStringList common { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=320x240:rate=25"), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=44100"), QStringLiteral("-t"),
        QStringLiteral("12"), QStringLiteral("-vf"), QStringLiteral("noise=alls=40:allf=t") };
    // Noise keeps the files above the 8-second size rule (about 0.5 MB for a video).
    return test::RunProgram(ffmpeg,
               common
                   + QStringList { QStringLiteral("-c:v"), QStringLiteral("libx264"),
                       QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                       QStringLiteral("-b:v"), QStringLiteral("900k"), QStringLiteral("-c:a"),
                       QStringLiteral("aac"), QStringLiteral("-movflags"),
                       QStringLiteral("+faststart"), folder + QStringLiteral("/clip.mp4") })
        == 0
        && test::RunProgram(ffmpeg,
               common
                   + QStringList { QStringLiteral("-c:v"), QStringLiteral("flv1"),
                       QStringLiteral("-b:v"), QStringLiteral("900k"), QStringLiteral("-c:a"),
                       QStringLiteral("libmp3lame"), folder + QStringLiteral("/movie.flv") })
        == 0
        && test::RunProgram(ffmpeg,
               common
                   + QStringList { QStringLiteral("-c:v"), QStringLiteral("flv1"),
                       QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                       folder + QStringLiteral("/stream.flv") })
        == 0;
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What ffprobe says of a file: "format_name duration" (empty when it is no media file).
QString Probe(const QString &path)
{
    QByteArray out;
    test::RunProgram(QStringLiteral("ffprobe"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("format=format_name,duration"), QStringLiteral("-of"),
            QStringLiteral("default=nw=1:nk=1"), path },
        &out);
    return QString::fromUtf8(out).simplified();
}

// The name the offer window gives a file of url whose file name is base + an extension of
// at most 10 characters in all: the site label, "_" and base.
QString DefaultName(const QString &url, const QString &base)
{
    return QString::fromStdString(SiteNameFromUrl(url.toStdString())) + QLatin1Char('_') + base;
}

TEST(ProgramEndToEnd, BrowserAndStreamFetchesBecomeFinishedDownloads)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "live capture on lo needs root or the capture capabilities";
    if (test::ChromiumBinary().isEmpty())
        GTEST_SKIP() << "Chromium is not installed (scripts/setup installs it)";
    if (!test::LoopbackPortFree(1935))
        GTEST_SKIP() << "127.0.0.1:1935 is taken; stream detection needs that port";

    QTemporaryDir media, work;
    ASSERT_TRUE(MakeMedia(media.path()));
    QFile page(media.filePath(QStringLiteral("page.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!doctype html><html><head><title>Clips</title></head><body>\n"
               "<video src=\"clip.mp4\" autoplay muted controls></video>\n"
               "<p><a href=\"movie.flv\">the whole movie</a></p></body></html>\n");
    page.close();
    // RTMP at 1935, the port stream detection watches.
    test::NginxServer server;
    server.SetRtmpPort(1935);
    ASSERT_TRUE(server.Start(media.path(), true)) << server.ErrorText().toStdString();
    QString error;

    ProgramUnderTest program;
    ASSERT_TRUE(program.Start(work.path(), &error)) << error.toStdString();
    Browser browser;
    ASSERT_TRUE(browser.Start(work.filePath(QStringLiteral("profile"))));

    // The capture starts a moment after the main window; a page opened before it is
    // opened again until its video is offered.
    const QString clipUrl = server.HttpUrl(QStringLiteral("/clip.mp4"));
    QJsonObject offer;
    for (int attempt = 0; attempt < 8 && offer.isEmpty(); ++attempt) {
        ASSERT_TRUE(browser.Open(server.HttpUrl(QStringLiteral("/page.html"))));
        offer = program.WaitForOffer(clipUrl, 5000);
    }
    ASSERT_FALSE(offer.isEmpty()) << program.Output();
    const QByteArray clip = ReadAll(media.filePath(QStringLiteral("clip.mp4")));
    EXPECT_EQ(ProgramUnderTest::Control(offer, "txtSaveName"),
        DefaultName(clipUrl, QStringLiteral("clip")));
    EXPECT_EQ(ProgramUnderTest::Control(offer, "lblFileSize"),
        QStringLiteral("File Size:") + QString::fromStdString(MegabytesText(clip.size())));
    const QString id = offer.value(QStringLiteral("id")).toString();
    ASSERT_TRUE(program.Ask("click " + id.toUtf8() + " CmdStartDownload")
                    .object()
                    .value(QStringLiteral("ok"))
                    .toBool());
    const QString clipName = DefaultName(clipUrl, QStringLiteral("clip")) + QStringLiteral(".mp4");
    const QJsonArray clipRow = program.WaitForRow(clipName, QStringLiteral("Finished! "), 60000);
    ASSERT_FALSE(clipRow.isEmpty()) << program.Output();
    EXPECT_EQ(clipRow.at(3).toString(), QStringLiteral("Finished! "));
    EXPECT_EQ(ReadAll(program.Downloads() + clipName), clip);

    // The linked .flv, saved as MP3.
    const QString movieUrl = server.HttpUrl(QStringLiteral("/movie.flv"));
    ASSERT_TRUE(browser.Open(movieUrl));
    offer = program.WaitForOffer(movieUrl, 30000);
    ASSERT_FALSE(offer.isEmpty()) << program.Output();
    const QByteArray mp3Choice = "MP3 - MPEG Layer-3 Audio (*.mp3)";
    const QByteArray offerId = offer.value(QStringLiteral("id")).toString().toUtf8();
    ASSERT_TRUE(program.Ask("choose " + offerId + " ComboConvertType " + mp3Choice)
                    .object()
                    .value(QStringLiteral("ok"))
                    .toBool());
    ASSERT_TRUE(program.Ask("click " + offerId + " CmdStartDownload")
                    .object()
                    .value(QStringLiteral("ok"))
                    .toBool());
    // The row takes the converted file's name: the download's name up to its first dot,
    // "(1)" and ".mp3".
    const QString movieBase = DefaultName(movieUrl, QStringLiteral("movie"));
    const QString mp3Name = movieBase + QStringLiteral("(1).mp3");
    const QJsonArray mp3Row = program.WaitForRow(mp3Name, QStringLiteral("Finished! "), 120000);
    ASSERT_FALSE(mp3Row.isEmpty()) << program.Output();
    EXPECT_EQ(mp3Row.at(3).toString(), QStringLiteral("Finished! "));
    EXPECT_TRUE(Probe(program.Downloads() + mp3Name).startsWith(QStringLiteral("mp3 ")))
        << Probe(program.Downloads() + mp3Name).toStdString();

    // A stream played from the RTMP server, by ffmpeg in real time.
    QProcess player;
    player.setProcessChannelMode(QProcess::MergedChannels);
    player.start(QStringLiteral("ffmpeg"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-re"),
            QStringLiteral("-i"), QStringLiteral("rtmp://127.0.0.1:1935/vod/stream.flv"),
            QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
    const QJsonObject streamOffer = program.WaitForWindow(
        [](const QJsonObject &window) {
            return window.value(QStringLiteral("title")).toString()
                == QStringLiteral("Creat New Download")
                && ProgramUnderTest::Control(window, "lblURL")
                       .startsWith(QStringLiteral("rtmp://"));
        },
        30000);
    test::StopProcess(player);
    ASSERT_FALSE(streamOffer.isEmpty()) << program.Output();
    EXPECT_EQ(
        ProgramUnderTest::Control(streamOffer, "lblFileSize"), QStringLiteral("File Size:unknown"));
    const QString streamName
        = ProgramUnderTest::Control(streamOffer, "txtSaveName") + QStringLiteral(".flv");
    ASSERT_TRUE(program
                    .Ask("click " + streamOffer.value(QStringLiteral("id")).toString().toUtf8()
                        + " CmdStartDownload")
                    .object()
                    .value(QStringLiteral("ok"))
                    .toBool());
    const QJsonArray streamRow
        = program.WaitForRow(streamName, QStringLiteral("Finished! "), 120000);
    ASSERT_FALSE(streamRow.isEmpty()) << program.Output();
    EXPECT_EQ(streamRow.at(3).toString(), QStringLiteral("Finished! "));
    EXPECT_TRUE(Probe(program.Downloads() + streamName).startsWith(QStringLiteral("flv ")))
        << Probe(program.Downloads() + streamName).toStdString();
}

} // namespace
} // namespace rc
