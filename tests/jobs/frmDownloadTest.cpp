/*
 * Drives the download window end to end: each test opens an offer through Offer, reads or edits
 * the name, format and folder the window proposes, hands the job over with Download, then follows
 * the job's row through the scheduler. One temporary folder of generated media (two FLV clips of 3
 * and 60 seconds and 16 MiB of random bytes) and one local HTTP/RTMP server serving it are set up
 * once for the whole suite. The program folder is pointed at the built one so the real tools run.
 * Expectations come from the row's status text, the recorded status and slot-count sequences, and
 * the files left in the download folder. Several tests allow the scheduler one job to watch
 * pending rows start in turn, and parameterized suites cover conversion, stopping a conversion and
 * each failure reason.
 */
#include "ui/frmDownload.h"

#include "convert/AVCCTL.h"
#include "download/DownloadTestSupport.h"
#include "download/DownloaderIII.h"
#include "jobs/DownloadWindowFixture.h"
#include "support/FileNaming.h"
#include "support/HoldingServer.h"
#include "support/ProgramFolder.h"
#include "support/SizeText.h"
#include "support/TestServers.h"
#include "ui/DownloadWindowFactory.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The download window and the jobs it hands to the scheduler, with real transfers from a
// local nginx (HTTP and its RTMP module), the real RTMP tool and the real converter of the
// built program folder, and a stand-in for the main window that holds a real job list.
namespace {

using rc::jobs::DownloadWindowFactory;
using rc::jobs::frmDownload;
using rc::jobs::JobRecord;
using rc::jobs::JobState;

// Upper bound for every qWaitFor poll here, one minute: a wait that runs out returns false, so the
// assertion around it fails instead of the test hanging.
constexpr int kWaitMs = 60000;

// The static members hold the media folder and the server, shared by every test of this suite and
// of the parameterized suites derived from it; host, Folder, statuses, slotCounts and context come
// from DownloadWindowFixture.
class DownloadWindowTest : public rc::test::DownloadWindowFixture
{
protected:
    DownloadWindowTest()
        : DownloadWindowFixture({ "flv", "mp4", "mp3", "wma", "bin" })
    {
    }

    // Runs once before the suite's first test; an ASSERT failing here returns only from this
    // function.
    static void SetUpTestSuite()
    {
        s_media = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_media->isValid());
        // The 60-second long.flv gives a second download and a conversion enough running time to
        // be observed waiting or to be stopped part way; clip.flv finishes quickly.
        for (const auto &[name, seconds] :
            { std::pair { "clip.flv", 3 }, std::pair { "long.flv", 60 } }) {
            QByteArray log;
            // MakeFlvWithSound is expected to return 0; its log is printed only when it does not.
            ASSERT_EQ(
                rc::test::MakeFlvWithSound(s_media->filePath(QLatin1String(name)), seconds, &log),
                0)
                << log.toStdString();
        }
        // With kStep in the progress test this file is released in steps of 8388 bytes, about a
        // twentieth of a percent of it.
        ASSERT_TRUE(rc::test::WriteFile(
            s_media->filePath(QStringLiteral("big.bin")), rc::test::RandomBytes(16 << 20)));
        s_nginx = std::make_unique<rc::test::NginxServer>();
        // The server serves the media folder; on a failed start its error text becomes the failure
        // message.
        ASSERT_TRUE(s_nginx->Start(s_media->path(), true, s_media->path()))
            << s_nginx->ErrorText().toStdString();
        // The windows run rtmp.dll and avformat.dll from the program folder.
        rc::SetProgramFolderForTesting(rc::test::BuiltProgramDir());
    }
    static void TearDownTestSuite()
    {
        // The server is stopped before the folder it serves is removed.
        rc::SetProgramFolderForTesting(QString());
        s_nginx.reset();
        s_media.reset();
    }

    static QString Url(const QString &path) { return s_nginx->HttpUrl(path); }
    // Points at the "vod" application on the server's RTMP port on loopback; the stream itself is
    // named by the offer's play path, not by this address.
    static QString RtmpUrl()
    {
        return QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(s_nginx->RtmpPort());
    }
    // The bytes a finished download is compared against.
    static QByteArray Media(const char *name)
    {
        return rc::test::ReadFile(s_media->filePath(QLatin1String(name)));
    }

