#pragma once

// What the stream engine's tests share: a short way to write a text, one run of a
// StreamDownload with its end written down, and a suite's clip made once for all its tests.

#include "streams/StreamDownload.h"

#include "support/TestStreams.h"

#include "StreamTestMedia.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace rc::test {

inline QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// One run of a StreamDownload: how it ended ('c' complete, 'x' cancelled, 'e' error with
// its text, 'f' formats read), 0 while it runs.
struct StreamEvents
{
    explicit StreamEvents(rc::streams::StreamDownload &dl)
    {
        using rc::streams::StreamDownload;
        QObject::connect(&dl, &StreamDownload::Complete, &context, [this](qint64) { end = 'c'; });
        QObject::connect(&dl, &StreamDownload::Cancelled, &context, [this](qint64) { end = 'x'; });
        QObject::connect(&dl, &StreamDownload::Failed, &context, [this](const rc::RunResult &r) {
            end = 'e';
            error = QString::fromStdString(r.detail);
        });
        QObject::connect(&dl, &StreamDownload::FormatsRead, &context, [this] { end = 'f'; });
    }
    bool Wait(int ms = 120000)
    {
        return QTest::qWaitFor([this] { return end != 0; }, ms);
    }
    QObject context;
    char end = 0;
    QString error;
};

// A suite whose tests share one clip: six seconds of the test picture with a tone
// (MakeTestClip), in a folder of the suite's own that goes with it.
class StreamClipSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_media = new QTemporaryDir;
        ASSERT_TRUE(s_media->isValid());
        s_clip = s_media->filePath(S("clip.mp4"));
        ASSERT_EQ(MakeTestClip(s_clip, 6), 0);
    }
    static void TearDownTestSuite()
    {
        delete s_media;
        s_media = nullptr;
    }

    static inline QTemporaryDir *s_media = nullptr;
    static inline QString s_clip;
};

} // namespace rc::test
