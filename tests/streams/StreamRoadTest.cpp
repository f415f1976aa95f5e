// The stream engine's HTTP road tried as an attacker would: a name that rebinds to this
// machine, redirects to it, a manifest without end, a live playlist that floods the
// backlog, pieces that leave the playlist before they could be had. Servers of the test's
// own on loopback; addresses that should count as public are judged so through the seam
// (a public address cannot be had on loopback), while every connection stays on it.
#include "download/HttpTransfer.h"
#include "streams/StreamDownload.h"
#include "support/OwnRequests.h"
#include "support/TestServers.h"
#include "support/TestStreams.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

using rc::streams::StreamDownload;
using rc::test::RunProgram;

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// This process's resident memory now, in MiB (VmRSS).
double ResidentMiB()
{
    for (const QByteArray &line : ReadAll(S("/proc/self/status")).split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// A small HTTP server of the test's own, on a thread of its own (so that a program the
// test runs to its end is served meanwhile), on one loopback address. Every request is
// noted ("GET /path", with " Cookie: ..." when one came) and answered by the handler: a
// whole answer and the connection closed, or a chunked body that never ends.
class HostileServer
{
public:
    struct Answer
    {
        QByteArray status = "200 OK";
        QByteArray headers; // more header lines, each ending in "\r\n"
        QByteArray body;
        bool endless = false;
        bool hold = false; // kept back until ReleaseHeld
    };
    using Handler = std::function<Answer(const QByteArray &path)>;

    ~HostileServer()
    {
        if (m_context) {
            QMetaObject::invokeMethod(
                m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
            m_thread.quit();
            m_thread.wait();
            delete m_context;
        }
    }

    // port 0: any free one.
    bool Start(const QString &address, quint16 port, Handler handler)
    {
        m_address = address;
        m_handler = std::move(handler);
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
        bool listening = false;
        QMetaObject::invokeMethod(
            m_context,
            [&] {
                m_server = new QTcpServer;
                QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
                    while (QTcpSocket *socket = m_server->nextPendingConnection())
                        serve(socket);
                });
                listening = m_server->listen(QHostAddress(address), port);
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
        return listening;
    }
    quint16 Port() const { return m_port; }
    QString Url(const QString &host, const QString &path) const
    {
        return S("http://%1:%2%3").arg(host).arg(m_port).arg(path);
    }
    QString Url(const QString &path) const { return Url(m_address, path); }
    QStringList Requests() const
    {
        QMutexLocker lock(&m_lock);
        return m_requests;
    }
    // Answers held back right now.
    int Held() const { return m_heldCount.load(); }
    // Sends every answer held back.
    void ReleaseHeld()
    {
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                for (const auto &[socket, response] : std::exchange(m_held, {})) {
                    if (!socket)
                        continue;
                    socket->write(response);
                    socket->disconnectFromHost();
                }
                m_heldCount = 0;
            },
            Qt::BlockingQueuedConnection);
    }

private:
    void serve(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0 || buffer->isEmpty())
                return;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            buffer->clear();
            const QByteArray path = lines.value(0).split(' ').value(1);
            QString note = S("GET ") + QString::fromLatin1(path);
            for (const QByteArray &line : lines)
                if (line.toLower().startsWith("cookie:"))
                    note += S(" ") + QString::fromLatin1(line.trimmed());
            {
                QMutexLocker lock(&m_lock);
                m_requests << note;
            }
            const Answer answer = m_handler(path);
            if (answer.endless) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n");
                static const QByteArray chunk = [] {
                    QByteArray text = "#EXTM3U\n";
                    while (text.size() < 64 * 1024)
                        text += "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\n";
                    return QByteArray::number(text.size(), 16) + "\r\n" + text + "\r\n";
                }();
                const auto more = [socket] {
                    while (socket->state() == QAbstractSocket::ConnectedState
                        && socket->bytesToWrite() < 4 * 1024 * 1024)
                        socket->write(chunk);
                };
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
                more();
                return;
            }
            const QByteArray response = "HTTP/1.1 " + answer.status
                + "\r\nContent-Length: " + QByteArray::number(answer.body.size())
                + "\r\nConnection: close\r\n" + answer.headers + "\r\n" + answer.body;
            if (answer.hold) {
                m_held.emplace_back(socket, response);
                ++m_heldCount;
                return;
            }
            socket->write(response);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QThread m_thread;
    QObject *m_context = nullptr;
    QTcpServer *m_server = nullptr; // lives on m_thread
    QString m_address;
    quint16 m_port = 0;
    Handler m_handler;
    mutable QMutex m_lock;
    QStringList m_requests;
    std::vector<std::pair<QPointer<QTcpSocket>, QByteArray>> m_held; // on m_thread
    std::atomic<int> m_heldCount { 0 };
};