    // Builds a JobOffer from the address, the size caption and an optional play path, and opens
    // it; the default caption "File Size:1.00MB" is what later shows as the row's size "1.00MB".
    frmDownload *Offer(const QString &url, const std::string &sizeText = "File Size:1.00MB",
        const std::string &playPath = {})
    {
        rc::detect::JobOffer offer;
        offer.url = url.toStdString();
        offer.fileSizeText = sizeText;
        offer.playPath = playPath;
        return OpenOffer(offer);
    }
    // Compares the whole status text, so "Finished! " must be matched with its trailing space.
    bool WaitStatus(const std::string &key, const std::string &status)
    {
        return QTest::qWaitFor([&] { return Status(key) == status; }, kWaitMs);
    }
    // Hidden files are included and names are sorted, so leftover .part or .part.state files show
    // up and list comparisons are exact; "0_clip(1).flv" sorts before "0_clip.flv" because '('
    // comes before '.'.
    QStringList FilesInFolder() const
    {
        return QDir(Folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    static std::unique_ptr<QTemporaryDir> s_media;
    static std::unique_ptr<rc::test::NginxServer> s_nginx;
};
// Null between suites; created in SetUpTestSuite and reset in TearDownTestSuite.
std::unique_ptr<QTemporaryDir> DownloadWindowTest::s_media;
std::unique_ptr<rc::test::NginxServer> DownloadWindowTest::s_nginx;

TEST_F(DownloadWindowTest, AnOfferProposesNameExtensionAndFormatsFromItsAddress)
{
    // namePattern must match the whole proposed save name: "site_" or "_" comes from the host, and
    // the rows expect a long file part kept to its last six characters (videoplayback gives
    // "ayback") and an address without a file name to get six digits.
    struct Row
    {
        const char *url;
        QString namePattern;
        const char *extension;
        QStringList formatsAfterEntry0; // empty: the video list
    };
    // Only the mp3 address expects the audio list after entry 0; every other row expects
    // FormatEntries(false).
    const QStringList audio = rc::AVCCTL::FormatEntries(true);
    const Row rows[] = {
        { "http://www.site.com/v/videoplayback.flv", QStringLiteral("site_ayback"), "flv", {} },
        { "http://www.site.com/get?id=1", QStringLiteral("site_\\d{6}"), "flv", {} },
        { "http://www.site.com/music/song.mp3", QStringLiteral("site_song"), "mp3", audio },
        { "http://localhost/clip.mp4", QStringLiteral("_clip"), "mp4", {} },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        // The odd size "12.34MB" checks that the caption is shown verbatim in FileSizeCaption.
        frmDownload *window = Offer(QString::fromLatin1(row.url), "File Size:12.34MB");
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Creat New Download"));
        // anchoredPattern keeps a name with extra text before or after from passing.
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(row.namePattern))
                        .match(window->SaveNameText())
                        .hasMatch())
            << window->SaveNameText().toStdString();
        EXPECT_EQ(window->SaveNameTag(), QLatin1String(row.extension));
        const QString entry = QStringLiteral("Original Format(No Conversion)(*.%1)")
                                  .arg(QLatin1String(row.extension));
        EXPECT_EQ(window->FormatText(), entry);
        QStringList list;
        for (int i = 0; i < window->FormatList()->count(); ++i)
            list << window->FormatList()->itemText(i);
        // Entry 0 is always the original format of the address's extension, for example "Original
        // Format(No Conversion)(*.mp3)", followed by the list for its kind.
        const QStringList expected = QStringList { entry }
            + (row.formatsAfterEntry0.isEmpty() ? rc::AVCCTL::FormatEntries(false)
                                                : row.formatsAfterEntry0);
        EXPECT_EQ(list, expected);
        EXPECT_EQ(window->FolderText(), host.downloadPath);
        EXPECT_TRUE(window->DiskSpaceCaption().startsWith(QStringLiteral("Disk Space:")));
        EXPECT_TRUE(window->DiskSpaceCaption().endsWith(QStringLiteral("GB")));
        EXPECT_EQ(window->FileSizeCaption(), QStringLiteral("File Size:12.34MB"));
        EXPECT_TRUE(window->DownloadNow());
        // Each window is answered inside the loop, so the next row opens with no offer pending.
        window->CancelOffer();
    }
}

TEST_F(DownloadWindowTest, CancelAnswersTheOfferAndTheCloseBoxDoesNot)
{
    QPointer<frmDownload> cancelled = Offer(Url(QStringLiteral("/clip.flv")));
    const std::int64_t cancelledHandle = cancelled->Handle();
    // Escape is expected to act as Cancel, which releases the offer's handle.
    QTest::keyClick(cancelled, Qt::Key_Escape);
    QPointer<frmDownload> closed = Offer(Url(QStringLiteral("/clip.flv")));
    closed->close();
    // A QPointer turns null once its widget is deleted, so this waits until both windows are gone,
    // however late the deletion comes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !cancelled && !closed; }, kWaitMs));
    // Only the Escape window's handle is released; the closed window leaves its offer unanswered,
    // and neither adds a row.
    EXPECT_EQ(host.releasedOffers, std::vector<std::int64_t> { cancelledHandle });
    EXPECT_EQ(host.jobs.RowCount(), 0);
}

