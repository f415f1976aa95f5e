/*
 * Drives the new-conversion dialog and the job list behind it end to end. Each test fills a
 * frmConvertnew as a user would and presses Convert, then watches the row that lands in the host's
 * JobList as the JobScheduler prepares, runs, stops, deletes or restarts it. The fixture's
 * FakeJobHost supplies the list, the scheduler and the download folder. The scheduler's slot limit
 * decides whether a new row starts at once or waits as pending. ListRecorder listens to the list's
 * row signals and the scheduler's slot signal, so it catches short-lived changes that polling
 * would miss. Real conversions need the built program folder and clips made by ffmpeg.
 */
#include "ui/frmConvertnew.h"

#include "JobTestSupport.h"
#include "controls/CommonDialogControl.h"
#include "convert/AVCCTL.h"
#include "convert/ConvertTestSupport.h"
#include "jobs/ConvertJob.h"
#include "support/ProgramFolder.h"
#include "support/SizeText.h"
#include "support/TestServers.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace rc::jobs {
namespace {

// Format box entries as the tests expect them: kWmv is what a video input selects first, kMp3 what
// an audio input selects, and kHd a profile the dialog may not list, added by StartConversion when
// needed.
const QString kWmv = QStringLiteral("WMV - Windows Media Video (*.wmv)");
const QString kMp3 = QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)");
const QString kHd = QStringLiteral("HD H.264/MPEG-4 AVC Video 1920x1080 (*.mp4)");

// Every status each row showed, in order, and the slot counts the list went through.
class ListRecorder
{
public:
    // Connects before any row exists, so each row's vector starts with the status it had when
    // RowAdded fired, followed by the distinct statuses that came after.
    ListRecorder(JobList &jobs, JobScheduler &scheduler)
    {
        // Looks the row up by its index when the signal fires and keeps its status text only when
        // it differs from the last one kept, so repeated RowChanged signals with the same text
        // collapse into one entry.
        auto note = [this, &jobs](int index) {
            const JobRecord &row = jobs.Rows()[static_cast<std::size_t>(index)];
            std::vector<std::string> &seen = statuses[row.key];
            const std::string status = StatusText(row);
            if (seen.empty() || seen.back() != status)
                seen.push_back(status);
        };
        QObject::connect(&jobs, &JobList::RowAdded, &jobs, note);
        QObject::connect(&jobs, &JobList::RowChanged, &jobs, note);
        // Every change of the scheduler's slot count is kept in order, so a job that takes its
        // slot and later frees it shows as 1 then 0.
        QObject::connect(&scheduler, &JobScheduler::SlotsChanged, &jobs,
            [this](int count) { slotCounts.push_back(count); });
    }
    // Keyed by row key; each vector holds that row's statuses with consecutive repeats dropped.
    std::map<std::string, std::vector<std::string>> statuses;
    std::vector<int> slotCounts;
};

class frmConvertnewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The temporary folder is where MakeFile and MakeClip write every input; if it could not
        // be made, the test stops here.
        ASSERT_TRUE(data.isValid());
        // Conversions run through the built program folder's avformat.dll; without it the test
        // stops here with the hint below.
        ASSERT_TRUE(
            QFileInfo(test::BuiltProgramDir() + QStringLiteral("avformat.dll")).isExecutable())
            << "build avformat_tool first";
        SetProgramFolderForTesting(test::BuiltProgramDir());
    }
    void TearDown() override
    {
        // Clears the fake common-dialog handler so that a lambda capturing a finished test's
        // locals can no longer be called.
        CommonDialogControl::SetHandlerForTesting({});
        // Dialogs still around (a failed test) go before the list they talk to.
        for (QWidget *widget : QApplication::topLevelWidgets())
            delete qobject_cast<frmConvertnew *>(widget);
        // A zero wait lets queued events, including deferred deletions, run before the folder
        // override is cleared and the fixture's members are destroyed.
        QTest::qWait(0);
        SetProgramFolderForTesting(QString());
    }

    frmConvertnew *NewDialog()
    {
        // The dialog's parent is the fake host, and a guarded pointer to it is kept so a test can
        // see when the dialog has deleted itself after a conversion is queued.
        auto *dialog = new frmConvertnew(host);
        dialogs.push_back(dialog);
        return dialog;
    }
    QString MakeFile(const QString &name, qint64 bytes, char fill = 'x')
    {
        // Writes exactly bytes copies of fill, so the Size column checks know the file's size; a
        // failed open is recorded, but the path is still returned.
        const QString path = data.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, fill));
        return path;
    }
    QString MakeClip(const QString &name, int seconds)
    {
        // Makes a real clip of the given length for conversions that must succeed; the path is
        // returned even when making the clip failed, after the failure is recorded.
        const QString path = data.filePath(name);
        EXPECT_TRUE(test::MakeClip(path, seconds))
            << "ffmpeg could not make " << name.toStdString();
        return path;
    }
    // Fills a new dialog as the user would and presses Convert; returns the row's key.
    std::string StartConversion(const QString &input, const QString &format = QString())
    {
        // Setting the input text makes the dialog pick its format list and selection; an explicit
        // format then replaces that choice.
        frmConvertnew *dialog = NewDialog();
        dialog->show();
        dialog->txtInputFile->setText(input);
        if (!format.isEmpty()) {
            // A profile the list does not offer (a slow one, for Stop) is added to the box.
            if (dialog->ComboConvertType->findText(format) < 0)
                dialog->ComboConvertType->addItem(format);
            dialog->ComboConvertType->setCurrentText(format);
        }
        // Key() is empty when Convert refused the input, as ConvertNeedsAnExistingInput checks;
        // otherwise it names the new row.
        dialog->btnConvert->click();
        return dialog->Key();
    }
    // No slot is free (as while other jobs hold every one) until FreeASlot.
    void FillSlots() { host.scheduler.SetMaxJobs(0); }
    // The job that held the slot ends: the scheduler turns to the topmost pending row.
    void FreeASlot()
    {
        // The limit is raised to one before StartNextPending, so the pending row it picks has a
        // slot to take.
        host.scheduler.SetMaxJobs(1);
        host.scheduler.StartNextPending();
    }
    const JobRecord &Row(const std::string &key)
    {
        // A missing row records a failure and returns a default-constructed record kept in a
        // static. Callers still get a valid reference, and later checks fail on its empty fields
        // instead of crashing.
        const JobRecord *row = host.jobs.Find(key);
        EXPECT_NE(row, nullptr) << key;
        static const JobRecord none;
        return row ? *row : none;
    }
    std::string Status(const std::string &key) { return StatusText(Row(key)); }
    // Polls for up to ms milliseconds, one minute by default, and returns false if the text never
    // matched; while the row is absent, each poll also records Row's failure.
    bool WaitStatus(const std::string &key, const std::string &status, int ms = 60000)
    {
        return QTest::qWaitFor([&] { return Status(key) == status; }, ms);
    }
    // Ends on Finished, Failed or Cancelled; a missing row counts as not ended, and unlike
    // WaitStatus it records no failure while polling.
    bool WaitEnded(const std::string &key, int ms = 60000)
    {
        return QTest::qWaitFor(
            [&] {
                const JobRecord *row = host.jobs.Find(key);
                return row
                    && (row->state == JobState::Finished || row->state == JobState::Failed
                        || row->state == JobState::Cancelled);
            },
            ms);
    }
    // Non-null only while the scheduler holds a running job for the key; tests read null as a job
    // that has ended or has not begun, such as a pending row.
    ConvertJob *Job(const std::string &key)
    {
        return qobject_cast<ConvertJob *>(host.scheduler.RunningJob(key));
    }
    // Waits up to ten seconds for every child process of the test to exit, which covers converters
    // still closing after their job has ended.
    bool NoConverterLeft()
    {
        return QTest::qWaitFor([] { return test::ChildProcesses().empty(); }, 10000);
    }

    // Removed with everything in it when the fixture is destroyed.
    QTemporaryDir data;
    // Owns the job list, the scheduler, the download folder and the counters the tests read, such
    // as jobStarts, downloadPageShown and ends.
    test::FakeJobHost host;
    std::vector<QPointer<frmConvertnew>> dialogs;
};

