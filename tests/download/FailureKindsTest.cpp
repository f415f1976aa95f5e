/*
 * Runs DownloaderIII once per named fault, each produced by a real cause, and checks that the run
 * ends once, with an error that carries the expected failure kind and short row reason. A
 * suite-wide temporary folder holds a 3 MiB MP4, an FLV built to exceed the small disk, and TLS
 * files, and one nginx serves them for every row. Each row's name picks the URL, target and play
 * path in one if-chain. The full-disk and tool-missing rows also swap in a small mounted disk or
 * an empty program folder. The program folder is reset after each test, so a tool-missing row
 * cannot leak into the next one.
 */
#include "download/DownloaderIII.h"

#include "download/DownloadTestSupport.h"
#include "download/SmallTmpfs.h"
#include "jobs/FailureReason.h"
#include "support/ProgramFolder.h"
#include "support/TestCertificates.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// Each way a download fails, produced by the real fault (a real nginx with TLS and RTMP,
// ports nobody listens on, names under ".invalid", a disk that fills up, a missing tool),
// ends with its failure kind and gives the row its reason: the job list acts on the kind,
// never on the words.
namespace {

using rc::RunFailure;

// Shared upper bound, in milliseconds, for waiting on a run's end and on the RTMP process to stop;
// going past it fails the row's assertion.
constexpr int kWaitMs = 60000;

class FailureKindsTest : public ::testing::Test
{
protected:
    // Built once for all rows, and the order matters: the files and TLS files must exist before
    // nginx starts serving that folder. A failed step prints the helper's log or error text.
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_root->isValid());
        // 3 MiB of seeded random bytes, the HTTP body for the untrusted-certificate, full-disk and
        // refused-name rows.
        ASSERT_TRUE(rc::test::WriteFile(s_root->filePath(QStringLiteral("big.mp4")),
            rc::test::RandomBytes(3 * 1024 * 1024, 31)));
        QByteArray log;
        ASSERT_EQ(
            rc::test::MakeFlvLargerThanSmallDisk(s_root->filePath(QStringLiteral("big.flv")), &log),
            0)
            << log.toStdString();
        // The certificate files go in their own subfolder of the served root.
        ASSERT_TRUE(QDir(s_root->path()).mkpath(QStringLiteral("tls")));
        s_certificates = std::make_unique<rc::test::TestCertificates>();
        ASSERT_TRUE(s_certificates->Make(s_root->filePath(QStringLiteral("tls"))))
            << s_certificates->ErrorText().toStdString();
        s_nginx = std::make_unique<rc::test::NginxServer>();
        // Its certificate's authority is never trusted here.
        s_nginx->EnableHttps(s_certificates->CertFile(), s_certificates->KeyFile());
        ASSERT_TRUE(s_nginx->Start(s_root->path(), true, s_root->path()))
            << s_nginx->ErrorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        // nginx is stopped first because it serves from the root folder, which is removed last.
        s_nginx.reset();
        s_certificates.reset();
        s_root.reset();
    }
    // Points tool lookup at the built programs so RTMP and stream runs find their tools; the
    // tool-missing rows replace this for one test, and TearDown clears it.
    void SetUp() override
    {
        ASSERT_TRUE(m_out.isValid());
        rc::SetProgramFolderForTesting(rc::test::BuiltProgramDir());
    }
    void TearDown() override { rc::SetProgramFolderForTesting(QString()); }

    // Base RTMP address with the application vod; the stream name is passed separately as the play
    // path.
    static QString RtmpUrl(quint16 port)
    {
        return QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(port);
    }
    QString Out(const QString &name) const { return m_out.filePath(name); }

    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<rc::test::TestCertificates> s_certificates;
    static std::unique_ptr<rc::test::NginxServer> s_nginx;
    QTemporaryDir m_out;
};
std::unique_ptr<QTemporaryDir> FailureKindsTest::s_root;
std::unique_ptr<rc::test::TestCertificates> FailureKindsTest::s_certificates;
std::unique_ptr<rc::test::NginxServer> FailureKindsTest::s_nginx;