TEST_F(DownloadWindowTest, FolderHistoryClearAndBrowse)
{
    frmDownload *window = Offer(Url(QStringLiteral("/clip.flv")));
    QTemporaryDir other;
    // The chooser answers at once through the callback, so Browse opens no dialog.
    window->SetFolderChooser(
        [&](QWidget *, const QString &, auto answer) { answer(other.path()); });
    window->Browse();
    window->Browse();
    // The chosen folder is shown with a trailing slash.
    const QString chosen = other.path() + QLatin1Char('/');
    EXPECT_EQ(window->FolderText(), chosen);
    // No duplicate check: the same folder twice.
    EXPECT_EQ(host.folderHistory,
        (QStringList { chosen, chosen, host.downloadPath, QStringLiteral("Clear") }));

    // An answer of only spaces is expected to put the folder back to host.downloadPath, not to
    // keep the folder chosen twice before.
    window->SetFolderChooser(
        [](QWidget *, const QString &, auto answer) { answer(QStringLiteral("  ")); });
    window->Browse();
    EXPECT_EQ(window->FolderText(), host.downloadPath);

    // Picking the "Clear" entry resets the history to the program folder's Download/ and the Clear
    // entry, two items in all; the change is awaited because it need not happen within this call.
    window->SetFolderText(QStringLiteral("Clear"));
    const QString fresh = rc::ProgramFolder() + QStringLiteral("Download/");
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->FolderText() == fresh; }, kWaitMs));
    EXPECT_EQ(host.folderHistory, (QStringList { fresh, QStringLiteral("Clear") }));
    EXPECT_EQ(window->FolderList()->count(), 2);
    window->CancelOffer();
}

TEST_F(DownloadWindowTest, ASeparatorChosenAsFormatFallsBackToTheFirstEntry)
{
    frmDownload *window = Offer(Url(QStringLiteral("/clip.flv")));
    // MatchContains finds the separator entry, which is never entry 0, as the next check requires.
    const int separator = window->FormatList()->findText(QStringLiteral("----"), Qt::MatchContains);
    ASSERT_GT(separator, 0);
    window->FormatList()->setCurrentIndex(separator);
    // Selecting the separator is expected to switch back to entry 0 after the selection is
    // handled, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->FormatText() == window->FormatList()->itemText(0); }, kWaitMs));
    EXPECT_EQ(window->FormatText(), QStringLiteral("Original Format(No Conversion)(*.flv)"));
    window->CancelOffer();
}

TEST_F(DownloadWindowTest, DownloadFinishesUnderAFreeNameWhenTheFileExists)
{
    // The site label of 127.0.0.1:port is "0".
    ASSERT_TRUE(rc::test::WriteFile(Folder() + QStringLiteral("0_clip.flv"), "older"));
    // Saving the handle first lets the test check it against releasedOffers after the window is
    // gone.
    QPointer<frmDownload> window = Offer(Url(QStringLiteral("/clip.flv")));
    const std::int64_t handle = window->Handle();
    // An empty key means the hand-over produced no row.
    const std::string key = Download(window);
    ASSERT_FALSE(key.empty());
    // The hand-over releases the offer once and shows the download page once.
    EXPECT_EQ(host.releasedOffers, std::vector<std::int64_t> { handle });
    EXPECT_EQ(host.downloadPageShown, 1);
    // With "0_clip.flv" already present the job takes "(1)" before the extension, and both names
    // record it.
    EXPECT_EQ(Row(key).name, "0_clip(1).flv");
    EXPECT_EQ(Row(key).originalName, "0_clip(1).flv");
    EXPECT_EQ(Row(key).size, "1.00MB");
    EXPECT_EQ(Row(key).sizeSave, "1.00MB");
    EXPECT_EQ(Row(key).url, Url(QStringLiteral("/clip.flv")).toStdString());
    EXPECT_EQ(Row(key).convertType, "Original Format(No Conversion)(*.flv)");
    // The row reads "Connectting..." right after the hand-over, before any byte arrives, and one
    // slot is taken.
    EXPECT_EQ(Status(key), "Connectting...");
    rc::jobs::DownloadJob *job = Job(key);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(host.scheduler.ProcessCount(), 1);
    // The window has handed the job over: closing it changes nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, kWaitMs));
    // Start on the running row does not run a second transfer into the same file.
    EXPECT_FALSE(host.scheduler.Start(key));
    EXPECT_EQ(Job(key), job);
    EXPECT_EQ(host.scheduler.ProcessCount(), 1);

    // Finishing frees the slot, drops the job object and reports one completed end for this key.
    ASSERT_TRUE(WaitStatus(key, "Finished! "));
    EXPECT_EQ(rc::test::ReadFile(Folder() + QStringLiteral("0_clip(1).flv")), Media("clip.flv"));
    // The file that was there before keeps its own bytes.
    EXPECT_EQ(rc::test::ReadFile(Folder() + QStringLiteral("0_clip.flv")), "older");
    // Completed is the downloaded size in the same megabyte text as the row's size; Speed reads "
    // - " once the row is not running.
    EXPECT_EQ(rc::jobs::ColumnText(Row(key), rc::jobs::Column::Completed),
        rc::MegabytesText(Media("clip.flv").size()));
    EXPECT_EQ(rc::jobs::ColumnText(Row(key), rc::jobs::Column::Speed), " - ");
    EXPECT_EQ(host.scheduler.ProcessCount(), 0);
    EXPECT_EQ(Job(key), nullptr);
    ASSERT_EQ(host.ends.size(), 1u);
    EXPECT_EQ(host.ends[0].first, key);
    EXPECT_TRUE(host.ends[0].second.IsCompleted());
}