TEST_F(frmConvertnewTest, LoadsEmptyWithTheDownloadFolder)
{
    frmConvertnew *dialog = NewDialog();
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Creat New Convert"));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::Tool)) << "no taskbar entry";
    EXPECT_TRUE(dialog->txtInputFile->isReadOnly());
    EXPECT_TRUE(dialog->txtOutputPath->isReadOnly());
    EXPECT_FALSE(dialog->ComboConvertType->isEditable());
    EXPECT_EQ(dialog->txtOutputPath->text(), host.downloadPath);
    // Before any input, the box already holds the video list, yet nothing is selected.
    EXPECT_EQ(dialog->ComboConvertType->count(), AVCCTL::FormatEntries(false).size());
    EXPECT_EQ(dialog->ComboConvertType->currentText(), QString()) << "empty until an input is set";
    EXPECT_TRUE(dialog->Key().empty());
}

TEST_F(frmConvertnewTest, BrowseButtonsFillTheBoxes)
{
    std::vector<CommonDialogRequest> requests;
    QString answer;
    // Every request is recorded and answered at once with whatever answer holds at that moment; an
    // empty answer stands for a cancelled dialog.
    CommonDialogControl::SetHandlerForTesting(
        [&](const CommonDialogRequest &request, CommonDialogAnswer reply) {
            requests.push_back(request);
            reply(answer);
        });
    frmConvertnew *dialog = NewDialog();
    dialog->show();

    answer = data.filePath(QStringLiteral("picked.MP3"));
    dialog->Command_addfile->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, CommonDialogRequest::Kind::OpenFile);
    EXPECT_EQ(requests[0].filter,
        QStringLiteral("ALL Files (*.flv *.f4v *.iflv *.wmv *.asf *.3gp *.3g2 *.mp4 *.m4v *.rm "
                       "*.rmvb *.mov *.avi *.mpg *.mpeg *.mp3 *.wma *.mp3 *.wav)"));
    EXPECT_EQ(dialog->txtInputFile->text(), answer);
    // The upper-case .MP3 extension still selects the audio list's MP3 entry.
    EXPECT_EQ(dialog->ComboConvertType->currentText(), kMp3);

    answer.clear(); // cancelled: the input stays
    dialog->Command_addfile->click();
    EXPECT_EQ(dialog->txtInputFile->text(), data.filePath(QStringLiteral("picked.MP3")));

    struct Case
    {
        QString chosen;
        QString folder;
    };
    // The chosen folder is trimmed, ? and * become underscores, and a trailing slash is added; for
    // example /media/a?b* becomes /media/a_b_/.
    const Case cases[] = {
        { QStringLiteral("  /media/clips  "), QStringLiteral("/media/clips/") },
        { QStringLiteral("/media/a?b*"), QStringLiteral("/media/a_b_/") },
        { QString(), host.downloadPath }, // none chosen: the download folder
    };
    for (const Case &c : cases) {
        answer = c.chosen;
        dialog->BtnBrowse->click();
        EXPECT_EQ(requests.back().kind, CommonDialogRequest::Kind::BrowseFolder);
        EXPECT_EQ(dialog->txtOutputPath->text(), c.folder) << c.chosen.toStdString();
    }
    // A caller's text is made a folder too.
    dialog->txtOutputPath->setText(QStringLiteral("/media/other"));
    EXPECT_EQ(dialog->txtOutputPath->text(), QStringLiteral("/media/other/"));
}

