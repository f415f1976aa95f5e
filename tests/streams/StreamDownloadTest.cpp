// The stream engine against a real nginx with streams ffmpeg made: what it saves is checked
// with ffprobe and with the decoded frames' hashes of the source.
#include "streams/StreamDownload.h"
#include "streams/FragmentRules.h"
#include "support/HoldingServer.h"
#include "support/TestCertificates.h"
#include "support/TestServers.h"
#include "support/TestStreams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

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

bool WriteText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

int Ffmpeg(QStringList args, QByteArray *log = nullptr)
{
    args.prepend(S("-y"));
    args.prepend(S("error"));
    args.prepend(S("-v"));
    return RunProgram(S("ffmpeg"), args, log);
}

// A clip of the test picture at the given size with a tone, keyframes every second.
int MakeClip(const QString &path, int seconds, const QString &size)
{
    return Ffmpeg({ S("-f"), S("lavfi"), S("-i"),
        S("testsrc=size=%1:rate=25:duration=%2").arg(size).arg(seconds), S("-f"), S("lavfi"),
        S("-i"), S("sine=frequency=440:duration=%1").arg(seconds), S("-c:v"), S("libx264"),
        S("-preset"), S("ultrafast"), S("-g"), S("25"), S("-c:a"), S("aac"), S("-shortest"),
        path });
}

// The hashes of the decoded video frames, in order.
QStringList VideoFrameHashes(const QString &path)
{
    QByteArray out;
    if (RunProgram(S("ffmpeg"),
            { S("-v"), S("error"), S("-i"), path, S("-map"), S("0:v:0"), S("-f"), S("framemd5"),
                S("-") },
            &out)
        != 0)
        return { S("<ffmpeg failed>") };
    QStringList hashes;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        hashes << QString::fromLatin1(line.split(',').last().trimmed());
    }
    return hashes;
}

// One run of a StreamDownload, its events written down.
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