// A name longer than a file system takes (a page's title, a pasted text) is cut at a
// character so that the file and the files beside it while it downloads
// ("<name>.part.state") fit; a second download of it is numbered within the same bound.
TEST_F(DownloadWindowTest, ALongNameIsCutSoThatTheFileAndItsCompanionsFit)
{
    // 150 two-byte characters are 300 bytes in UTF-8, more than a 255-byte file name.
    QString longName;
    for (int i = 0; i < 150; ++i)
        longName += QStringLiteral("\u00e9"); // two bytes each: 300 bytes
    std::vector<std::string> names;
    // The second round finds the first round's file present, so its name is numbered.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        frmDownload *window = Offer(Url(QStringLiteral("/clip.flv")));
        window->SetSaveNameText(longName);
        const std::string key = Download(window);
        ASSERT_TRUE(WaitStatus(key, "Finished! ")) << Status(key);
        const std::string name = Row(key).name;
        names.push_back(name);
        // The ".part.state" suffix is 11 bytes, so the saved name may be at most 244 bytes.
        EXPECT_LE(name.size() + std::string(".part.state").size(), 255u) << name.size();
        // 255 - 11 - 5 = 239: the cut may fall at most 5 bytes short of the 244-byte ceiling.
        EXPECT_GE(name.size(), 255u - 11 - 5) << "cut no further than needed";
        EXPECT_TRUE(QString::fromStdString(name).endsWith(QStringLiteral(".flv")));
        // Decoding and re-encoding gives the same bytes only if no two-byte character was split,
        // since a stray byte would be replaced.
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromStdString(name)).toUtf8().toStdString(), name)
            << "no half character";
        EXPECT_EQ(rc::test::ReadFile(Folder() + QString::fromStdString(name)), Media("clip.flv"));
    }
    EXPECT_NE(names[0], names[1]);
    // The numbered name keeps its "(1)" and extension inside the same bound.
    EXPECT_TRUE(QString::fromStdString(names[1]).endsWith(QStringLiteral("(1).flv"))) << names[1];
}

TEST_F(DownloadWindowTest, DownloadImmediatelyClearAddsAStoppedRowAndTransfersNothing)
{
    QPointer<frmDownload> window = Offer(Url(QStringLiteral("/clip.flv")));
    // With the box cleared the row is added already "Cancelled!", with no job, no slot and no
    // file, not even a .part.
    window->SetDownloadNow(false);
    const std::string key = Download(window);
    EXPECT_EQ(Status(key), "Cancelled!");
    EXPECT_EQ(host.scheduler.ProcessCount(), 0);
    EXPECT_EQ(Job(key), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, kWaitMs));
    EXPECT_TRUE(FilesInFolder().isEmpty()) << FilesInFolder().join(QLatin1Char(' ')).toStdString();
    // The choice is remembered for the next offer.
    EXPECT_FALSE(host.settings.Get(rc::setting::DownloadImmediately));
    frmDownload *next = Offer(Url(QStringLiteral("/clip.flv")));
    EXPECT_FALSE(next->DownloadNow());
    next->CancelOffer();

    // Start brings the row back and downloads it.
    EXPECT_TRUE(host.scheduler.Start(key));
    ASSERT_TRUE(WaitStatus(key, "Finished! "));
    EXPECT_EQ(rc::test::ReadFile(Folder() + QStringLiteral("0_clip.flv")), Media("clip.flv"));
}