TEST_F(frmConvertnewTest, InputPicksTheFormatList)
{
    const QStringList audio = AVCCTL::FormatEntries(true);
    struct Case
    {
        const char *input;
        QStringList entries;
        QString selected;
    };
    const Case cases[] = {
        { "/music/LOUD.MP3", audio, kMp3 }, { "/music/talk.wma", audio, kMp3 },
        { "/video/clip.flv", AVCCTL::FormatEntries(false), kWmv }, // a separator comes first
    };
    for (const Case &c : cases) {
        frmConvertnew *dialog = NewDialog();
        dialog->txtInputFile->setText(QLatin1String(c.input));
        QStringList entries;
        for (int i = 0; i < dialog->ComboConvertType->count(); ++i)
            entries << dialog->ComboConvertType->itemText(i);
        EXPECT_EQ(entries, c.entries) << c.input;
        EXPECT_EQ(dialog->ComboConvertType->currentText(), c.selected) << c.input;
        // Only a new dialog brings the video list back.
        dialog->txtInputFile->setText(QStringLiteral("/video/next.flv"));
        EXPECT_EQ(dialog->ComboConvertType->count(), c.entries.size()) << c.input;
        dialog->close();
    }

    frmConvertnew *dialog = NewDialog();
    dialog->txtInputFile->setText(QStringLiteral("/video/clip.flv"));
    const int separator = dialog->ComboConvertType->findText(
        QStringLiteral("-----------------General Audio-------------------"));
    // Greater than one, so the separator is neither entry 0 nor entry 1, and landing on kWmv shows
    // that the dialog moved the selection.
    ASSERT_GT(separator, 1);
    dialog->ComboConvertType->setCurrentIndex(separator);
    EXPECT_EQ(dialog->ComboConvertType->currentText(), kWmv) << "a separator moves to entry 1";
}

TEST_F(frmConvertnewTest, ConvertNeedsAnExistingInput)
{
    const QString gone = MakeFile(QStringLiteral("gone.flv"), 100);
    // Three inputs that name no existing file: empty, blank, and a file removed before each round;
    // removing it again in later rounds changes nothing.
    for (const QString &input : { QString(), QStringLiteral("   "), gone }) {
        QFile::remove(gone);
        frmConvertnew *dialog = NewDialog();
        dialog->show();
        dialog->txtInputFile->setText(input);
        const int pagesBefore = host.downloadPageShown;
        dialog->btnConvert->click();
        QTest::qWait(0);
        // Each refused click shows the download page once and adds no row.
        EXPECT_EQ(host.downloadPageShown, pagesBefore + 1);
        EXPECT_EQ(host.jobs.RowCount(), 0) << input.toStdString();
        ASSERT_FALSE(dialogs.back().isNull());
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
        EXPECT_TRUE(dialog->Key().empty());
    }
    EXPECT_TRUE(QDir(host.downloadPath).entryList(QDir::Files).isEmpty()) << "no output reserved";
}