HostileServer::Answer NotFound()
{
    HostileServer::Answer answer;
    answer.status = "404 Not Found";
    return answer;
}

// One run of a StreamDownload, its end written down.
struct Events
{
    explicit Events(StreamDownload &dl)
    {
        QObject::connect(&dl, &StreamDownload::Complete, &context, [this](qint64) { end = 'c'; });
        QObject::connect(&dl, &StreamDownload::Cancelled, &context, [this](qint64) { end = 'x'; });
        QObject::connect(&dl, &StreamDownload::Failed, &context, [this](const rc::RunResult &r) {
            end = 'e';
            error = QString::fromStdString(r.detail);
        });
    }
    bool Wait(int ms = 120000)
    {
        return QTest::qWaitFor([this] { return end != 0; }, ms);
    }
    QObject context;
    char end = 0;
    QString error;
};

class StreamRoadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_media = new QTemporaryDir;
        ASSERT_TRUE(s_media->isValid());
        const QString clip = s_media->filePath(S("clip.mp4"));
        ASSERT_EQ(rc::test::MakeTestClip(clip, 6), 0);
        ASSERT_EQ(rc::test::MakeHls(clip, s_media->filePath(S("hls"))), 0);
    }
    static void TearDownTestSuite()
    {
        delete s_media;
        s_media = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The clip's pieces by name ("/seg001.ts"), or nothing.
    static QByteArray Piece(const QByteArray &path)
    {
        if (!path.startsWith("/seg") || path.contains(".."))
            return {};
        return ReadAll(s_media->filePath(S("hls")) + QString::fromLatin1(path));
    }
    static HostileServer::Answer Serve(const QByteArray &body)
    {
        if (body.isEmpty())
            return NotFound();
        HostileServer::Answer answer;
        answer.body = body;
        return answer;
    }
    // The clip's playlist as a live one (no end tag), its pieces from first to last.
    static QByteArray LivePlaylist(int first, int last, bool ended = false)
    {
        const QByteArray vod = ReadAll(s_media->filePath(S("hls/index.m3u8")));
        QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                          "#EXT-X-MEDIA-SEQUENCE:"
            + QByteArray::number(first) + "\n";
        const QList<QByteArray> lines = vod.split('\n');
        int piece = 0;
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            if (!lines[i].startsWith("#EXTINF"))
                continue;
            if (piece >= first && piece <= last)
                text += lines[i] + "\n" + lines[i + 1] + "\n";
            ++piece;
        }
        return ended ? text + "#EXT-X-ENDLIST\n" : text;
    }
    QString Tool() const { return rc::test::BuiltProgramDir() + S("avformat.dll"); }

    static inline QTemporaryDir *s_media = nullptr;
    QTemporaryDir m_dir;
};

// A live stream's name first resolves to a public server, then to this machine: the
// recording goes on against the first, and no request ever reaches the second, whatever a
// resolver or its cache says by then, because every connection is judged by the address it
// is about to use.
TEST_F(StreamRoadTest, NameRebindingToThisMachineNeverReachesIt)
{
    std::atomic<int> playlistReads { 0 };
    HostileServer outside;
    ASSERT_TRUE(outside.Start(S("127.0.0.2"), 0, [&](const QByteArray &path) {
        if (path == "/live.m3u8") {
            ++playlistReads;
            return Serve(LivePlaylist(0, 5));
        }
        return Serve(Piece(path));
    }));
    // The machine's own server on the same port, answering the same.
    HostileServer inside;
    ASSERT_TRUE(inside.Start(S("127.0.0.1"), outside.Port(), [&](const QByteArray &path) {
        return path == "/live.m3u8" ? Serve(LivePlaylist(0, 5)) : Serve(Piece(path));
    }));

    StreamDownload dl;
    rc::streams::RoadSeams seams;
    seams.resolve = [&](const std::string &host) -> std::vector<std::string> {
        if (host != "media.test")
            return {};
        return { playlistReads.load() >= 2 ? "127.0.0.1" : "127.0.0.2" };
    };
    seams.judgedAs = [](const std::string &address, int) {
        return address == "127.0.0.2" ? std::string("198.51.100.1") : address;
    };
    dl.Fetcher().SetSeams(seams);
    Events run(dl);
    rc::RequestHeaders headers;
    headers.cookie = "session=s3cr3t";
    dl.SetToolPath(Tool());
    dl.Start(outside.Url(S("media.test"), S("/live.m3u8")), m_dir.filePath(S("live.mp4")), headers);
    ASSERT_TRUE(run.Wait(60000));
    ASSERT_EQ(run.end, 'e');
    EXPECT_TRUE(run.error.startsWith(S("refused address media.test"))) << run.error.toStdString();
    EXPECT_GE(playlistReads.load(), 2);
    EXPECT_TRUE(inside.Requests().isEmpty()) << inside.Requests().join(S("; ")).toStdString();
    EXPECT_TRUE(outside.Requests().contains(S("GET /live.m3u8 Cookie: session=s3cr3t")))
        << outside.Requests().join(S("; ")).toStdString();
    // The stream's own requests are the program's: a capture never offers them.
    for (const char *path : { "/live.m3u8", "/seg000.ts" })
        EXPECT_TRUE(rc::OwnRequests::Program().Contains(
            outside.Url(S("media.test"), S(path)).toStdString()))
            << path;
}

