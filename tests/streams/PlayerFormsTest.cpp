// Forms of stream that players play, saved from a real nginx: every piece is in the file
// (the source clips' frames in order) and ffprobe reads the planned length.
#include "streams/StreamDownload.h"
#include "support/TestServers.h"
#include "support/TestStreams.h"

#include "StreamTestMedia.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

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
        ASSERT_TRUE(s_nginx->Start(root)) << s_nginx->ErrorText().toStdString();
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
        QObject::connect(&dl, &StreamDownload::Error, &dl, [&](const QString &text) {
            end = 'e';
            error = text;
        });
        const QString target = m_out.filePath(
            QString(form.name).remove(QRegularExpression(S("\\W"))) + S(".mp4"));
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

} // namespace