// One row: name selects the setup branch in the test, kind is the RunFailure the error must carry,
// and reason is the text ShortFailureReason must give for it.
struct Fault
{
    const char *name;
    RunFailure kind;
    const char *reason;
};

class DownloadFault : public FailureKindsTest, public ::testing::WithParamInterface<Fault>
{
};

TEST_P(DownloadFault, EndsWithItsKindAndTheRowsReason)
{
    const std::string fault = GetParam().name;
    // Only the two full-disk rows need the mount, so other rows still run where it cannot be made.
    const bool needsDisk = fault.find("full disk") != std::string::npos;
    rc::test::SmallTmpfs disk(QStringLiteral("1m"));
    if (needsDisk && !disk.Mounted())
        GTEST_SKIP() << disk.Reason();
    std::unique_ptr<QTemporaryDir> emptyProgramFolder;

    QString url;
    QString target = Out(QStringLiteral("video.flv"));
    QString playPath;
    // Picked for every row but used only by the refused-port rows, as a loopback port with no
    // listener.
    const quint16 silentPort = rc::test::FreeLoopbackPort();
    if (fault == "http 404") {
        url = s_nginx->HttpUrl(QStringLiteral("/missing.flv"));
    } else if (fault == "http refused port") {
        url = QStringLiteral("http://127.0.0.1:%1/a.flv").arg(silentPort);
    } else if (fault == "http unknown host") {
        url = QStringLiteral("http://no-such-host.invalid/a.flv");
    } else if (fault == "https untrusted certificate") {
        url = s_nginx->HttpsUrl(QStringLiteral("/big.mp4"));
    } else if (fault == "http full disk") {
        url = s_nginx->HttpUrl(QStringLiteral("/big.mp4"));
        target = disk.FilePath(QStringLiteral("video.mp4"));
    } else if (fault == "http refused name") {
        url = s_nginx->HttpUrl(QStringLiteral("/big.mp4"));
        // A folder name no file system takes.
        target = Out(QString(300, QLatin1Char('d')) + QStringLiteral("/video.mp4"));
    } else if (fault == "rtmp stream not found") {
        url = RtmpUrl(s_nginx->RtmpPort());
        playPath = QStringLiteral("missing.flv");
    } else if (fault == "rtmp refused port") {
        url = RtmpUrl(silentPort);
        playPath = QStringLiteral("big.flv");
    } else if (fault == "rtmp unknown host") {
        url = QStringLiteral("rtmp://no-such-host.invalid/vod");
        playPath = QStringLiteral("big.flv");
    } else if (fault == "rtmp full disk") {
        url = RtmpUrl(s_nginx->RtmpPort());
        playPath = QStringLiteral("big.flv");
        target = disk.FilePath(QStringLiteral("stream.flv"));
    } else if (fault == "rtmp tool missing" || fault == "stream tool missing") {
        // Kept alive until the test ends so the folder stays valid while the run looks for its
        // tool; the trailing slash keeps it in the same form as the built-programs folder, to
        // which tool names are appended directly.
        emptyProgramFolder = std::make_unique<QTemporaryDir>();
        rc::SetProgramFolderForTesting(emptyProgramFolder->path() + QLatin1Char('/'));
        url = fault == "rtmp tool missing" ? RtmpUrl(s_nginx->RtmpPort())
                                           : s_nginx->HttpUrl(QStringLiteral("/hls/index.m3u8"));
        playPath = fault == "rtmp tool missing" ? QStringLiteral("big.flv") : QString();
    } else if (fault == "stream 404") {
        url = s_nginx->HttpUrl(QStringLiteral("/missing/index.m3u8"));
    } else if (fault == "stream refused port") {
        url = QStringLiteral("http://127.0.0.1:%1/index.m3u8").arg(silentPort);
    } else if (fault == "stream unknown host") {
        url = QStringLiteral("http://no-such-host.invalid/index.m3u8");
    } else {
        // An unknown name fails the row instead of running with an empty URL.
        FAIL() << "no such fault: " << fault;
    }

    rc::DownloaderIII dl;
    QStringList ends;
    // Every end appends one entry; using dl as context drops these handlers when dl is destroyed.
    QObject::connect(&dl, &rc::DownloaderIII::DownloadComplete, &dl,
        [&] { ends << QStringLiteral("complete"); });
    QObject::connect(&dl, &rc::DownloaderIII::DownloadCancelled, &dl,
        [&] { ends << QStringLiteral("cancelled"); });
    rc::RunResult atTheEvent;
    QObject::connect(&dl, &rc::DownloaderIII::DownloadError, &dl, [&](const rc::RunResult &r) {
        ends << QStringLiteral("error: ") + QString::fromStdString(r.detail);
        // Copied, so the result stays usable after the handler returns.
        atTheEvent = r;
    });
    dl.BeginDownload(url, target, playPath);
    // Exactly one end is allowed, and it must be the error; a complete or cancelled end fails here
    // and prints its text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.isEmpty(); }, kWaitMs));
    ASSERT_EQ(ends.size(), 1);
    ASSERT_TRUE(ends.front().startsWith(QLatin1String("error: "))) << ends.front().toStdString();
    // Valid at the event, for the handler to act on.
    const rc::RunResult &result = atTheEvent;
    EXPECT_TRUE(result.IsFailed());
    // Compared as ints so that a mismatch prints plain numbers.
    EXPECT_EQ(static_cast<int>(result.failure), static_cast<int>(GetParam().kind))
        << ends.front().toStdString();
    EXPECT_EQ(rc::jobs::ShortFailureReason(result), GetParam().reason)
        << ends.front().toStdString();
    // The words stay for the user.
    EXPECT_EQ(QString::fromStdString(result.detail), ends.front().mid(7));
    // A part is kept only with its control file, for a later resume.
    EXPECT_EQ(QFileInfo::exists(target + QStringLiteral(".part")),
        QFileInfo::exists(target + QStringLiteral(".part.state")));
    // Waits for the RTMP run to stop before this row's disk and folders go away, so no process
    // outlives them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dl.m_cRtmpDownload().Running(); }, kWaitMs));
}