// A public manifest, or a piece it names, redirected to this machine: refused at once, with
// no retry, and nothing reaches the machine's server.
TEST_F(StreamRoadTest, RedirectToThisMachineFailsAtOnce)
{
    HostileServer inside;
    ASSERT_TRUE(inside.Start(S("127.0.0.1"), 0, [&](const QByteArray &path) {
        return Serve(path == "/x.m3u8" ? LivePlaylist(0, 5, true) : Piece(path));
    }));
    HostileServer outside;
    ASSERT_TRUE(outside.Start(S("127.0.0.2"), 0, [&](const QByteArray &path) {
        if (path == "/redirected.m3u8" || path == "/seg002.ts") {
            HostileServer::Answer answer;
            answer.status = "302 Found";
            answer.headers = "Location: " + inside.Url(S("/x.m3u8")).toLatin1() + "\r\n";
            return answer;
        }
        if (path == "/index.m3u8")
            return Serve(LivePlaylist(0, 5, true));
        return Serve(Piece(path));
    }));
    const struct
    {
        const char *name;
        const char *path;
    } rows[] = { { "the manifest", "/redirected.m3u8" }, { "a piece", "/index.m3u8" } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        StreamDownload dl;
        rc::streams::RoadSeams seams;
        seams.judgedAs = [](const std::string &address, int) {
            return address == "127.0.0.2" ? std::string("198.51.100.1") : address;
        };
        dl.Fetcher().SetSeams(seams);
        Events run(dl);
        dl.SetToolPath(Tool());
        QElapsedTimer clock;
        clock.start();
        dl.Start(outside.Url(S(row.path)), m_dir.filePath(S("r.mp4")), {});
        ASSERT_TRUE(run.Wait(60000));
        const qint64 ms = clock.elapsed();
        ASSERT_EQ(run.end, 'e');
        EXPECT_TRUE(run.error.startsWith(S("refused address 127.0.0.1")))
            << run.error.toStdString();
        EXPECT_LT(ms, 1000);
        EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(S("r.mp4"))));
    }
    EXPECT_TRUE(inside.Requests().isEmpty()) << inside.Requests().join(S("; ")).toStdString();
}

// A manifest whose body never ends: reelcatch-cli cuts it off at its cap and says so, soon
// and in little memory, whether it downloads or lists the qualities.
TEST_F(StreamRoadTest, EndlessManifestIsCutOffAtItsCap)
{
    HostileServer server;
    ASSERT_TRUE(server.Start(S("127.0.0.1"), 0, [](const QByteArray &) {
        HostileServer::Answer answer;
        answer.endless = true;
        return answer;
    }));
    const QString cli = rc::test::BuiltProgramDir() + S("reelcatch-cli");
    const QString url = server.Url(S("/endless.m3u8"));
    const struct
    {
        const char *name;
        QStringList args;
    } rows[] = {
        { "download", { S("download"), url, m_dir.filePath(S("endless.mp4")) } },
        { "list the qualities", { S("download"), url, S("--list-formats") } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        const int code = RunProgram(S("/usr/bin/time"),
            QStringList { S("-f"), S("peak %M KiB"), cli } + row.args, &output, 30000);
        const qint64 ms = clock.elapsed();
        EXPECT_EQ(code, 1) << output.toStdString();
        EXPECT_TRUE(output.contains("stream manifest too large")) << output.toStdString();
        EXPECT_LT(ms, 2000);
        const qsizetype at = output.lastIndexOf("peak ");
        ASSERT_GE(at, 0) << output.toStdString();
        const double peakMiB = output.mid(at + 5).split(' ').value(0).toDouble() / 1024.0;
        EXPECT_GT(peakMiB, 0);
        EXPECT_LT(peakMiB, 64) << output.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(S("endless.mp4"))));
}