TEST_F(frmConvertnewTest, NoFreeSlotMakesAPendingRowWithItsReservedOutput)
{
    FillSlots();
    struct Case
    {
        qint64 bytes;
        const char *size;
    };
    // The expected texts fit rounding to the nearest whole MiB: 1536000 bytes is about 1.46 MiB
    // and gives 1.00MB, and 2700000 bytes is about 2.57 MiB and gives 3.00MB.
    const Case cases[] = { { 1536000, "1.00MB" }, { 2700000, "3.00MB" } };
    int n = 0;
    for (const Case &c : cases) {
        const QString input = MakeFile(QStringLiteral("in%1.flv").arg(++n), c.bytes);
        const int startsBefore = host.jobStarts;
        const std::string key = StartConversion(input);
        ASSERT_FALSE(key.empty());
        QPointer<frmConvertnew> dialog = dialogs.back();

        const JobRecord &row = Row(key);
        EXPECT_EQ(StatusText(row), kStatusPending);
        EXPECT_EQ(row.kind, JobKind::Convert);
        EXPECT_EQ(ColumnText(row, Column::ActionType), "Convert");
        EXPECT_EQ(row.size, c.size);
        EXPECT_EQ(row.sizeSave, c.size);
        // The output name is the input's base name with (1) appended and the selected format's
        // extension, here wmv.
        EXPECT_EQ(row.name, QStringLiteral("in%1(1).wmv").arg(n).toStdString());
        EXPECT_EQ(row.path, host.downloadPath.toStdString());
        EXPECT_EQ(row.originalName, input.toStdString());
        EXPECT_EQ(row.convertType, kWmv.toStdString());
        EXPECT_EQ(row.url, kNoValue);
        EXPECT_EQ(ColumnText(row, Column::Speed), kNoValue);
        EXPECT_EQ(host.selectedKey, key);
        // A start is counted even though no slot is free; the row simply waits as pending.
        EXPECT_EQ(host.jobStarts, startsBefore + 1);
        // The reserved output is there, empty, under the row's name.
        const QFileInfo output(host.downloadPath + QString::fromStdString(row.name));
        EXPECT_TRUE(output.exists());
        EXPECT_EQ(output.size(), 0);
        // Nothing runs: no slot, no job, and the dialog is gone.
        EXPECT_EQ(host.scheduler.ProcessCount(), 0);
        EXPECT_EQ(Job(key), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
    }
    EXPECT_EQ(host.jobs.RowCount(), 2);
    EXPECT_NE(host.jobs.Rows()[0].key, host.jobs.Rows()[1].key);
    EXPECT_TRUE(test::ChildProcesses().empty());
}

TEST_F(frmConvertnewTest, ConversionRunsToFinishedAndStartsTheNextPendingRow)
{
    const QString first = MakeClip(QStringLiteral("first.flv"), 2);
    const QString second = MakeClip(QStringLiteral("second.flv"), 1);
    host.scheduler.SetMaxJobs(1); // one job at a time
    ListRecorder recorder(host.jobs, host.scheduler);

    const std::string key1 = StartConversion(first, kMp3);
    QPointer<frmConvertnew> dialog1 = dialogs.back();
    // The first job holds the only slot and is Preparing right after Convert, so the second row
    // has to wait.
    EXPECT_EQ(Status(key1), kStatusPreparing);
    EXPECT_NE(Job(key1), nullptr) << "Stop reaches it before it converts";
    EXPECT_TRUE(dialog1.isNull() || !dialog1->isVisible());
    EXPECT_EQ(host.scheduler.ProcessCount(), 1);

    const std::string key2 = StartConversion(second, kMp3);
    EXPECT_EQ(Status(key2), kStatusPending);

    ASSERT_TRUE(WaitStatus(key1, kStatusFinished)) << Status(key1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog1.isNull(); }, 5000));
    ASSERT_TRUE(WaitStatus(key2, kStatusFinished)) << Status(key2);

    const std::vector<std::string> &seen = recorder.statuses[key1];
    // At least four entries: the row's first status, Preparing, the first progress report and
    // Finished.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[1], kStatusPreparing);
    EXPECT_EQ(seen[2], "Converting (1%)") << "the first report of a conversion";
    EXPECT_EQ(seen.back(), kStatusFinished);
    // The restarted row went through its own run.
    const std::vector<std::string> &seen2 = recorder.statuses[key2];
    EXPECT_EQ(seen2[1], kStatusPending);
    EXPECT_EQ(seen2[2], kStatusPreparing);
    EXPECT_EQ(seen2[3], "Converting (1%)");

    for (const std::string &key : { key1, key2 }) {
        const JobRecord &row = Row(key);
        const QString output = host.downloadPath + QString::fromStdString(row.name);
        EXPECT_EQ(QFileInfo(output).suffix(), QStringLiteral("mp3"));
        const qint64 bytes = QFileInfo(output).size();
        EXPECT_GT(bytes, 0);
        EXPECT_EQ(row.size, MegabytesText(bytes));
        EXPECT_EQ(ColumnText(row, Column::Completed), MegabytesText(bytes));
        EXPECT_EQ(Job(key), nullptr);
    }
    // Each job took its slot once and gave it back once.
    EXPECT_EQ(recorder.slotCounts, (std::vector<int> { 1, 0, 1, 0 }));
    ASSERT_EQ(host.ends.size(), 2u);
    EXPECT_TRUE(host.ends[0].second.IsCompleted());
    EXPECT_TRUE(host.ends[1].second.IsCompleted());
    EXPECT_TRUE(NoConverterLeft());
}

