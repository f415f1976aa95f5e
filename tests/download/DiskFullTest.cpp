/*
 * Runs rc::DownloaderIII inside the test process onto a 1 MiB tmpfs that fills up mid-transfer,
 * and checks that the run ends once with a disk-full error while the target's earlier content
 * survives. The suite setup serves a 3 MiB random file and an FLV larger than the disk through
 * nginx, and points the program folder at the built program's folder until teardown clears it.
 * Ends records each end signal the downloader emits, so each test can demand exactly one. Tests
 * skip when the small tmpfs cannot be mounted.
 */
#include "download/DownloaderIII.h"

#include "download/DownloadTestSupport.h"
#include "download/SmallTmpfs.h"
#include "support/ProgramFolder.h"
#include "support/TestServers.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// Downloads onto a disk that fills up halfway: the failure says so, and the file that was
// there before survives.
namespace {

using rc::test::ReadFile;
using rc::test::WriteFile;

class DiskFullTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_root->isValid());
        ASSERT_TRUE(WriteFile(s_root->filePath(QStringLiteral("big.mp4")),
            rc::test::RandomBytes(3 * 1024 * 1024, 21)));
        // A stream larger than the disk.
        QByteArray log;
        ASSERT_EQ(
            rc::test::MakeFlvLargerThanSmallDisk(s_root->filePath(QStringLiteral("big.flv")), &log),
            0)
            << log.toStdString();
        // 1500 KiB is 1536000 bytes, above the 1048576 bytes of the 1m disk, so the RTMP download
        // must run out of space.
        ASSERT_GT(QFileInfo(s_root->filePath(QStringLiteral("big.flv"))).size(), 1500 * 1024);
        s_nginx = std::make_unique<rc::test::NginxServer>();
        ASSERT_TRUE(s_nginx->Start(s_root->path(), true, s_root->path()))
            << s_nginx->ErrorText().toStdString();
        rc::SetProgramFolderForTesting(rc::test::BuiltProgramDir());
    }
    static void TearDownTestSuite()
    {
        rc::SetProgramFolderForTesting(QString());
        s_nginx.reset();
        s_root.reset();
    }

    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<rc::test::NginxServer> s_nginx;
};
std::unique_ptr<QTemporaryDir> DiskFullTest::s_root;
std::unique_ptr<rc::test::NginxServer> DiskFullTest::s_nginx;

// Records, in arrival order, which end signals a downloader emitted, with the detail text of any
// error.
struct Ends
{
    explicit Ends(rc::DownloaderIII &dl)
    {
        // ctx is the connection context, so the connections end when Ends is destroyed and the
        // lambdas never use a dead this.
        QObject::connect(&dl, &rc::DownloaderIII::DownloadComplete, &ctx,
            [this] { list << QStringLiteral("complete"); });
        QObject::connect(&dl, &rc::DownloaderIII::DownloadCancelled, &ctx,
            [this] { list << QStringLiteral("cancelled"); });
        QObject::connect(
            &dl, &rc::DownloaderIII::DownloadError, &ctx, [this](const rc::RunResult &r) {
                list << QStringLiteral("error: ") + QString::fromStdString(r.detail);
            });
    }
    QObject ctx;
    QStringList list;
};

TEST_F(DiskFullTest, HttpDownloadSaysTheDiskIsFullAndKeepsTheOldFile)
{
    rc::test::SmallTmpfs disk(QStringLiteral("1m"));
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Reason();
    const QByteArray old = rc::test::RandomBytes(200 * 1024, 22);
    // The same failure is checked both for the plain path and for the "/chunked/" path, whose file
    // length is not known in advance.
    for (const QString &path : { QStringLiteral("/big.mp4"), QStringLiteral("/chunked/big.mp4") }) {
        SCOPED_TRACE(path.toStdString());
        const QString target = disk.FilePath(QStringLiteral("video.mp4"));
        ASSERT_TRUE(WriteFile(target, old));
        rc::DownloaderIII dl;
        Ends ends(dl);
        dl.BeginDownload(s_nginx->HttpUrl(path), target);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.list.isEmpty(); }, 30000));
        // The extra 50 ms gives a second end signal the chance to arrive, so the count below can
        // catch it.
        QTest::qWait(50);
        ASSERT_EQ(ends.list.size(), 1) << ends.list.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(ends.list[0].startsWith(QLatin1String("error: No space left on device")))
            << ends.list[0].toStdString();
        EXPECT_EQ(dl.Result().failure, rc::RunFailure::DiskFull);
        EXPECT_TRUE(ReadFile(target) == old);
        // What arrived of a file of known length stays for a later run, never without the
        // control file that says which bytes it holds.
        const bool part = QFileInfo::exists(target + QStringLiteral(".part"));
        EXPECT_EQ(part, QFileInfo::exists(rc::HttpTransfer::StatePath(target)));
        // With no known length there is nothing to resume, so no part file stays.
        if (path.startsWith(QLatin1String("/chunked/"))) {
            EXPECT_FALSE(part);
        }
        // Both iterations use the same target, so any part files left by the first run are removed
        // before the second.
        rc::HttpTransfer::RemovePartFiles(target);
    }
}

TEST_F(DiskFullTest, RtmpDownloadFailsAndKeepsTheOldFile)
{
    rc::test::SmallTmpfs disk(QStringLiteral("1m"));
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Reason();
    const QByteArray old = rc::test::RandomBytes(200 * 1024, 23);
    const QString target = disk.FilePath(QStringLiteral("stream.flv"));
    ASSERT_TRUE(WriteFile(target, old));
    rc::DownloaderIII dl;
    Ends ends(dl);
    dl.BeginDownload(QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(s_nginx->RtmpPort()), target,
        QStringLiteral("big.flv"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.list.isEmpty(); }, 60000));
    // Waiting until the RTMP tool has stopped ensures the part-file check below sees its final
    // state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dl.m_cRtmpDownload().Running(); }, 20000));
    QTest::qWait(50);
    ASSERT_EQ(ends.list.size(), 1) << ends.list.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ends.list[0].startsWith(QLatin1String("error: "))) << ends.list[0].toStdString();
    // The tool only says that it could not write; the full disk is the reason.
    EXPECT_EQ(dl.Result().failure, rc::RunFailure::DiskFull) << ends.list[0].toStdString();
    EXPECT_TRUE(ReadFile(target) == old);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
}

} // namespace
