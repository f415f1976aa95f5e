#pragma once

#include "download/HttpTransfer.h"
#include "support/TestServers.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <string>

namespace rc::test {

inline QByteArray RandomBytes(qsizetype size, quint32 seed = 7)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = static_cast<char>(gen.generate());
    return bytes;
}

inline bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// nginx's log of the requests as the tests read it: the http block takes
// kRequestLogFormat, the server "access_log FILE ranges;".
inline const QString kRequestLogFormat = QStringLiteral(
    " log_format ranges "
    "'$uri|$http_range|$status|$body_bytes_sent|$http_user_agent|$http_cookie';\n");

// One logged request: its path, Range header, status, body bytes, User-Agent and Cookie.
struct LoggedRequest
{
    QString uri;
    QString range;
    int status = 0;
    qint64 bytes = 0;
    QString agent;
    QString cookie;
};

inline QList<LoggedRequest> ReadRequestLog(const QString &path)
{
    QList<LoggedRequest> lines;
    for (const QByteArray &line : ReadFile(path).split('\n')) {
        const QList<QByteArray> f = line.split('|');
        if (f.size() < 6)
            continue;
        lines.push_back({ QString::fromUtf8(f[0]), QString::fromUtf8(f[1]), f[2].toInt(),
            f[3].toLongLong(), QString::fromUtf8(f[4]), QString::fromUtf8(f[5]) });
    }
    return lines;
}

// An FLV made by ffmpeg from the given inputs and codecs, without duration metadata:
// rtmpdump judges completeness by the last timestamp against an announced duration, and
// the final frame of a file always starts a little before its end. ffmpeg's exit code;
// its messages go to log.
inline int MakeFlv(const QString &path, const QStringList &inputsAndCodecs, QByteArray *log)
{
    return RunProgram(QStringLiteral("ffmpeg"),
        QStringList { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y") }
            + inputsAndCodecs
            + QStringList { QStringLiteral("-flvflags"), QStringLiteral("no_duration_filesize"),
                path },
        log);
}

// An FLV of a test picture (320x240, 25 frames a second) with a tone (MP3, 44.1 kHz),
// seconds long, as MakeFlv makes it.
inline int MakeFlvWithSound(const QString &path, int seconds, QByteArray *log)
{
    const QString length = QString::number(seconds);
    return MakeFlv(path,
        { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=duration=%1:size=320x240:rate=25").arg(length),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=duration=%1").arg(length), QStringLiteral("-c:v"),
            QStringLiteral("flv"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
            QStringLiteral("-ar"), QStringLiteral("44100") },
        log);
}

// An FLV of 4 s at 6 Mbit/s (MakeFlv): more than a small disk of 1 MiB holds.
inline int MakeFlvLargerThanSmallDisk(const QString &path, QByteArray *log)
{
    return MakeFlv(path,
        { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc2=duration=4:size=640x480:rate=25"), QStringLiteral("-c:v"),
            QStringLiteral("flv"), QStringLiteral("-b:v"), QStringLiteral("6M") },
        log);
}

// An endless test picture that ffmpeg publishes in real time (-re) to the "live" application
// of an NginxServer started with RTMP, as rtmp://127.0.0.1:PORT/live with play path `name`.
// A download of it is still flowing whenever a test interrupts it, however fast the
// transfer; a player that connects first waits for the publisher. Ended by its process id.
class LiveRtmpStream
{
public:
    LiveRtmpStream(quint16 rtmpPort, const QString &name)
        : m_url(QStringLiteral("rtmp://127.0.0.1:%1/live").arg(rtmpPort))
    {
        m_ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        m_ffmpeg.start(QStringLiteral("ffmpeg"),
            { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-re"),
                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-c:v"),
                QStringLiteral("flv"), QStringLiteral("-f"), QStringLiteral("flv"),
                m_url + QLatin1Char('/') + name });
        m_ffmpeg.waitForStarted();
    }
    ~LiveRtmpStream()
    {
        if (m_ffmpeg.state() == QProcess::NotRunning)
            return;
        m_ffmpeg.terminate(); // SIGTERM to our own child, by its process id
        if (!m_ffmpeg.waitForFinished(10000)) {
            m_ffmpeg.kill();
            m_ffmpeg.waitForFinished(5000);
        }
    }
    LiveRtmpStream(const LiveRtmpStream &) = delete;
    LiveRtmpStream &operator=(const LiveRtmpStream &) = delete;

    QString Url() const { return m_url; }
    // Why the stream stopped, for a failure message.
    std::string State()
    {
        return (m_ffmpeg.state() == QProcess::Running ? std::string("publishing")
                                                      : std::string("publisher ended"))
            + ": " + m_ffmpeg.readAll().toStdString();
    }

private:
    QString m_url;
    QProcess m_ffmpeg;
};

// A server that promises a body of announcedBytes and drops the connection after
// sending sentBytes of it: the one fault a real web server will not produce on request.
class DroppingServer final : public QObject
{
public:
    DroppingServer(qint64 announcedBytes, qint64 sentBytes)
        : m_announced(announcedBytes)
        , m_sent(sentBytes)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: "
                        + QByteArray::number(m_announced) + "\r\n\r\n");
                    socket->write(QByteArray(m_sent, 'x'));
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString Url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/video.flv").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
    QByteArray m_request;
    qint64 m_announced;
    qint64 m_sent;
};