TEST_F(DownloadWindowTest, OnePercentLeavesConnectingAndTwoPercentShows)
{
    // One connection: every percent comes by on its way, none is skipped by four at once.
    rc::HttpTransfer::SetDefaultConnections(1);
    // Puts the connection count back to 4 on every exit from the test, including an early return
    // by a failed ASSERT.
    struct ConnectionsBack
    {
        ~ConnectionsBack() { rc::HttpTransfer::SetDefaultConnections(4); }
    } connectionsBack;
    // The body goes out a twentieth of a percent at a time, each once the part file has
    // the last: every percent comes by on its way, and the download runs until stopped.
    rc::test::HoldingServer server;
    server.Serve(QStringLiteral("/big.bin"), Media("big.bin"));
    const QString part = Folder() + QStringLiteral("0_big.bin.part");
    // The part file's size, which ReleaseAsTaken watches before it sends the next step.
    const auto taken = [&part] { return QFileInfo(part).size(); };
    // 16777216 / 2000 = 8388 bytes per step after integer division.
    constexpr qint64 kStep = (16 << 20) / 2000;
    frmDownload *window = Offer(server.Url(QStringLiteral("/big.bin")), "File Size:16.00MB");
    struct Seen
    {
        int percent;
        std::string status;
    };
    std::vector<Seen> seen;
    std::string key;
    key = Download(window);
    rc::jobs::DownloadJob *job = Job(key);
    ASSERT_NE(job, nullptr);
    // Connected after the job's own handler, so it sees the row as the handler left it.
    QObject::connect(
        &job->Downloader(), &rc::DownloaderIII::DownloadProgress, &context, [&](qint64 bytes) {
            // Notifications before the file size is known are skipped; at 167772 bytes of 16777216
            // the rounded percent is 1.
            const qint64 size = job->Downloader().FileSize();
            if (size > 0)
                seen.push_back(
                    { int(std::lround(100.0 * double(bytes) / double(size))), Status(key) });
        });
    // Steps go out until a notification of at least 3 percent has been seen, or the wait runs out.
    ASSERT_TRUE(server.ReleaseAsTaken(
        kStep, taken, [&] { return !seen.empty() && seen.back().percent >= 3; }, kWaitMs));
    bool sawOnePercent = false;
    // Every notification at 0 or 1 percent must still find "Connectting...": the status changes
    // only once 2 percent is reached.
    for (const Seen &s : seen) {
        SCOPED_TRACE(s.percent);
        if (s.percent <= 1) {
            sawOnePercent = sawOnePercent || s.percent == 1;
            EXPECT_EQ(s.status, "Connectting...");
        }
    }
    EXPECT_TRUE(sawOnePercent);
    // The first status change after "Connectting..." is expected to be "Downloading (2%)".
    ASSERT_GE(statuses[key].size(), 2u);
    EXPECT_EQ(statuses[key][0], "Connectting...");
    EXPECT_EQ(statuses[key][1], "Downloading (2%)");
    EXPECT_TRUE(rc::jobs::IsRunning(Row(key)));
    // A running row shows its speed in KB/S.
    EXPECT_NE(
        rc::jobs::ColumnText(Row(key), rc::jobs::Column::Speed).find("KB/S"), std::string::npos);

    // Stop of a running download: cancelled, one slot back, the part kept for a Resume.
    Stop(key);
    EXPECT_EQ(Status(key), "Cancelled!");
    EXPECT_EQ(host.scheduler.ProcessCount(), 0);
    // One slot taken and one given back, in that order.
    EXPECT_EQ(slotCounts, (std::vector<int> { 1, 0 }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !host.scheduler.Busy(key); }, kWaitMs));
    EXPECT_TRUE(QFileInfo::exists(Folder() + QStringLiteral("0_big.bin.part")));
    EXPECT_TRUE(QFileInfo::exists(Folder() + QStringLiteral("0_big.bin.part.state")));
    // A missing file also has size 0, so this accepts the final name being absent or empty, never
    // filled.
    EXPECT_EQ(QFileInfo(Folder() + QStringLiteral("0_big.bin")).size(), 0);
    // The control file's done-byte count is where a Resume must begin.
    const auto atStop = rc::ReadStateFile(
        QFile::encodeName(Folder() + QStringLiteral("0_big.bin.part.state")).toStdString());
    ASSERT_TRUE(atStop.has_value());
    const qint64 stoppedAt = atStop->DoneBytes();
    ASSERT_GT(stoppedAt, 0);

    // Resume: the row's Completed counts on from where it stopped, never from 0.
    ASSERT_TRUE(host.scheduler.Start(key));
    rc::jobs::DownloadJob *resumed = Job(key);
    ASSERT_NE(resumed, nullptr);
    std::vector<qint64> amounts;
    QObject::connect(&resumed->Downloader(), &rc::DownloaderIII::DownloadProgress, &context,
        [&](qint64 bytes) { amounts.push_back(bytes); });
    // Read before more bytes are released, so any change comes from the resumed transfer.
    const std::string completedAtStop = rc::jobs::ColumnText(Row(key), rc::jobs::Column::Completed);
    ASSERT_TRUE(server.ReleaseAsTaken(
        kStep, taken,
        [&] {
            return !amounts.empty()
                && rc::jobs::ColumnText(Row(key), rc::jobs::Column::Completed) != completedAtStop;
        },
        kWaitMs));
    // The resumed transfer reports its first amount no lower than the stop point and asks for
    // exactly the bytes recorded at the stop.
    EXPECT_GE(amounts.front(), stoppedAt);
    EXPECT_EQ(resumed->Downloader().Http().ResumedBytes(), stoppedAt);
    // "12.34MB": the row's amount only grows.
    EXPECT_GT(std::stod(rc::jobs::ColumnText(Row(key), rc::jobs::Column::Completed)),
        std::stod(completedAtStop));
    // Stops the held transfer before the server leaves scope.
    Stop(key);
}

// Stop and Delete reach a job from its start: before any progress the transfer is
// cancelled, and the row never turns "Finished! " behind the user's back.
TEST_F(DownloadWindowTest, StopOrDeleteBeforeTheFirstProgressCancelsTheTransfer)
{
    // The same steps run once with Stop and once with Delete.
    for (const bool del : { false, true }) {
        SCOPED_TRACE(del ? "Delete" : "Stop");
        // Cleared so this round's status count does not include the previous round's.
        statuses.clear();
        // Held whole: nothing can end the transfer but the test.
        rc::test::HoldingServer server;
        server.Serve(QStringLiteral("/big.bin"), Media("big.bin"));
        QPointer<frmDownload> window
            = Offer(server.Url(QStringLiteral("/big.bin")), "File Size:16.00MB");
        const std::string key = Download(window);
        // The server holds the body, so no progress can have arrived yet.
        ASSERT_EQ(Status(key), "Connectting...");
        if (del)
            EXPECT_TRUE(host.scheduler.Delete(key));
        else
            EXPECT_TRUE(Stop(key));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, kWaitMs));
        EXPECT_EQ(host.scheduler.ProcessCount(), 0);
        EXPECT_EQ(host.scheduler.RunningCount(), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !host.scheduler.Busy(key); }, kWaitMs));
        QTest::qWait(300); // time enough for progress that must not come
        // After Delete the row is gone, which Status reports as "<no row>".
        EXPECT_EQ(del ? "<no row>" : "Cancelled!", Status(key));
        // Delete leaves the first status alone; Stop adds "Cancelled!" as the second.
        EXPECT_EQ(statuses[key].size(), del ? 1u : 2u);
        // Bytes may have arrived on the transfer thread before any progress reached the
        // row: a .part file then stays for a Resume, never without its control file.
        EXPECT_EQ(QFileInfo::exists(Folder() + QStringLiteral("0_big.bin.part")),
            QFileInfo::exists(Folder() + QStringLiteral("0_big.bin.part.state")));
    }
}

