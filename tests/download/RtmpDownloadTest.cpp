/*
 * Runs DownloaderIII's RTMP path end to end against a local nginx server and checks both the
 * events it emits and the files it leaves. The suite makes one FLV file and starts the server
 * once. It points the program folder at the build so the tool is found there, and each test gets
 * its own output directory. Events records every downloader signal in order. The tests check that
 * exactly one completion, error or cancel arrives and comes last, that the target is replaced only
 * on success, and that no .part file stays behind.
 */
#include "download/DownloaderIII.h"

#include "download/DownloadTestSupport.h"
#include "support/ProgramFolder.h"
#include "support/TestServers.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// The real RTMP tool (rtmp.dll -> rtmpdump) against nginx's RTMP module playing FLV files
// that ffmpeg makes for the test.
namespace {

using rc::test::ReadFile;

class RtmpDownloadTest : public ::testing::Test
{
protected:
    // The FLV is written before the server is started on the same directory, and the tool's folder
    // is set before any test builds a downloader.
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_root->isValid());
        QByteArray log;
        ASSERT_EQ(
            rc::test::MakeFlvWithSound(s_root->filePath(QStringLiteral("short.flv")), 3, &log), 0)
            << log.toStdString();
        s_nginx = std::make_unique<rc::test::NginxServer>();
        ASSERT_TRUE(s_nginx->Start(s_root->path(), true, s_root->path()))
            << s_nginx->ErrorText().toStdString();
        // The expected command line starts with this folder followed by rtmp.dll, so the
        // downloader resolves the tool from it.
        rc::SetProgramFolderForTesting(rc::test::BuiltProgramDir());
    }
    static void TearDownTestSuite()
    {
        // Undoes the program-folder override and stops the server before the directory it serves
        // is deleted.
        rc::SetProgramFolderForTesting(QString());
        s_nginx.reset();
        s_root.reset();
    }
    static QString VodUrl()
    {
        return QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(s_nginx->RtmpPort());
    }
    static bool WaitToolEnd(rc::DownloaderIII &dl)
    {
        // Polls until the tool no longer reports running; it returns false after 60 s, so a hung
        // tool fails the test instead of blocking it.
        return QTest::qWaitFor([&dl] { return !dl.m_cRtmpDownload().Running(); }, 60000);
    }

    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<rc::test::NginxServer> s_nginx;
    QTemporaryDir m_out;
};
std::unique_ptr<QTemporaryDir> RtmpDownloadTest::s_root;
std::unique_ptr<rc::test::NginxServer> RtmpDownloadTest::s_nginx;

struct Events
{
    // Each signal becomes a (kind, value) pair: p progress, c complete, x cancelled, e error, with
    // the error also keeping its detail text. ctx is the context of every connection, so all of
    // them end with this Events.
    explicit Events(rc::DownloaderIII &dl)
    {
        QObject::connect(&dl, &rc::DownloaderIII::DownloadProgress, &ctx, [this](qint64 v) {
            list.push_back({ 'p', v });
        });
        QObject::connect(&dl, &rc::DownloaderIII::DownloadComplete, &ctx, [this](qint64 v) {
            list.push_back({ 'c', v });
        });
        QObject::connect(&dl, &rc::DownloaderIII::DownloadCancelled, &ctx, [this](qint64 v) {
            list.push_back({ 'x', v });
        });
        QObject::connect(
            &dl, &rc::DownloaderIII::DownloadError, &ctx, [this](const rc::RunResult &r) {
                list.push_back({ 'e', 0 });
                error = QString::fromStdString(r.detail);
            });
    }
    // Counts recorded events of one kind, for example 'c' for completions.
    int Count(char kind) const
    {
        int n = 0;
        for (const auto &e : list)
            n += e.first == kind;
        return n;
    }
    QObject ctx;
    std::vector<std::pair<char, qint64>> list;
    QString error;
};

