#pragma once

// What the stream engine's tests share: a short way to write a text, and one run of a
// StreamDownload with its end written down.

#include "streams/StreamDownload.h"

#include "StreamTestMedia.h"

#include <QObject>
#include <QString>
#include <QTest>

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
        QObject::connect(&dl, &StreamDownload::Error, &context, [this](const QString &t) {
            end = 'e';
            error = t;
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

} // namespace rc::test