TEST_F(DownloadWindowTest, WithOneJobAllowedASecondDownloadWaitsAndStartsByItself)
{
    // With one job allowed, the second download must wait for the first to end.
    host.scheduler.SetMaxJobs(1);
    const std::string first = Download(Offer(Url(QStringLiteral("/clip.flv"))));
    QPointer<frmDownload> secondWindow = Offer(Url(QStringLiteral("/long.flv")));
    const std::string second = Download(secondWindow);
    EXPECT_EQ(Status(first), "Connectting...");
    // A pending row has no job object yet.
    EXPECT_EQ(Status(second), "Pending...");
    EXPECT_EQ(Job(second), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !secondWindow; }, kWaitMs));

    ASSERT_TRUE(WaitStatus(second, "Finished! "));
    EXPECT_EQ(statuses[first].back(), "Finished! ");
    // The waiting row starts by itself after the first ends, going from "Pending..." to
    // "Connectting...".
    EXPECT_EQ(statuses[second].front(), "Pending...");
    EXPECT_EQ(statuses[second][1], "Connectting...");
    EXPECT_EQ(rc::test::ReadFile(Folder() + QStringLiteral("0_long.flv")), Media("long.flv"));
    // One take and give-back for each download, never two slots at once.
    EXPECT_EQ(slotCounts, (std::vector<int> { 1, 0, 1, 0 }));
}

TEST_F(DownloadWindowTest, PendingRowsStartTopmostFirst)
{
    host.scheduler.SetMaxJobs(1);
    std::vector<std::string> keys;
    for (int i = 0; i < 4; ++i)
        keys.push_back(Download(Offer(Url(QStringLiteral("/clip.flv")))));
    std::vector<std::string> started;
    // Connected after all four hand-overs, when the first row is already connecting, so only the
    // three pending rows are recorded as they start.
    QObject::connect(&host.jobs, &rc::jobs::JobList::RowChanged, &context, [&](int index) {
        const JobRecord &row = host.jobs.Rows()[static_cast<std::size_t>(index)];
        if (row.state == JobState::Connecting)
            started.push_back(row.key);
    });
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_EQ(Status(keys[i]), "Pending...");
    ASSERT_TRUE(WaitStatus(keys.back(), "Finished! "));
    // The pending rows start in the order they were added, topmost first.
    EXPECT_EQ(started, (std::vector<std::string>(keys.begin() + 1, keys.end())));
    // Each saved under its own free name, though the pending ones had not written theirs
    // when the next name was chosen.
    EXPECT_EQ(FilesInFolder(),
        (QStringList { QStringLiteral("0_clip(1).flv"), QStringLiteral("0_clip(2).flv"),
            QStringLiteral("0_clip(3).flv"), QStringLiteral("0_clip.flv") }));
}

// The parameter is the DeleteOriginal setting.
class ConvertAfterDownloadTest : public DownloadWindowTest,
                                 public ::testing::WithParamInterface<bool>
{
};