// A small server with ranges and an ETag whose first answers break off: `drops` answers
// end after half of what they were asked for; with `stall`, every answer sends its first
// bytes and then nothing, the connection left open.
class FaultyServer final : public QObject
{
public:
    FaultyServer(QByteArray body, int drops, bool stall)
        : m_body(std::move(body))
        , m_drops(drops)
        , m_stall(stall)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto *request = new QByteArray;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    if (!request->contains("\r\n\r\n"))
                        return;
                    answer(socket, *request);
                    request->clear();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, request] {
                    delete request;
                    socket->deleteLater();
                });
            }
        });
    }
    QString Url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/file.bin").arg(m_server.serverPort());
    }
    int Requests() const { return m_requests; }
    QList<QByteArray> Ranges() const { return m_ranges; }

private:
    void answer(QTcpSocket *socket, const QByteArray &request)
    {
        ++m_requests;
        qint64 from = 0;
        qint64 to = m_body.size() - 1;
        QByteArray range;
        for (const QByteArray &line : request.split('\n')) {
            if (line.toLower().startsWith("range: bytes="))
                range = line.mid(13).trimmed();
        }
        m_ranges << range;
        QByteArray head;
        if (!range.isEmpty()) {
            const QList<QByteArray> ends = range.split('-');
            from = ends.value(0).toLongLong();
            if (!ends.value(1).isEmpty())
                to = std::min<qint64>(to, ends.value(1).toLongLong());
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
                + QByteArray::number(from) + "-" + QByteArray::number(to) + "/"
                + QByteArray::number(m_body.size()) + "\r\n";
        } else {
            head = "HTTP/1.1 200 OK\r\n";
        }
        const qint64 length = to - from + 1;
        head += "ETag: \"fixed\"\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
        socket->write(head);
        if (m_stall) {
            socket->write(m_body.mid(from, 1000));
            return; // and nothing more
        }
        if (m_drops > 0) {
            --m_drops;
            socket->write(m_body.mid(from, length / 2));
            socket->disconnectFromHost();
            return;
        }
        socket->write(m_body.mid(from, length));
    }

    QTcpServer m_server;
    QByteArray m_body;
    int m_drops;
    bool m_stall;
    int m_requests = 0;
    QList<QByteArray> m_ranges;
};

// While it lives, HTTP transfers retry at once and call stallMs without a byte a stall, so
// tests of dropped and stalled connections do not wait the real minutes.
class QuickRetries
{
public:
    explicit QuickRetries(int stallMs = 20000)
    {
        TransferPolicy policy;
        policy.retryWaitsMs = { 1, 1, 1, 1, 1 };
        policy.stallMs = stallMs;
        HttpTransfer::SetDefaultPolicy(policy);
    }
    ~QuickRetries() { HttpTransfer::SetDefaultPolicy(TransferPolicy()); }
    QuickRetries(const QuickRetries &) = delete;
    QuickRetries &operator=(const QuickRetries &) = delete;
};

} // namespace rc::test
