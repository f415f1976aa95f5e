// A run that ends well by its tool's or its connection's word still has its file checked:
// an empty or short stream, a truncated conversion and a short HTTP body never take the
// target's name, and the row's reason is "output invalid" where the check caught it.
#include "../convert/ConvertTestSupport.h"
#include "../streams/StreamTestMedia.h"

#include "convert/AVC.h"
#include "convert/ConversionProfiles.h"
#include "download/HttpTransfer.h"
#include "jobs/FailureReason.h"
#include "streams/StreamDownload.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using rc::RunFailure;

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

bool PutScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && f.write("#!/bin/sh\n" + body + "\n") > 0
        && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class OutputCheckTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_media = new QTemporaryDir;
        ASSERT_TRUE(s_media->isValid());
        s_clip = s_media->filePath(S("clip.mp4"));
        ASSERT_EQ(rc::test::MakePatternClip(s_clip, S("testsrc"), 6, 440), 0);
    }
    static void TearDownTestSuite()
    {
        delete s_media;
        s_media = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    static inline QTemporaryDir *s_media = nullptr;
    static inline QString s_clip;
    QTemporaryDir m_dir;
};

// The muxer says it joined the pieces, but its file is empty or holds nothing of them.
TEST_F(OutputCheckTest, AStreamWhoseMuxerOutputIsEmptyIsNotFinished)
{
    const QString root = m_dir.filePath(S("www"));
    QByteArray log;
    ASSERT_EQ(rc::test::CutHls(s_clip, root + S("/ts"), false, &log), 0) << log.toStdString();
    // A resource that is no fragmented MP4 (its index at the end), given as one DASH segment:
    // read from a pipe, the muxer finds nothing it can use and still ends with 0.
    ASSERT_EQ(
        rc::test::RunFfmpeg({ S("-i"), s_clip, S("-c"), S("copy"), root + S("/plain.mp4") }, &log),
        0)
        << log.toStdString();
    ASSERT_TRUE(rc::test::WriteWhole(root + S("/plain.mpd"),
        "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
        "mediaPresentationDuration=\"PT6S\"><Period><AdaptationSet contentType=\"video\">"
        "<Representation id=\"v\" bandwidth=\"1\" width=\"160\" height=\"120\">"
        "<BaseURL>plain.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>\n"));
    rc::test::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root)) << nginx.ErrorText().toStdString();
    // A stand-in muxer that reads its inputs to their end, writes an empty file and says 0.
    const QString emptyMuxer = m_dir.filePath(S("empty-muxer"));
    ASSERT_TRUE(PutScript(emptyMuxer,
        "out=''; prev=''\n"
        "for a; do if [ \"$prev\" = -i ]; then cat \"$a\" > /dev/null & fi; prev=$a; out=$a; done\n"
        "wait; : > \"$out\"; exit 0"));

    const struct
    {
        const char *name;
        QString path;
        QString tool;
    } rows[] = {
        { "an empty file from a muxer that ends with 0", S("/ts/index.m3u8"), emptyMuxer },
        { "a resource that is not fragmented", S("/plain.mpd"),
            rc::test::BuiltProgramDir() + S("avformat.dll") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        rc::streams::StreamDownload dl;
        dl.SetToolPath(row.tool);
        char end = 0;
        QObject::connect(&dl, &rc::streams::StreamDownload::Complete, &dl, [&] { end = 'c'; });
        QObject::connect(&dl, &rc::streams::StreamDownload::Failed, &dl, [&] { end = 'e'; });
        const QString target = m_dir.filePath(S("saved.mp4"));
        QFile::remove(target + S(".part"));
        dl.Start(nginx.HttpUrl(row.path), target, {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return end != 0; }, 120000));
        EXPECT_EQ(end, 'e');
        EXPECT_EQ(dl.Result().failure, RunFailure::OutputInvalid) << dl.Result().detail;
        EXPECT_EQ(rc::jobs::ShortFailureReason(dl.Result()), "output invalid");
        // Never under the real name; the file itself kept as .part for a look.
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_TRUE(QFileInfo::exists(target + S(".part")));
    }
}