TEST_F(frmConvertnewTest, StopAndDeleteDuringAConversion)
{
    const QString clip = MakeClip(QStringLiteral("long.flv"), 30);
    // Round one stops the row and keeps it; round two deletes its row, so afterwards only the
    // first round's row is left in the list.
    for (const bool deleteRow : { false, true }) {
        // Scaling up to 1080p H.264 takes long enough to be stopped halfway.
        const std::string key = StartConversion(clip, kHd);
        ConvertJob *job = Job(key);
        ASSERT_NE(job, nullptr);
        // Waits until the row has left Preparing and passed its first 1% report, or is gone, so
        // the stop lands in the middle of a conversion.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const JobRecord *row = host.jobs.Find(key);
                return !row || (row->state != JobState::Preparing && row->percent != 1);
            },
            60000));
        ASSERT_EQ(Row(key).state, JobState::Converting) << "ended before it could be stopped";
        EXPECT_TRUE(job->Converting());
        const QString output = host.downloadPath + QString::fromStdString(Row(key).name);

        if (deleteRow) {
            ASSERT_TRUE(host.scheduler.Delete(key));
            EXPECT_EQ(host.jobs.Find(key), nullptr);
        } else {
            ASSERT_TRUE(host.scheduler.Stop(key));
            EXPECT_EQ(Status(key), kStatusCancelled);
            EXPECT_EQ(rc::jobs::ColumnText(Row(key), rc::jobs::Column::Speed), kNoValue);
        }
        EXPECT_EQ(Job(key), nullptr);
        EXPECT_EQ(host.scheduler.ProcessCount(), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !host.scheduler.Busy(key); }, 20000))
            << "the stopped conversion ends";
        EXPECT_TRUE(NoConverterLeft());
        EXPECT_EQ(QFileInfo(output).size(), 0) << "no half-written output";
        if (deleteRow) {
            EXPECT_EQ(host.jobs.RowCount(), 1) << "the stopped row of the first round stays";
        }
    }
}

TEST_F(frmConvertnewTest, StopBeforeTheConversionBeginsPreventsIt)
{
    // A plain byte file is enough because the converter is never reached; the dialog's own default
    // format is used.
    const QString clip = MakeFile(QStringLiteral("never.flv"), 1000);
    const std::string key = StartConversion(clip);
    ASSERT_NE(Job(key), nullptr);
    ASSERT_EQ(Status(key), kStatusPreparing);
    ASSERT_TRUE(host.scheduler.Stop(key));
    EXPECT_EQ(Status(key), kStatusCancelled);
    EXPECT_EQ(host.scheduler.ProcessCount(), 0);
    EXPECT_FALSE(host.scheduler.Busy(key)) << "nothing had begun: the job ends at once";
    // Past the moment the conversion would have begun, nothing has run.
    QTest::qWait(300);
    EXPECT_TRUE(test::ChildProcesses().empty());
    EXPECT_EQ(Status(key), kStatusCancelled);
}

TEST_F(frmConvertnewTest, CorruptInputShowsAnErrorAndTheNextRowStarts)
{
    // Bytes of one repeated value behind a video extension, which the conversion cannot read.
    const QString bad = MakeFile(QStringLiteral("broken.flv"), 4096, '\x5a');
    const QString good = MakeClip(QStringLiteral("good.flv"), 1);
    host.scheduler.SetMaxJobs(1);
    ListRecorder recorder(host.jobs, host.scheduler);

    const std::string badKey = StartConversion(bad, kMp3);
    const std::string goodKey = StartConversion(good, kMp3);
    ASSERT_EQ(Status(goodKey), kStatusPending);

    ASSERT_TRUE(WaitEnded(badKey));
    EXPECT_EQ(Status(badKey), "Error: conversion failed");
    EXPECT_EQ(rc::jobs::ColumnText(Row(badKey), rc::jobs::Column::Speed), kNoValue);
    EXPECT_EQ(Job(badKey), nullptr);
    ASSERT_TRUE(WaitStatus(goodKey, kStatusFinished)) << Status(goodKey);
    EXPECT_EQ(recorder.slotCounts, (std::vector<int> { 1, 0, 1, 0 }))
        << "the failed job released its slot once";
    // A failed row is a stopped one: Start may run it again.
    EXPECT_EQ(DoubleClickFor(Row(badKey)), DoubleClickAction::Start);
    // The failed job leaves its reserved output empty.
    EXPECT_EQ(QFileInfo(host.downloadPath + QString::fromStdString(Row(badKey).name)).size(), 0);
    EXPECT_TRUE(NoConverterLeft());
}

