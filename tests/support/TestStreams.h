#pragma once

#include "support/TestServers.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

// Media made by ffmpeg for stream tests: a short clip, and the same clip cut into an HLS
// playlist with its segments.
namespace rc::test {

// A clip of the given length (H.264 test picture and AAC tone) as MP4. ffmpeg's exit code;
// its messages go to log.
inline int MakeTestClip(const QString &path, int seconds, QByteArray *log = nullptr)
{
    const QString length = QString::number(seconds);
    return RunProgram(QStringLiteral("ffmpeg"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=160x120:rate=25:duration=") + length, QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:duration=") + length, QStringLiteral("-c:v"),
            QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
            QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-c:a"),
            QStringLiteral("aac"), QStringLiteral("-shortest"), path },
        log);
}

// folder/index.m3u8 and folder/segNNN.ts (one-second segments, a finished playlist) from
// an existing clip, copied without re-encoding. ffmpeg's exit code.
inline int MakeHls(const QString &clip, const QString &folder, QByteArray *log = nullptr)
{
    if (!QDir().mkpath(folder))
        return -1;
    return RunProgram(QStringLiteral("ffmpeg"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
            clip, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
            QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("1"),
            QStringLiteral("-hls_playlist_type"), QStringLiteral("vod"),
            QStringLiteral("-hls_segment_filename"), folder + QStringLiteral("/seg%03d.ts"),
            folder + QStringLiteral("/index.m3u8") },
        log);
}

// Starts ffmpeg writing a live HLS stream into folder/index.m3u8 in real time: one-second
// pieces, the playlist naming the last four, older pieces deleted, no end tag until it is
// stopped. The caller ends writer by its process id.
inline bool StartLiveHls(QProcess &writer, const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    writer.setProcessChannelMode(QProcess::MergedChannels);
    writer.start(QStringLiteral("ffmpeg"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-re"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
            QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("25"),
            QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"),
            QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("1"),
            QStringLiteral("-hls_list_size"), QStringLiteral("4"), QStringLiteral("-hls_flags"),
            QStringLiteral("delete_segments"), folder + QStringLiteral("/index.m3u8") });
    return writer.waitForStarted();
}

// The duration in seconds that ffprobe reads from a file's container; -1 when it cannot.
inline double ProbeDurationSeconds(const QString &path, QString *formatName = nullptr)
{
    QByteArray out;
    if (RunProgram(QStringLiteral("ffprobe"),
            { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                QStringLiteral("format=duration,format_name"), QStringLiteral("-of"),
                QStringLiteral("default=noprint_wrappers=1"), path },
            &out)
        != 0)
        return -1;
    double duration = -1;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("duration="))
            duration = line.mid(9).trimmed().toDouble();
        else if (line.startsWith("format_name=") && formatName)
            *formatName = QString::fromLatin1(line.mid(12).trimmed());
    }
    return duration;
}

// The kinds of a file's streams as ffprobe reads them, sorted and joined ("audio,video"),
// and the video's size ("1280x720") when asked for.
inline QString ProbeStreamKinds(const QString &path, QString *videoSize = nullptr)
{
    QByteArray out;
    RunProgram(QStringLiteral("ffprobe"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_type,width,height"), QStringLiteral("-of"),
            QStringLiteral("csv=p=0"), path },
        &out);
    QStringList kinds;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.value(0).isEmpty())
            continue;
        kinds << QString::fromLatin1(fields[0]);
        if (fields[0] == "video" && videoSize && fields.size() >= 3)
            *videoSize = QString::fromLatin1(fields[1] + 'x' + fields[2]);
    }
    kinds.sort();
    return kinds.join(QLatin1Char(','));
}

} // namespace rc::test