TEST_F(RtmpDownloadTest, SavesTheStreamWithProgressInBytes)
{
    const QString target = m_out.filePath(QStringLiteral("saved short.flv"));
    rc::DownloaderIII dl;
    Events ev(dl);
    dl.BeginDownload(VodUrl(), target, QStringLiteral("short.flv"));
    EXPECT_TRUE(dl.IsRtmp());
    ASSERT_TRUE(WaitToolEnd(dl));
    // Gives events delivered after the tool's process ends a moment to arrive before they are
    // counted.
    QTest::qWait(50);
    const rc::CDOSOutputs &dos = dl.m_cRtmpDownload().objDos();
    EXPECT_EQ(dos.CommandLine(),
        rc::test::BuiltProgramDir() + QStringLiteral("rtmp.dll -r ") + VodUrl()
            + QStringLiteral(" -y short.flv -o ") + target);
    // Outputs() holds the tool's console text and is printed when the completion count is wrong.
    ASSERT_EQ(ev.Count('c'), 1) << dos.Outputs().toStdString();
    EXPECT_EQ(ev.Count('e'), 0) << ev.error.toStdString();

    // Progress figures in bytes (kilobytes * 1024) that grow, then the final empty chunk's
    // 0, then the completion once the tool has ended.
    qint64 largest = 0;
    std::size_t completeAt = 0;
    // Finds the completion and checks that positive progress figures never go down; zeros are
    // skipped because the final empty chunk reports 0.
    for (std::size_t i = 0; i < ev.list.size(); ++i) {
        if (ev.list[i].first == 'c') {
            completeAt = i;
        } else if (ev.list[i].first == 'p' && ev.list[i].second > 0) {
            EXPECT_GE(ev.list[i].second, largest);
            largest = ev.list[i].second;
        }
    }
    const QByteArray source = ReadFile(s_root->filePath(QStringLiteral("short.flv")));
    EXPECT_GT(largest, 0);
    // The completion carries the figure of its own chunk: the final total when the last
    // progress line came in the same read, else 0.
    const qint64 completed = ev.list[completeAt].second;
    if (completed != 0) {
        EXPECT_GE(completed, largest);
        EXPECT_LE(completed, source.size());
    }
    // The larger of the last progress figure and the completion must exceed 90% of the source, for
    // example more than 90000 bytes for a 100000-byte file.
    EXPECT_GT(std::max(largest, completed), source.size() * 9 / 10);
    ASSERT_GE(ev.list.size(), 2u);
    // The completion is the last event, and the 0 from the final empty chunk comes just before it.
    EXPECT_EQ(completeAt + 1, ev.list.size());
    EXPECT_EQ(ev.list[ev.list.size() - 2], (std::pair<char, qint64> { 'p', 0 }));
    // rtmpdump writes a vod FLV back byte for byte (header, metadata and tags).
    EXPECT_TRUE(ReadFile(target) == source);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
}

// rtmpdump opens its output before it connects: a failed or stopped run must not cost
// the file that was there.
TEST_F(RtmpDownloadTest, FailedRunsEndInOneErrorAndKeepTheOldFile)
{
    // 70000 bytes of earlier content that neither failure may change.
    const QByteArray old = rc::test::RandomBytes(70000, 9);
    const struct
    {
        const char *name;
        QString url;
        QString playPath;
    } rows[] = {
        { "missing stream", VodUrl(), QStringLiteral("no-such-stream.flv") },
        { "unreachable server",
            QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(rc::test::FreeLoopbackPort()),
            QStringLiteral("short.flv") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = m_out.filePath(QStringLiteral("kept.flv"));
        ASSERT_TRUE(rc::test::WriteFile(target, old));
        rc::DownloaderIII dl;
        Events ev(dl);
        dl.BeginDownload(row.url, target, row.playPath);
        ASSERT_TRUE(WaitToolEnd(dl));
        QTest::qWait(50);
        // Each failure ends in exactly one error, arriving last with non-empty detail, and no
        // completion.
        EXPECT_EQ(ev.Count('c'), 0);
        ASSERT_EQ(ev.Count('e'), 1);
        EXPECT_EQ(ev.list.back().first, 'e');
        EXPECT_FALSE(ev.error.isEmpty());
        EXPECT_TRUE(ReadFile(target) == old);
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
    }
}

TEST_F(RtmpDownloadTest, CancelStopsTheToolAndKeepsTheOldFile)
{
    const QByteArray old = rc::test::RandomBytes(70000, 4);
    // A live stream never completes: the cancel meets a flowing download however fast the
    // transfer is.
    rc::test::LiveRtmpStream stream(s_nginx->RtmpPort(), QStringLiteral("cancelled"));
    const QString target = m_out.filePath(QStringLiteral("live.flv"));
    ASSERT_TRUE(rc::test::WriteFile(target, old));
    rc::DownloaderIII dl;
    Events ev(dl);
    QObject ctx;
    bool sawPart = false;
    // Cancels on the first positive progress, noting at that moment whether the tool is writing a
    // .part file. Aborted() keeps later progress signals, which may still arrive before the tool
    // stops, from cancelling again.
    QObject::connect(&dl, &rc::DownloaderIII::DownloadProgress, &ctx, [&](qint64 bytes) {
        if (bytes > 0 && !dl.Aborted()) {
            sawPart = QFileInfo::exists(target + QStringLiteral(".part"));
            dl.CancelAllDownload(true);
        }
    });
    dl.BeginDownload(stream.Url(), target, QStringLiteral("cancelled"));
    ASSERT_TRUE(WaitToolEnd(dl)) << stream.State();
    QTest::qWait(50);
    EXPECT_TRUE(sawPart) << "the tool writes beside the target";
    EXPECT_EQ(ev.Count('x'), 1);
    EXPECT_EQ(ev.Count('c'), 0);
    EXPECT_EQ(ev.Count('e'), 0);
    EXPECT_EQ(ev.list.back().first, 'x');
    EXPECT_TRUE(dl.Aborted());
    // After the cancel the tool's process is no longer active, the cancel is the only end event,
    // and the old file keeps its bytes.
    EXPECT_FALSE(dl.m_cRtmpDownload().objDos().Active());
    EXPECT_TRUE(ReadFile(target) == old);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
}

} // namespace
