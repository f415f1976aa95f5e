#pragma once

// Streams in the forms players take, cut by the real ffmpeg from short clips, for the tests
// that save them and the tests that play them in a browser.

#include "support/TestServers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace rc::test {

inline QByteArray ReadWhole(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteWhole(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline int RunFfmpeg(QStringList args, QByteArray *log = nullptr)
{
    args = QStringList { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y") }
        + args;
    return RunProgram(QStringLiteral("ffmpeg"), args, log);
}

// A clip of the given picture source (testsrc, smptebars, ...) at 160x120 with a tone of
// the given pitch, H.264 with a keyframe every second and AAC.
inline int MakePatternClip(const QString &path, const QString &source, int seconds, int pitch)
{
    return RunFfmpeg({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("%1=size=160x120:rate=25:duration=%2").arg(source).arg(seconds),
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=%1:duration=%2").arg(pitch).arg(seconds),
        QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
        QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
        QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-c:a"), QStringLiteral("aac"),
        QStringLiteral("-shortest"), path });
}

// The hashes of the decoded video frames, in order.
inline QStringList VideoFrameHashes(const QString &path)
{
    QByteArray out;
    if (RunProgram(QStringLiteral("ffmpeg"),
            { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-f"),
                QStringLiteral("framemd5"), QStringLiteral("-") },
            &out)
        != 0)
        return { QStringLiteral("<ffmpeg failed>") };
    QStringList hashes;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        hashes << QString::fromLatin1(line.split(',').last().trimmed());
    }
    return hashes;
}

// The clip as a finished HLS playlist of one-second pieces in folder (index.m3u8): MPEG-TS,
// or fMP4 behind init.mp4.
inline int CutHls(const QString &clip, const QString &folder, bool fmp4, QByteArray *log)
{
    QDir().mkpath(folder);
    QStringList args = { QStringLiteral("-i"), clip, QStringLiteral("-c"), QStringLiteral("copy"),
        QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"),
        QStringLiteral("1"), QStringLiteral("-hls_playlist_type"), QStringLiteral("vod") };
    if (fmp4)
        args << QStringLiteral("-hls_segment_type") << QStringLiteral("fmp4")
             << QStringLiteral("-hls_fmp4_init_filename") << QStringLiteral("init.mp4")
             << QStringLiteral("-hls_segment_filename") << folder + QStringLiteral("/seg%03d.m4s");
    else
        args << QStringLiteral("-hls_segment_filename") << folder + QStringLiteral("/seg%03d.ts");
    args << folder + QStringLiteral("/index.m3u8");
    return RunFfmpeg(args, log);
}

// The clip as DASH in folder: video and audio apart, one-second pieces, a template without
// a timeline (init-stream0.m4s, chunk-stream0-00001.m4s, ...; stream 1 the audio), or the
// video only as a list of its pieces.
inline int CutDash(const QString &clip, const QString &folder, bool videoListOnly, QByteArray *log)
{
    QDir().mkpath(folder);
    QStringList args
        = { QStringLiteral("-i"), clip, QStringLiteral("-map"), QStringLiteral("0:v") };
    if (!videoListOnly)
        args << QStringLiteral("-map") << QStringLiteral("0:a");
    args << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-f")
         << QStringLiteral("dash") << QStringLiteral("-seg_duration") << QStringLiteral("1")
         << QStringLiteral("-use_timeline") << QString::number(videoListOnly ? 1 : 0)
         << QStringLiteral("-use_template") << QString::number(videoListOnly ? 0 : 1);
    if (!videoListOnly)
        args << QStringLiteral("-adaptation_sets")
             << QStringLiteral("id=0,streams=v id=1,streams=a");
    args << folder + QStringLiteral("/manifest.mpd");
    return RunFfmpeg(args, log);
}

// The piece lines of a media playlist ffmpeg wrote (EXTINF and address), the addresses
// prefixed with folder + "/".
inline QByteArray PieceLines(const QString &playlist, const QByteArray &folder)
{
    QByteArray out;
    for (const QByteArray &line : ReadWhole(playlist).split('\n')) {
        if (line.startsWith("#EXTINF"))
            out += line + '\n';
        else if (!line.isEmpty() && !line.startsWith('#'))
            out += folder + '/' + line + '\n';
    }
    return out;
}

// The addresses of a media playlist ffmpeg wrote, in order.
inline QList<QByteArray> PieceAddresses(const QString &playlist)
{
    QList<QByteArray> out;
    for (const QByteArray &line : ReadWhole(playlist).split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            out << line;
    return out;
}

// Forms of stream that players play, pieces without EXTINF and runs behind their own
// initialization among them, written into root from three clips: a (6 s), b and c (3 s each, other
// pictures and tones). Each entry: its name, its path under root, and the clips whose frames it
// holds in order.
struct PlayerForm
{
    QString name;
    QString path;
    QStringList clips; // "a", "b", "c"
    bool audio = true; // the stream carries sound
    // Players play it to its end. hls.js takes an address without EXTINF as a piece of no
    // length: where no piece has one, it stalls after the first ones.
    bool played = true;
};

inline QList<PlayerForm> WritePlayerForms(const QString &root, const QString &clipA,
    const QString &clipB, const QString &clipC, QByteArray *log)
{
    if (CutHls(clipA, root + QStringLiteral("/ts"), false, log) != 0
        || CutHls(clipB, root + QStringLiteral("/mapb"), true, log) != 0
        || CutHls(clipC, root + QStringLiteral("/mapc"), true, log) != 0
        || CutDash(clipB, root + QStringLiteral("/periodb"), false, log) != 0
        || CutDash(clipC, root + QStringLiteral("/periodc"), false, log) != 0
        || CutDash(clipA, root + QStringLiteral("/list"), true, log) != 0)
        return {};
    const QList<QByteArray> ts = PieceAddresses(root + QStringLiteral("/ts/index.m3u8"));
    if (ts.size() != 6)
        return {};
    const QByteArray head = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                            "#EXT-X-PLAYLIST-TYPE:VOD\n";
    QByteArray first = head, middle = head, all = head, after = head;
    for (int i = 0; i < ts.size(); ++i) {
        const QByteArray uri = ts[i] + '\n';
        // The first address without its EXTINF, then each with its own.
        first += (i == 0 ? QByteArray() : QByteArray("#EXTINF:1.000000,\n")) + uri;
        // One EXTINF, then four addresses without, then the rest with theirs.
        middle += (i == 0 || i == 5 ? QByteArray("#EXTINF:1.000000,\n") : QByteArray()) + uri;
        all += uri;
        // Each EXTINF after the address it belongs to.
        after += uri + "#EXTINF:1.000000,\n";
    }
    const QByteArray end = "#EXT-X-ENDLIST\n";
    bool written = WriteWhole(root + QStringLiteral("/ts/first.m3u8"), first + end)
        && WriteWhole(root + QStringLiteral("/ts/middle.m3u8"), middle + end)
        && WriteWhole(root + QStringLiteral("/ts/all.m3u8"), all + end)
        && WriteWhole(root + QStringLiteral("/ts/after.m3u8"), after + end);

    // Two runs of fMP4 pieces, each behind its own EXT-X-MAP, a discontinuity between.
    const QByteArray maps = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n"
                            "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MAP:URI=\"mapb/init.mp4\"\n"
        + PieceLines(root + QStringLiteral("/mapb/index.m3u8"), "mapb")
        + "#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"mapc/init.mp4\"\n"
        + PieceLines(root + QStringLiteral("/mapc/index.m3u8"), "mapc") + end;
    written = written && WriteWhole(root + QStringLiteral("/maps.m3u8"), maps);

    // Two periods, each with its own initialization, the representations moving to another
    // BaseURL from one to the next.
    const auto period = [](const char *id, const char *base) {
        return QByteArray("<Period id=\"") + id + "\" duration=\"PT3S\"><BaseURL>" + base
            + "</BaseURL>"
              "<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">"
              "<Representation id=\"v\" bandwidth=\"150000\" width=\"160\" height=\"120\" "
              "codecs=\"avc1.64000b\">"
              "<SegmentTemplate timescale=\"1000000\" duration=\"1000000\" startNumber=\"1\" "
              "initialization=\"init-stream0.m4s\" media=\"chunk-stream0-$Number%05d$.m4s\"/>"
              "</Representation></AdaptationSet>"
              "<AdaptationSet contentType=\"audio\" mimeType=\"audio/mp4\" lang=\"und\">"
              "<Representation id=\"a\" bandwidth=\"70000\" codecs=\"mp4a.40.2\" "
              "audioSamplingRate=\"44100\">"
              "<SegmentTemplate timescale=\"1000000\" duration=\"1000000\" startNumber=\"1\" "
              "initialization=\"init-stream1.m4s\" media=\"chunk-stream1-$Number%05d$.m4s\"/>"
              "</Representation></AdaptationSet></Period>";
    };
    const QByteArray mpdHead
        = "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
          "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\" type=\"static\" "
          "minBufferTime=\"PT2S\" mediaPresentationDuration=\"PT6S\">";
    written = written
        && WriteWhole(root + QStringLiteral("/periods.mpd"),
            mpdHead + period("1", "periodb/") + period("2", "periodc/") + "</MPD>\n");

    // A SegmentList whose lengths and count are its SegmentTimeline's: the list names two
    // more addresses (absent on the server) than the timeline has segments. One S entry per
    // segment: dash.js (4.7) reads a repeat count ("r") inside a SegmentList as one segment.
    QByteArray urls;
    for (int n = 1; n <= 8; ++n)
        urls += "<SegmentURL media=\"chunk-stream0-" + QByteArray::number(n).rightJustified(5, '0')
            + ".m4s\"/>";
    written = written
        && WriteWhole(root + QStringLiteral("/list/timeline.mpd"),
            mpdHead
                + "<Period id=\"1\" duration=\"PT6S\">"
                  "<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">"
                  "<Representation id=\"v\" bandwidth=\"150000\" width=\"160\" height=\"120\" "
                  "codecs=\"avc1.64000b\"><SegmentList timescale=\"1000\">"
                  "<Initialization sourceURL=\"init-stream0.m4s\"/>"
                  "<SegmentTimeline><S t=\"0\" d=\"1000\"/><S d=\"1000\"/><S d=\"1000\"/>"
                  "<S d=\"1000\"/><S d=\"1000\"/><S d=\"1000\"/></SegmentTimeline>"
                + urls + "</SegmentList></Representation></AdaptationSet></Period></MPD>\n");
    if (!written)
        return {};
    return {
        { QStringLiteral("URI lines without EXTINF: the first"), QStringLiteral("/ts/first.m3u8"),
            { QStringLiteral("a") } },
        { QStringLiteral("URI lines without EXTINF: in the middle"),
            QStringLiteral("/ts/middle.m3u8"), { QStringLiteral("a") } },
        { QStringLiteral("URI lines without EXTINF: all"), QStringLiteral("/ts/all.m3u8"),
            { QStringLiteral("a") }, true, false },
        { QStringLiteral("EXTINF after its URI"), QStringLiteral("/ts/after.m3u8"),
            { QStringLiteral("a") } },
        { QStringLiteral("EXT-X-MAP that changes at a discontinuity"), QStringLiteral("/maps.m3u8"),
            { QStringLiteral("b"), QStringLiteral("c") } },
        { QStringLiteral("two periods with their own initialization and BaseURL"),
            QStringLiteral("/periods.mpd"), { QStringLiteral("b"), QStringLiteral("c") } },
        { QStringLiteral("SegmentTimeline in a SegmentList"), QStringLiteral("/list/timeline.mpd"),
            { QStringLiteral("a") }, false },
    };
}

} // namespace rc::test