TEST_P(ConvertAfterDownloadTest, AnFlvBecomesTheChosenFormat)
{
    const bool deleteOriginal = GetParam();
    host.settings.Set(rc::setting::DeleteOriginal, deleteOriginal);
    frmDownload *window = Offer(Url(QStringLiteral("/clip.flv")));
    window->SetFormatText(QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"));
    std::vector<std::string> names;
    // Records each change of the row's name, once per distinct name.
    QObject::connect(&host.jobs, &rc::jobs::JobList::RowChanged, &context, [&](int index) {
        const JobRecord &row = host.jobs.Rows()[static_cast<std::size_t>(index)];
        if (names.empty() || names.back() != row.name)
            names.push_back(row.name);
    });
    const std::string key = Download(window);
    ASSERT_TRUE(WaitStatus(key, "Finished! "));
    // The row's name moves from the downloaded file to the converted one, numbered "(1)", while
    // originalName keeps the downloaded name.
    EXPECT_EQ(names, (std::vector<std::string> { "0_clip.flv", "0_clip(1).mp3" }));
    bool sawConverting = false;
    for (const std::string &status : statuses[key])
        sawConverting = sawConverting || status.rfind("Converting (", 0) == 0;
    EXPECT_TRUE(sawConverting);
    EXPECT_EQ(Row(key).originalName, "0_clip.flv");
    const qint64 outputSize = QFileInfo(Folder() + QStringLiteral("0_clip(1).mp3")).size();
    EXPECT_GT(outputSize, 0);
    // After conversion both Size and Completed give the output file's size.
    EXPECT_EQ(Row(key).size, rc::MegabytesText(outputSize));
    EXPECT_EQ(
        rc::jobs::ColumnText(Row(key), rc::jobs::Column::Completed), rc::MegabytesText(outputSize));
    // With DeleteOriginal set, only the converted file is left.
    EXPECT_EQ(FilesInFolder(),
        deleteOriginal
            ? QStringList { QStringLiteral("0_clip(1).mp3") }
            : (QStringList { QStringLiteral("0_clip(1).mp3"), QStringLiteral("0_clip.flv") }));
    EXPECT_EQ(host.scheduler.ProcessCount(), 0);
    // The conversion runs in the download's slot: one take and one give-back in all.
    EXPECT_EQ(slotCounts, (std::vector<int> { 1, 0 }));
}
INSTANTIATE_TEST_SUITE_P(DeleteOriginal, ConvertAfterDownloadTest, ::testing::Bool());

TEST_F(DownloadWindowTest, AFailedConversionShowsItsErrorAndStartsTheNextRow)
{
    // A program folder without the converter.
    QTemporaryDir emptyProgramFolder;
    // The trailing slash matches the form of program folder set in the suite setup.
    rc::SetProgramFolderForTesting(emptyProgramFolder.path() + QLatin1Char('/'));
    host.scheduler.SetMaxJobs(1);
    QPointer<frmDownload> window = Offer(Url(QStringLiteral("/clip.flv")));
    window->SetFormatText(QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"));
    const std::string key = Download(window);
    const std::string next = Download(Offer(Url(QStringLiteral("/long.flv"))));
    ASSERT_EQ(Status(next), "Pending...");
    // Both waits run before the program folder is restored, so a failed ASSERT below cannot leave
    // it pointing at the empty temporary folder for later tests.
    const bool failed = WaitStatus(key, "Error: converter not found");
    // The next row keeps the original format and needs no converter.
    const bool nextFinished = WaitStatus(next, "Finished! ");
    rc::SetProgramFolderForTesting(rc::test::BuiltProgramDir());
    ASSERT_TRUE(failed) << Status(key);
    EXPECT_TRUE(nextFinished);
    EXPECT_EQ(rc::jobs::ColumnText(Row(key), rc::jobs::Column::Speed), " - ");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, kWaitMs));
    EXPECT_FALSE(host.scheduler.Busy(key));
    // The failed job gives its slot back once, and the next row takes and gives back its own.
    EXPECT_EQ(slotCounts, (std::vector<int> { 1, 0, 1, 0 }));
    // The download itself is kept.
    EXPECT_EQ(rc::test::ReadFile(Folder() + QStringLiteral("0_clip.flv")), Media("clip.flv"));
}

// Stop while converting, or in the wait before the conversion: the row reads "Cancelled!",
// one slot comes back, the next pending row starts, and the stopped job goes away.
class StopConversionTest : public DownloadWindowTest, public ::testing::WithParamInterface<JobState>
{
};

TEST_P(StopConversionTest, StopsTheJobAndStartsTheNext)
{
    // The state at which the stop is sent, waiting for or during the conversion.
    const JobState stopAt = GetParam();
    host.scheduler.SetMaxJobs(1);
    QPointer<frmDownload> window = Offer(Url(QStringLiteral("/long.flv")));
    // The 60-second file converted to AVI gives the conversion time to be stopped.
    window->SetFormatText(QStringLiteral("AVI - DivX Video (*.avi)"));
    const std::string key = Download(window);
    const std::string next = Download(Offer(Url(QStringLiteral("/clip.flv"))));
    ASSERT_EQ(Status(next), "Pending...");
    bool stopQueued = false;
    QObject::connect(&host.jobs, &rc::jobs::JobList::RowChanged, &context, [&](int index) {
        const JobRecord &row = host.jobs.Rows()[static_cast<std::size_t>(index)];
        // stopQueued keeps later notifications of the same state from sending more stops.
        if (row.key == key && row.state == stopAt && !stopQueued) {
            stopQueued = true;
            // As the user's click would come: after the notification has been handled.
            QTimer::singleShot(0, &context, [this, key] { Stop(key); });
        }
    });
    ASSERT_TRUE(WaitStatus(next, "Finished! "));
    EXPECT_TRUE(stopQueued);
    EXPECT_EQ(Status(key), "Cancelled!");
    EXPECT_EQ(rc::jobs::ColumnText(Row(key), rc::jobs::Column::Speed), " - ");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !host.scheduler.Busy(key); }, kWaitMs));
    // The stopped job gives its slot back once and the pending row takes the next.
    EXPECT_EQ(slotCounts, (std::vector<int> { 1, 0, 1, 0 }));
    if (stopAt == JobState::WaitingToConvert) {
        // The conversion never started: no output name was reserved.
        EXPECT_FALSE(QFileInfo::exists(Folder() + QStringLiteral("0_long(1).avi")));
    }
    EXPECT_EQ(Status(key), "Cancelled!"); // the converter's late end changes nothing
}
INSTANTIATE_TEST_SUITE_P(When, StopConversionTest,
    ::testing::Values(JobState::WaitingToConvert, JobState::Converting), [](const auto &info) {
        // Names the two instances "Converting" and "Waiting".
        return std::string(info.param == JobState::Converting ? "Converting" : "Waiting");
    });