// gtest accepts only letters, digits and underscores in parameter names, so each spaced row name
// passes through TestNameOf. HTTP, RTMP and stream rows share kinds: every refused port gives
// ConnectionRefused and every .invalid host gives HostNotFound.
INSTANTIATE_TEST_SUITE_P(RealFaults, DownloadFault,
    ::testing::Values(Fault { "http 404", RunFailure::HttpStatus, "HTTP 404" },
        Fault { "http refused port", RunFailure::ConnectionRefused, "connection refused" },
        Fault { "http unknown host", RunFailure::HostNotFound, "host not found" },
        Fault {
            "https untrusted certificate", RunFailure::TlsUntrusted, "certificate not trusted" },
        Fault { "http full disk", RunFailure::DiskFull, "disk full" },
        Fault { "http refused name", RunFailure::NameRefused, "file name refused" },
        Fault { "rtmp stream not found", RunFailure::StreamNotFound, "stream not found" },
        Fault { "rtmp refused port", RunFailure::ConnectionRefused, "connection refused" },
        Fault { "rtmp unknown host", RunFailure::HostNotFound, "host not found" },
        Fault { "rtmp full disk", RunFailure::DiskFull, "disk full" },
        Fault { "rtmp tool missing", RunFailure::ToolMissing, "tool not found" },
        Fault { "stream tool missing", RunFailure::ToolMissing, "tool not found" },
        Fault { "stream 404", RunFailure::HttpStatus, "HTTP 404" },
        Fault { "stream refused port", RunFailure::ConnectionRefused, "connection refused" },
        Fault { "stream unknown host", RunFailure::HostNotFound, "host not found" }),
    [](const auto &info) { return rc::test::TestNameOf(info.param.name); });

} // namespace