// A small HTTP server of the test's own: serves files of a folder, answers a path with 503
// as often as told (-1: always), and notes every request line with its Cookie.
class FaultServer
{
public:
    bool Start(const QString &root)
    {
        m_root = root;
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    QString Url(const QString &path) const
    {
        return S("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    std::map<QString, int> failures; // path -> 503 answers still to give
    QStringList requests; // "GET /path" and, when one came, " Cookie: ..."

private:
    void serve(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QByteArray path = lines.value(0).split(' ').value(1);
            QString note = S("GET ") + QString::fromLatin1(path);
            for (const QByteArray &line : lines)
                if (line.toLower().startsWith("cookie:"))
                    note += S(" ") + QString::fromLatin1(line.trimmed());
            requests << note;
            const QString key = QString::fromLatin1(path);
            QByteArray answer;
            if (failures.count(key) && failures[key] != 0) {
                if (failures[key] > 0)
                    --failures[key];
                answer = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            } else {
                QFile file(m_root + key);
                if (file.open(QIODevice::ReadOnly)) {
                    const QByteArray body = file.readAll();
                    answer = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                        + "\r\nConnection: close\r\n\r\n" + body;
                } else {
                    answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: "
                             "close\r\n\r\n";
                }
            }
            socket->write(answer);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server;
    QString m_root;
};

class StreamDownloadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_media = new QTemporaryDir;
        ASSERT_TRUE(s_media->isValid());
        s_clip = s_media->filePath(S("clip.mp4"));
        ASSERT_EQ(MakeClip(s_clip, 6, S("160x120")), 0);
    }
    static void TearDownTestSuite()
    {
        delete s_media;
        s_media = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.filePath(S("www"));
        QDir().mkpath(m_root);
        m_out = m_dir.filePath(S("out"));
        QDir().mkpath(m_out);
    }
    // nginx on the www folder, its access log kept.
    void StartNginx(const QString &extra = {})
    {
        const QString log = S("  access_log %1;\n").arg(m_dir.filePath(S("access.log")));
        ASSERT_TRUE(m_nginx.Start(m_root, false, {}, log + extra))
            << m_nginx.ErrorText().toStdString();
    }
    // The path of each request nginx answered, in order. A read the client gave up (a
    // stopped run's, status 499) is logged whenever nginx notices, so it is left out.
    // With userAgent, only the requests that named themselves so (the log's last field).
    QStringList AccessLog(const QByteArray &userAgent = {}) const
    {
        QStringList paths;
        for (const QByteArray &line : ReadAll(m_dir.filePath(S("access.log"))).split('\n')) {
            const qsizetype start = line.indexOf("\"GET ");
            const qsizetype end = line.indexOf("\" ", start + 1);
            if (start < 0 || end < 0 || line.mid(end + 2, 4) == "499 "
                || (!userAgent.isEmpty() && !line.endsWith("\"" + userAgent + '"')))
                continue;
            paths << QString::fromLatin1(line.mid(start + 5).split(' ').value(0));
        }
        return paths;
    }
    // The clip as a finished HLS playlist of one-second segments in www/<name>/, with more
    // ffmpeg options (fMP4, a key).
    // The files of www/<name>/ from a server that holds each piece after the first `free`
    // until the test lets it go: a run is stopped or killed while it certainly still fetches.
    void ServeHolding(rc::test::HoldingServer &server, const QString &name, int free)
    {
        const QString folder = m_root + S("/") + name;
        for (const QString &file : QDir(folder).entryList(QDir::Files)) {
            const bool held = file.startsWith(S("seg")) && file.mid(3, 3).toInt() >= free;
            server.Serve(S("/%1/%2").arg(name, file), ReadAll(folder + S("/") + file), held);
        }
    }
    // The paths a run that named itself `agent` asked the server for, sorted.
    static QStringList Asked(const rc::test::HoldingServer &server, const QByteArray &agent)
    {
        QStringList paths;
        for (const auto &request : server.Requests())
            if (request.agent == agent)
                paths << request.path;
        paths.sort();
        return paths;
    }
    void MakeHlsFrom(const QString &clip, const QString &name, const QStringList &more = {},
        const QString &segmentPattern = S("seg%03d.ts"))
    {
        const QString folder = m_root + S("/") + name;
        QDir().mkpath(folder);
        QStringList args = { S("-i"), clip, S("-c"), S("copy"), S("-f"), S("hls"), S("-hls_time"),
            S("1"), S("-hls_playlist_type"), S("vod"), S("-hls_segment_filename"),
            folder + S("/") + segmentPattern };
        args << more << folder + S("/index.m3u8");
        QByteArray log;
        ASSERT_EQ(Ffmpeg(args, &log), 0) << log.toStdString();
    }
    void Download(StreamDownload &dl, const QString &url, const QString &target, Events &run,
        const rc::RequestHeaders &headers = {})
    {
        dl.SetToolPath(rc::test::BuiltProgramDir() + S("avformat.dll"));
        dl.Start(url, target, headers);
        ASSERT_TRUE(run.Wait());
    }
    void ExpectSameVideo(const QString &saved, const QString &source, const QString &kinds)
    {
        EXPECT_EQ(rc::test::ProbeStreamKinds(saved), kinds);
        const double expected = rc::test::ProbeDurationSeconds(source);
        EXPECT_NEAR(rc::test::ProbeDurationSeconds(saved), expected, 1.0);
        EXPECT_EQ(VideoFrameHashes(saved), VideoFrameHashes(source));
        EXPECT_FALSE(QFileInfo::exists(saved + S(".part")));
        EXPECT_FALSE(QFileInfo::exists(StreamDownload::WorkFolder(saved)));
    }

    static inline QTemporaryDir *s_media = nullptr;
    static inline QString s_clip;
    QTemporaryDir m_dir;
    QString m_root;
    QString m_out;
    rc::test::NginxServer m_nginx;
};

// Each form of stream ffmpeg makes, saved whole: the same frames as the source.
TEST_F(StreamDownloadTest, SavesEachFormOfStreamWithTheSourcesFrames)
{
    // HLS with AES-128: the key beside the playlist, named relatively.
    QDir().mkpath(m_root + S("/aes"));
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    ASSERT_TRUE(WriteText(m_root + S("/aes/key.bin"), key));
    ASSERT_TRUE(
        WriteText(m_dir.filePath(S("keyinfo")), "key.bin\n" + m_root.toUtf8() + "/aes/key.bin\n"));
    MakeHlsFrom(s_clip, S("ts"));
    MakeHlsFrom(s_clip, S("fmp4"),
        { S("-hls_segment_type"), S("fmp4"), S("-hls_fmp4_init_filename"), S("init.mp4") },
        S("seg%03d.m4s"));
    MakeHlsFrom(s_clip, S("aes"), { S("-hls_key_info_file"), m_dir.filePath(S("keyinfo")) });
    // DASH with video and audio apart.
    QDir().mkpath(m_root + S("/dash"));
    QByteArray log;
    ASSERT_EQ(
        Ffmpeg({ S("-i"), s_clip, S("-map"), S("0:v"), S("-map"), S("0:a"), S("-c"), S("copy"),
                   S("-f"), S("dash"), S("-seg_duration"), S("1"), S("-adaptation_sets"),
                   S("id=0,streams=v id=1,streams=a"), m_root + S("/dash/manifest.mpd") },
            &log),
        0)
        << log.toStdString();
    StartNginx();

    const struct
    {
        const char *name;
        const char *path;
    } rows[] = {
        { "HLS, MPEG-TS", "/ts/index.m3u8" },
        { "HLS, fMP4 with EXT-X-MAP", "/fmp4/index.m3u8" },
        { "HLS, AES-128", "/aes/index.m3u8" },
        { "DASH, video and audio apart", "/dash/manifest.mpd" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        StreamDownload dl;
        Events run(dl);
        const QString target
            = m_out + S("/") + S(row.name).remove(QRegularExpression(S("\\W"))) + S(".mp4");
        Download(dl, m_nginx.HttpUrl(S(row.path)), target, run);
        ASSERT_EQ(run.end, 'c') << run.error.toStdString();
        ExpectSameVideo(target, s_clip, S("audio,video"));
    }
}

// A master playlist of three qualities and an audio group: the largest picture and the
// group's default audio are saved, nothing of the others fetched.
TEST_F(StreamDownloadTest, MasterPlaylistSavesTheBestVariantWithItsAudio)
{
    const QString sizes[] = { S("320x240"), S("640x480"), S("160x120") };
    QByteArray master = "#EXTM3U\n#EXT-X-VERSION:3\n"
                        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"other\",DEFAULT=NO,"
                        "URI=\"other/index.m3u8\"\n"
                        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\",DEFAULT=YES,"
                        "URI=\"audio/index.m3u8\"\n";
    QString best;
    for (const QString &size : sizes) {
        const QString clip = m_dir.filePath(size + S(".mp4"));
        ASSERT_EQ(MakeClip(clip, 4, size), 0);
        MakeHlsFrom(clip, S("v") + size, { S("-an") });
        const int height = size.section(QLatin1Char('x'), 1).toInt();
        master += "#EXT-X-STREAM-INF:BANDWIDTH=" + QByteArray::number(height * 1000)
            + ",RESOLUTION=" + size.toLatin1() + ",AUDIO=\"aud\"\nv" + size.toLatin1()
            + "/index.m3u8\n";
        if (size == S("640x480"))
            best = clip;
    }
    MakeHlsFrom(best, S("audio"), { S("-vn") });
    MakeHlsFrom(best, S("other"), { S("-vn") });
    ASSERT_TRUE(WriteText(m_root + S("/master.m3u8"), master));
    StartNginx();

    StreamDownload dl;
    Events run(dl);
    const QString target = m_out + S("/best.mp4");
    Download(dl, m_nginx.HttpUrl(S("/master.m3u8")), target, run);
    ASSERT_EQ(run.end, 'c') << run.error.toStdString();
    EXPECT_EQ(dl.Quality(), S("640x480, 480 kbit/s"));
    QString videoSize;
    EXPECT_EQ(rc::test::ProbeStreamKinds(target, &videoSize), S("audio,video"));
    EXPECT_EQ(videoSize, S("640x480"));
    EXPECT_EQ(VideoFrameHashes(target), VideoFrameHashes(best));
    for (const QString &line : AccessLog()) {
        EXPECT_FALSE(line.startsWith(S("/v320x240")) || line.startsWith(S("/v160x120"))
            || line.startsWith(S("/other")))
            << line.toStdString();
    }
}

// Pieces that fail: a few 503 answers are waited out, one that never comes fails the job
// with how much was had, and no file is left under the target's name.
TEST_F(StreamDownloadTest, FailedPiecesAreRetriedAndAPieceNeverHadFailsTheJob)
{
    MakeHlsFrom(s_clip, S("ts"));
    FaultServer server;
    ASSERT_TRUE(server.Start(m_root));
    const struct
    {
        const char *name;
        int failures;
        bool completes;
    } rows[] = { { "503 twice, then the piece", 2, true }, { "503 always", -1, false } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server.failures[S("/ts/seg002.ts")] = row.failures;
        StreamDownload dl;
        std::vector<int> waits;
        dl.Fetcher().SetTiming({ [&waits](int retry) {
                                    waits.push_back(retry);
                                    return std::int64_t(0);
                                },
            rc::streams::kStallMs });
        Events run(dl);
        const QString target = m_out + S("/") + QString::number(row.failures) + S(".mp4");
        Download(dl, server.Url(S("/ts/index.m3u8")), target, run);
        if (row.completes) {
            ASSERT_EQ(run.end, 'c') << run.error.toStdString();
            EXPECT_EQ(waits, (std::vector<int> { 1, 2 }));
            ExpectSameVideo(target, s_clip, S("audio,video"));
        } else {
            ASSERT_EQ(run.end, 'e');
            EXPECT_TRUE(run.error.startsWith(S("stream incomplete ("))) << run.error.toStdString();
            EXPECT_TRUE(run.error.endsWith(S(" of 6 pieces)"))) << run.error.toStdString();
            EXPECT_EQ(waits, (std::vector<int> { 1, 2, 3, 4, 5 }));
            EXPECT_FALSE(QFileInfo::exists(target));
            EXPECT_FALSE(QFileInfo::exists(target + S(".part")));
            // What was had stays for a later run.
            EXPECT_TRUE(QFileInfo::exists(StreamDownload::WorkFolder(target) + S("/v000000")));
        }
    }
}

// The page's Cookie goes to the manifest's own server only; Referer and User-Agent go
// everywhere.
TEST_F(StreamDownloadTest, CookieReachesTheManifestsHostOnly)
{
    MakeHlsFrom(s_clip, S("ts"));
    FaultServer other;
    ASSERT_TRUE(other.Start(m_root));
    QByteArray playlist = ReadAll(m_root + S("/ts/index.m3u8"));
    // Every second piece from the other server.
    playlist.replace("seg001.ts", other.Url(S("/ts/seg001.ts")).toLatin1());
    playlist.replace("seg003.ts", other.Url(S("/ts/seg003.ts")).toLatin1());
    ASSERT_TRUE(WriteText(m_root + S("/ts/mixed.m3u8"), playlist));
    StartNginx(rc::test::ProtectedLocation(S("/ts/"), S("page.test"), S("session=s3cr3t")));

    // The converter tool as the child sees it: a wrapper notes its arguments, then runs it.
    const QString argsFile = m_dir.filePath(S("tool-args"));
    const QString wrapper = m_dir.filePath(S("tool.sh"));
    ASSERT_TRUE(WriteText(wrapper,
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + "'\nexec '"
            + (rc::test::BuiltProgramDir() + S("avformat.dll")).toUtf8() + "' \"$@\"\n"));
    QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    StreamDownload dl;
    Events run(dl);
    rc::RequestHeaders headers;
    headers.referer = "http://page.test/watch";
    headers.userAgent = "TestAgent/1.0";
    headers.cookie = "session=s3cr3t";
    dl.SetToolPath(wrapper);
    dl.Start(m_nginx.HttpUrl(S("/ts/mixed.m3u8")), m_out + S("/c.mp4"), headers);
    ASSERT_TRUE(run.Wait());
    ASSERT_EQ(run.end, 'c') << run.error.toStdString();
    const QByteArray childArgs = ReadAll(argsFile);
    ASSERT_FALSE(childArgs.isEmpty());
    for (const char *secret : { "s3cr3t", "page.test", "TestAgent", "http", "127.0.0.1" })
        EXPECT_FALSE(childArgs.contains(secret)) << secret << " in " << childArgs.toStdString();
    EXPECT_TRUE(childArgs.contains("-protocol_whitelist\nfile\n")) << childArgs.toStdString();
    other.requests.sort();
    EXPECT_EQ(other.requests, QStringList({ S("GET /ts/seg001.ts"), S("GET /ts/seg003.ts") }));
    // nginx answers the protected folder only with the Cookie: every piece it served had it.
    EXPECT_EQ(AccessLog().size(), 5) << AccessLog().join(S("; ")).toStdString();
}

// Addresses a stream may not send us to: each refused with its reason before anything is
// fetched from there.
TEST_F(StreamDownloadTest, RefusedAddressesFailWithTheReasonAndNothingFetched)
{
    MakeHlsFrom(s_clip, S("ts"));
    rc::test::TestCertificates certificates;
    QDir().mkpath(m_dir.filePath(S("certs")));
    ASSERT_TRUE(certificates.Make(m_dir.filePath(S("certs"))))
        << certificates.ErrorText().toStdString();
    FaultServer loopback;
    ASSERT_TRUE(loopback.Start(m_root));
    // The https side of nginx serves with a certificate nobody here trusts.
    rc::test::NginxServer untrusted;
    untrusted.EnableHttps(certificates.CertFile(), certificates.KeyFile());
    const QString untrustedLog = m_dir.filePath(S("untrusted.log"));
    ASSERT_TRUE(untrusted.Start(m_root, false, {}, S("  access_log %1;\n").arg(untrustedLog)));
    StartNginx();
    const QByteArray original = ReadAll(m_root + S("/ts/index.m3u8"));
    const auto variant = [&](const char *name, const QByteArray &seg1) {
        QByteArray text = original;
        text.replace("seg001.ts", seg1);
        EXPECT_TRUE(WriteText(m_root + S("/ts/") + S(name), text));
    };
    variant("file.m3u8", "file:///etc/passwd?x=.ts");
    variant("tls.m3u8", untrusted.HttpsUrl(S("/ts/seg001.ts")).toLatin1());
    variant("local.m3u8", loopback.Url(S("/admin?x=.ts")).toLatin1());

    const struct
    {
        const char *name;
        const char *playlist;
        bool publicManifest;
        const char *reason;
    } rows[] = {
        { "file: piece", "file.m3u8", false, "file" },
        { "untrusted certificate", "tls.m3u8", false, "certificate" },
        { "public manifest naming loopback", "local.m3u8", true, "refused address 127.0.0.1" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        StreamDownload dl;
        if (row.publicManifest) {
            // nginx stands for a public server: connections to it are judged as if to a
            // public address, while they stay on loopback.
            const int port = m_nginx.HttpPort();
            rc::streams::RoadSeams seams;
            seams.judgedAs = [port](const std::string &address, int to) {
                return to == port ? std::string("203.0.113.7") : address;
            };
            dl.Fetcher().SetSeams(seams);
        }
        Events run(dl);
        const QString url = m_nginx.HttpUrl(S("/ts/") + S(row.playlist));
        const QString target = m_out + S("/") + S(row.playlist) + S(".mp4");
        Download(dl, url, target, run);
        ASSERT_EQ(run.end, 'e');
        EXPECT_TRUE(run.error.contains(S(row.reason), Qt::CaseInsensitive))
            << run.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
    }
    EXPECT_TRUE(loopback.requests.isEmpty()) << loopback.requests.join(S("; ")).toStdString();
    EXPECT_TRUE(ReadAll(untrustedLog).isEmpty());
}

// DRM is refused from the playlist alone: no piece and no key is asked for.
TEST_F(StreamDownloadTest, DrmIsRefusedBeforeAnyPieceIsFetched)
{
    MakeHlsFrom(s_clip, S("ts"));
    QByteArray text = ReadAll(m_root + S("/ts/index.m3u8"));
    text.replace("#EXTINF",
        "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://"
        "key\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n#EXTINF");
    ASSERT_TRUE(WriteText(m_root + S("/ts/drm.m3u8"), text));
    StartNginx();
    StreamDownload dl;
    Events run(dl);
    Download(dl, m_nginx.HttpUrl(S("/ts/drm.m3u8")), m_out + S("/drm.mp4"), run);
    ASSERT_EQ(run.end, 'e');
    EXPECT_EQ(run.error, S("protected by DRM"));
    EXPECT_EQ(AccessLog(), QStringList({ S("/ts/drm.m3u8") }));
}

// Stop keeps the pieces; the next run fetches only those still missing.
TEST_F(StreamDownloadTest, ResumeFetchesOnlyMissingPieces)
{
    MakeHlsFrom(s_clip, S("ts"));
    // The first two pieces go out at once, the rest only once the test lets them: Stop
    // comes while the run fetches the third.
    rc::test::HoldingServer server;
    ServeHolding(server, S("ts"), 2);
    const QString target = m_out + S("/resume.mp4");
    const QString url = server.Url(S("/ts/index.m3u8"));
    {
        StreamDownload dl;
        dl.SetConnections(1);
        Events run(dl);
        dl.SetToolPath(rc::test::BuiltProgramDir() + S("avformat.dll"));
        dl.Start(url, target, {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return dl.Fetcher().PiecesDone() >= 2; }, 60000));
        dl.Stop();
        ASSERT_EQ(run.end, 'x');
    }
    const QString folder = StreamDownload::WorkFolder(target);
    QStringList kept = QDir(folder).entryList(QDir::Files);
    ASSERT_GE(kept.size(), 2);

    // Told apart by its User-Agent from the first run's requests.
    server.ReleaseAll();
    StreamDownload dl;
    Events run(dl);
    rc::RequestHeaders fast;
    fast.userAgent = "fast";
    Download(dl, url, target, run, fast);
    ASSERT_EQ(run.end, 'c') << run.error.toStdString();
    ExpectSameVideo(target, s_clip, S("audio,video"));
    QStringList expected = { S("/ts/index.m3u8") };
    for (int i = 0; i < 6; ++i) {
        const QString piece = QString::fromStdString(rc::streams::PieceFileName('v', i));
        if (!kept.contains(piece))
            expected << S("/ts/seg%1.ts").arg(i, 3, 10, QLatin1Char('0'));
    }
    EXPECT_EQ(Asked(server, "fast"), expected);
}

// reelcatch-cli killed outright in the middle keeps its pieces; the next run fetches only
// the pieces still missing and lists the stream's qualities on request.
TEST_F(StreamDownloadTest, CliKilledMidwayResumesWithOnlyTheMissingPieces)
{
    MakeHlsFrom(s_clip, S("ts"));
    // The first run gets two pieces and then waits for the kill.
    rc::test::HoldingServer server;
    ServeHolding(server, S("ts"), 2);
    const QString cli = rc::test::BuiltProgramDir() + S("reelcatch-cli");
    const QString url = server.Url(S("/ts/index.m3u8"));
    const QString target = m_out + S("/cli.mp4");
    const QString folder = StreamDownload::WorkFolder(target);
    QProcess first;
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(cli, { S("download"), url, target, S("--connections"), S("1") });
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QDir(folder).entryList({ S("v0*") }, QDir::Files).size() >= 2; }, 60000));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAll().toStdString();
    first.kill(); // SIGKILL: no chance to tidy up
    first.waitForFinished();
    const QStringList kept = QDir(folder).entryList({ S("v0*") }, QDir::Files);
    ASSERT_LT(kept.size(), 6);