// A live playlist that lists 200,000 new pieces at every read, for a minute: the recording
// keeps a bounded backlog, counts what it could not have, and its memory stays low.
TEST_F(StreamRoadTest, FloodedLiveBacklogStaysBoundedAndCountsTheMissed)
{
    constexpr int kPerRead = 200000;
    constexpr int kSeconds = 60;
    std::atomic<int> reads { 0 };
    HostileServer server;
    ASSERT_TRUE(server.Start(S("127.0.0.1"), 0, [&](const QByteArray &path) {
        if (path != "/flood.m3u8")
            return NotFound(); // no piece is ever had
        const qint64 first = qint64(reads++) * kPerRead;
        QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                          "#EXT-X-MEDIA-SEQUENCE:"
            + QByteArray::number(first) + "\n";
        text.reserve(kPerRead * 24);
        for (qint64 n = first; n < first + kPerRead; ++n)
            text += "#EXTINF:1.0,\np" + QByteArray::number(n) + ".ts\n";
        return Serve(text);
    }));
    StreamDownload dl;
    Events run(dl);
    dl.SetToolPath(Tool());
    dl.Start(server.Url(S("/flood.m3u8")), m_dir.filePath(S("flood.mp4")), {});
    double peak = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kSeconds * 1000 && run.end == 0) {
        QTest::qWait(250);
        peak = std::max(peak, ResidentMiB());
    }
    ASSERT_EQ(run.end, 0) << run.error.toStdString();
    EXPECT_GE(reads.load(), 10);
    // The whole test process, the server that builds every 4.8 MB answer included; a backlog
    // that grew with the reads would pass this within seconds (1.47 GB at 60 s before it
    // was bounded). Measured 201-220 MiB on a loaded two-core machine.
    EXPECT_LT(peak, 256);
    // Every piece listed before the last read is gone from the playlist unfetched.
    const double listedBefore = double(reads.load() - 1) * kPerRead;
    EXPECT_GE(double(dl.PiecesMissed()), listedBefore - rc::streams::FragmentFetcher::kMaxBacklog);
    EXPECT_GE(dl.SecondsMissed(), listedBefore - rc::streams::FragmentFetcher::kMaxBacklog);
    dl.Stop();
    ASSERT_TRUE(run.Wait(60000));
    EXPECT_EQ(run.end, 'e');
    EXPECT_EQ(run.error, S("nothing was recorded"));
}

// A piece that leaves the live playlist before it could be had: the recording is saved
// without it, and reelcatch-cli says how much was missed and ends with an error code.
TEST_F(StreamRoadTest, PieceThatLeftThePlaylistIsReportedAsMissed)
{
    std::atomic<int> reads { 0 };
    HostileServer server;
    ASSERT_TRUE(server.Start(S("127.0.0.1"), 0, [&](const QByteArray &path) {
        if (path == "/live.m3u8")
            return Serve(reads++ == 0 ? LivePlaylist(0, 2) : LivePlaylist(3, 5, true));
        if (path == "/seg001.ts")
            return NotFound();
        return Serve(Piece(path));
    }));
    const QString target = m_dir.filePath(S("missed.mp4"));
    QByteArray output;
    const int code = RunProgram(rc::test::BuiltProgramDir() + S("reelcatch-cli"),
        { S("download"), server.Url(S("/live.m3u8")), target }, &output);
    EXPECT_EQ(code, 1) << output.toStdString();
    EXPECT_TRUE(output.contains("error: 1 s missed of the live stream (1 of its pieces"))
        << output.toStdString();
    EXPECT_EQ(rc::test::ProbeStreamKinds(target), S("audio,video"));
    EXPECT_GE(reads.load(), 2);
}

// "Connections per file", as the program sets it from its settings, is the number of
// pieces a stream job fetches at once: the server holds every piece, and exactly that many
// are asked for.
TEST_F(StreamRoadTest, ConnectionsPerFileSetsThePiecesFetchedAtOnce)
{
    std::atomic<bool> holding { true };
    HostileServer server;
    ASSERT_TRUE(server.Start(S("127.0.0.1"), 0, [&](const QByteArray &path) {
        if (path == "/index.m3u8")
            return Serve(LivePlaylist(0, 5, true));
        HostileServer::Answer answer = Serve(Piece(path));
        answer.hold = holding.load();
        return answer;
    }));
    const auto restore = qScopeGuard([] { rc::HttpTransfer::SetDefaultConnections(4); });
    for (const int connections : { 1, 3 }) {
        SCOPED_TRACE(connections);
        holding = true;
        rc::HttpTransfer::SetDefaultConnections(connections);
        StreamDownload dl;
        Events run(dl);
        dl.SetToolPath(Tool());
        const QString target = m_dir.filePath(S("c%1.mp4").arg(connections));
        dl.Start(server.Url(S("/index.m3u8")), target, {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.Held() >= connections; }, 30000));
        // Room for one more request to arrive, were it allowed.
        QTest::qWait(500);
        EXPECT_EQ(server.Held(), connections);
        holding = false;
        server.ReleaseHeld();
        ASSERT_TRUE(run.Wait());
        EXPECT_EQ(run.end, 'c') << run.error.toStdString();
        EXPECT_EQ(rc::test::ProbeStreamKinds(target), S("audio,video"));
    }
}

} // namespace