TEST_F(frmConvertnewTest, RestartNeverWritesOverItsInput)
{
    // Rows as a stop or an earlier program state may leave them: a Name that is the
    // input's own, or no name at all, beside the input; and a Name of its own to keep.
    const QString clip = MakeClip(QStringLiteral("clip.flv"), 1);
    // The input's bytes are read first so that each round can check the conversion left them
    // unchanged.
    QFile original(clip);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();
    const std::string folder = data.path().toStdString() + "/";

    struct Case
    {
        std::string name;
        std::string output;
    };
    // The first name equals the input's file name and gets clip(1).mp3. That file exists by the
    // second round, so an empty name gets clip(2).mp3, while a name of its own is kept.
    const Case cases[] = {
        { "clip.flv", "clip(1).mp3" },
        { "", "clip(2).mp3" },
        { "kept(7).mp3", "kept(7).mp3" },
    };
    int n = 0;
    for (const Case &c : cases) {
        JobRecord row;
        row.key = "KeyRestart" + std::to_string(++n);
        row.kind = JobKind::Convert;
        row.state = JobState::Cancelled;
        row.name = c.name;
        row.path = folder;
        row.originalName = clip.toStdString();
        row.convertType = kMp3.toStdString();
        row.size = "0.00MB";
        // Size and SizeSave differ here, so the check below can tell that the restart set Size
        // from SizeSave.
        row.sizeSave = "1.00MB";
        row.url = kNoValue;
        ASSERT_TRUE(host.jobs.Append(row));
        // No window is involved: the appended Cancelled row is started directly through the
        // scheduler.
        ASSERT_TRUE(host.scheduler.Start(row.key));
        ASSERT_NE(Job(row.key), nullptr) << "no window: the scheduler runs the row itself";
        EXPECT_EQ(Row(row.key).name, c.output);
        EXPECT_EQ(Row(row.key).size, "1.00MB") << "Size comes back from SizeSave";
        ASSERT_TRUE(WaitStatus(row.key, kStatusFinished)) << Status(row.key);
        EXPECT_EQ(Row(row.key).name, c.output);
        EXPECT_GT(QFileInfo(QString::fromStdString(folder + c.output)).size(), 0);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        EXPECT_EQ(original.readAll(), before) << "the input is untouched";
        original.close();
    }
    EXPECT_TRUE(NoConverterLeft());
}

TEST_F(frmConvertnewTest, RestartOfARowWhoseInputIsGoneFailsAndTheQueueGoesOn)
{
    const QString gone = MakeFile(QStringLiteral("gone.flv"), 100);
    const QString kept = MakeFile(QStringLiteral("kept.flv"), 100);
    // Both rows are queued as pending while no slot is free, and the first row's input is removed
    // before a slot frees up.
    FillSlots();
    const std::string goneKey = StartConversion(gone);
    const std::string keptKey = StartConversion(kept);
    ASSERT_EQ(Status(goneKey), kStatusPending);
    ASSERT_EQ(Status(keptKey), kStatusPending);
    QFile::remove(gone);

    FreeASlot();
    EXPECT_EQ(Status(goneKey), "Error: input not found");
    EXPECT_EQ(Status(keptKey), kStatusPreparing) << "the next row is not held up";
    ASSERT_NE(Job(keptKey), nullptr);
    // Stopping the kept row ends its job, so the test finishes with no process still running.
    ASSERT_TRUE(host.scheduler.Stop(keptKey));
    EXPECT_EQ(host.scheduler.ProcessCount(), 0);
}

} // namespace
} // namespace rc::jobs