// A converter that ends with 0 after writing half a file: unreadable (an MP4 without its
// index) or readable but short (MPEG).
TEST_F(OutputCheckTest, AConversionWhoseOutputIsTruncatedIsNotFinished)
{
    rc::test::TempProgramFolder folder;
    ASSERT_TRUE(folder.IsValid());
    const struct
    {
        const char *profile;
        QStringList codecs;
    } rows[] = {
        { "MPEG-4 Video (*.mp4)", { S("-c:v"), S("mpeg4"), S("-c:a"), S("aac") } },
        { "MPEG-1 Video (*.mpg)", { S("-c:v"), S("mpeg1video"), S("-c:a"), S("mp2") } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.profile);
        const rc::ConversionProfile *profile = rc::FindConversionProfile(row.profile);
        ASSERT_NE(profile, nullptr);
        const QString ext = QString::fromStdString(profile->extension);
        // What the real converter makes of the clip; the stand-in writes its first half.
        const QString whole = m_dir.filePath(S("whole") + ext);
        QByteArray log;
        ASSERT_EQ(rc::test::RunFfmpeg(
                      QStringList { S("-i"), s_clip } + row.codecs + QStringList { whole }, &log),
            0)
            << log.toStdString();
        ASSERT_TRUE(folder.PutScriptConverter("for a; do last=$a; done; head -c "
            + QByteArray::number(QFileInfo(whole).size() / 2) + " '" + whole.toUtf8()
            + "' > \"$last\"; exit 0"));
        const QString dest = m_dir.filePath(S("converted") + ext);
        rc::AVC avc;
        QString error;
        bool completed = false;
        QObject::connect(&avc, &rc::AVC::Complete, &avc, [&] { completed = true; });
        QObject::connect(&avc, &rc::AVC::ErrorEvent, &avc,
            [&](const rc::RunResult &r) { error = QString::fromStdString(r.detail); });
        avc.SetSourceFile(s_clip);
        avc.SetDestFile(dest);
        avc.ApplyProfile(*profile);
        avc.ConvertMedia(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return completed || !error.isEmpty(); }, 60000));
        EXPECT_FALSE(completed);
        EXPECT_TRUE(error.startsWith(S("output invalid: "))) << error.toStdString();
        EXPECT_EQ(avc.Result().failure, RunFailure::OutputInvalid);
        EXPECT_EQ(rc::jobs::ShortFailureReason(avc.Result(), rc::jobs::FailedWork::Conversion),
            "output invalid");
        // The reserved name is empty again; the half file is kept beside it.
        EXPECT_EQ(QFileInfo(dest).size(), 0);
        EXPECT_EQ(QFileInfo(dest + S(".part")).size(), QFileInfo(whole).size() / 2);
    }
}

// A server that announces a length, sends half of it and closes the connection cleanly.
// libcurl already reports such a body as cut short; the download fails, and the target never
// holds the half body.
TEST_F(OutputCheckTest, AnHttpBodyShorterThanItsLengthIsNotFinished)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int answered = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &answered] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                ++answered;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n"
                              "Content-Type: video/mp4\r\nConnection: close\r\n\r\n"
                    + QByteArray(100000, 'x'));
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    rc::HttpTransfer transfer;
    transfer.SetPolicy({ { 10, 10 }, 60000 });
    bool completed = false;
    bool failed = false;
    QObject::connect(&transfer, &rc::HttpTransfer::Complete, &transfer, [&] { completed = true; });
    QObject::connect(&transfer, &rc::HttpTransfer::Failed, &transfer, [&] { failed = true; });
    const QString target = m_dir.filePath(S("body.mp4"));
    ASSERT_TRUE(
        transfer.StartDownload(S("http://127.0.0.1:%1/body.mp4").arg(server.serverPort()), target));
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed || failed; }, 60000));
    EXPECT_FALSE(completed);
    // libcurl tells the early close apart from an end ("transfer closed with N bytes
    // remaining"): the connection was lost, tried again, and lost again.
    EXPECT_EQ(transfer.Result().failure, RunFailure::ConnectionLost) << transfer.Result().detail;
    EXPECT_GE(answered, 2);
    EXPECT_EQ(QFileInfo(target).size(), 0) << transfer.Result().detail;
}

} // namespace