TEST_F(DownloadWindowTest, RtmpProgressIsUnknownOnEveryNotification)
{
    // Unknown size and a play path of "clip.flv" for the RTMP address.
    frmDownload *window = Offer(RtmpUrl(), "File Size:unknown", "clip.flv");
    const std::string key = Download(window);
    EXPECT_NE(Job(key), nullptr); // Stop reaches it from the start
    EXPECT_EQ(Row(key).size, "unknown");
    EXPECT_EQ(Row(key).playPath, "clip.flv");
    ASSERT_TRUE(WaitStatus(key, "Finished! "));
    // Expects at least "Connectting...", "Downloading (unknown)" and "Finished! ".
    ASSERT_GE(statuses[key].size(), 3u);
    EXPECT_EQ(statuses[key][1], "Downloading (unknown)");
    // The address names no file: the time of day names it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^0_\\d{6}\\.flv$"))
                    .match(QString::fromStdString(Row(key).name))
                    .hasMatch())
        << Row(key).name;
    // The saved stream is not empty.
    EXPECT_GT(QFileInfo(Folder() + QString::fromStdString(Row(key).name)).size(), 0);
}

// Each failure shows its reason in the row, gives its slot back once and lets the next
// pending row run.
struct FailureCase
{
    // Selects the setup in ShowsTheErrorAndStartsTheNextRow and names the test instance.
    const char *name;
    // The text after "Error: " that the row must show.
    const char *reason;
};

class DownloadFailureTest : public DownloadWindowTest,
                            public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(DownloadFailureTest, ShowsTheErrorAndStartsTheNextRow)
{
    const std::string which = GetParam().name;
    host.scheduler.SetMaxJobs(1);
    // Retries at once, and a second without a byte is a stall.
    const rc::test::QuickRetries quick(1000);
    // Both servers are built in every instance, though only one case uses each.
    rc::test::DroppingServer dropping(1 << 20, 4096);
    rc::test::FaultyServer stalling(rc::test::RandomBytes(1 << 20), 0, true);
    // A QPointer so the test can wait for the window's deletion.
    QPointer<frmDownload> window;
    if (which == "missing file")
        window = Offer(Url(QStringLiteral("/missing.flv")));
    else if (which == "dropped connection")
        window = Offer(dropping.Url());
    else if (which == "stalled server")
        window = Offer(stalling.Url());
    else if (which == "missing stream")
        window = Offer(RtmpUrl(), "File Size:unknown", "missing.flv");
    else {
        window = Offer(Url(QStringLiteral("/clip.flv")));
        // A folder name no file system takes (a file's own name is bounded to fit).
        window->SetFolderText(Folder() + QString(300, QLatin1Char('d')) + QLatin1Char('/'));
    }
    const std::string error = std::string("Error: ") + GetParam().reason;
    const std::string key = Download(window);
    // A name the file system refuses fails at once, never stuck at "Connectting...".
    if (which == "refused name") {
        EXPECT_EQ(Status(key), error);
    }
    // Offered after the failing job, so with one job allowed it waits unless that job has already
    // failed.
    const std::string next = Download(Offer(Url(QStringLiteral("/clip.flv"))));
    if (which != "refused name") {
        ASSERT_EQ(Status(next), "Pending...");
    }

    // The wait tolerates the retries before the error appears.
    ASSERT_TRUE(WaitStatus(key, error)) << Status(key);
    EXPECT_EQ(rc::jobs::ColumnText(Row(key), rc::jobs::Column::Speed), " - ");
    ASSERT_TRUE(WaitStatus(next, "Finished! "));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, kWaitMs));
    EXPECT_FALSE(host.scheduler.Busy(key));
    // Each case, the refused name too, takes and gives back its slot once before the next row
    // runs.
    EXPECT_EQ(slotCounts, (std::vector<int> { 1, 0, 1, 0 }));
    EXPECT_EQ(Status(key), error);
    // Not running: Start (double click too) brings it back.
    EXPECT_EQ(rc::jobs::DoubleClickFor(Row(key)), rc::jobs::DoubleClickAction::Start);
}
// TestNameOf turns each case's name into the instance name.
INSTANTIATE_TEST_SUITE_P(Errors, DownloadFailureTest,
    ::testing::Values(FailureCase { "missing file", "HTTP 404" },
        FailureCase { "dropped connection", "connection lost" },
        FailureCase { "stalled server", "timed out" },
        FailureCase { "missing stream", "stream not found" },
        FailureCase { "refused name", "file name refused" }),
    [](const auto &info) { return rc::test::TestNameOf(info.param.name); });

} // namespace