    server.ReleaseAll();
    QByteArray output;
    ASSERT_EQ(rc::test::RunProgramServed(
                  cli, { S("download"), url, target, S("--user-agent"), S("fast") }, &output),
        0)
        << output.toStdString();
    ExpectSameVideo(target, s_clip, S("audio,video"));
    QStringList expected = { S("/ts/index.m3u8") };
    for (int i = 0; i < 6; ++i)
        if (!kept.contains(QString::fromStdString(rc::streams::PieceFileName('v', i))))
            expected << S("/ts/seg%1.ts").arg(i, 3, 10, QLatin1Char('0'));
    EXPECT_EQ(Asked(server, "fast"), expected);

    ASSERT_EQ(
        rc::test::RunProgramServed(cli, { S("download"), url, S("--list-formats") }, &output), 0);
    EXPECT_TRUE(output.contains("one quality")) << output.toStdString();
}

// A live playlist (ffmpeg writing it as it goes, old pieces deleted) recorded until Stop:
// a valid file of what was recorded.
TEST_F(StreamDownloadTest, LiveStreamStoppedGivesAFileOfWhatWasRecorded)
{
    const QString folder = m_root + S("/live");
    QProcess writer;
    ASSERT_TRUE(rc::test::StartLiveHls(writer, folder));
    const auto stopWriter = qScopeGuard([&] {
        writer.kill();
        writer.waitForFinished();
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ReadAll(folder + S("/index.m3u8")).count("#EXTINF") >= 2; }, 60000));
    StartNginx();

    StreamDownload dl;
    Events run(dl);
    const QString target = m_out + S("/live.mp4");
    dl.SetToolPath(rc::test::BuiltProgramDir() + S("avformat.dll"));
    dl.Start(m_nginx.HttpUrl(S("/live/index.m3u8")), target, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return dl.SecondsDone() >= 10 || run.end; }, 90000));
    ASSERT_EQ(run.end, 0) << run.error.toStdString();
    EXPECT_TRUE(dl.Live());
    EXPECT_EQ(dl.EstimatedSize(), 0);
    dl.Stop();
    ASSERT_TRUE(run.Wait());
    ASSERT_EQ(run.end, 'c') << run.error.toStdString();
    const double recorded = dl.SecondsDone();
    EXPECT_GE(recorded, 10);
    EXPECT_EQ(rc::test::ProbeStreamKinds(target), S("audio,video"));
    EXPECT_NEAR(rc::test::ProbeDurationSeconds(target), recorded, 1.5);
    EXPECT_FALSE(QFileInfo::exists(StreamDownload::WorkFolder(target)));
}

} // namespace
