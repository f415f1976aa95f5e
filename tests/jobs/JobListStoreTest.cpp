/*
 * Exercises JobListStore, which turns a JobList's rows into versioned JSON and back, keeps that
 * file up to date, and restores it at start-up. The first tests call the static Encode, Decode and
 * RestoredRow directly. The fixture imitates a new run by building a fresh JobList and store over
 * the same path and calling Restore. Later tests cover saves made by the store's own timer
 * (SavePending) and at its destruction, whole-file replacement with private modes, a full disk,
 * unreadable files moved aside as jobs.bad with one notifier message, rows dropped for naming
 * files outside their folder, and the default path built from the environment.
 */
#include "jobs/JobListStore.h"
#include "jobs/JobList.h"

#include "download/SmallTmpfs.h"
#include "support/RecordingNotifier.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace rc::jobs {
namespace {

using test::RecordingNotifier;

// One entry per JobState. The restore test asserts that its table has the same count, so a new
// state must be added both here and there.
constexpr JobState kAllStates[] = { JobState::New, JobState::Pending, JobState::Cancelled,
    JobState::Connecting, JobState::Preparing, JobState::Downloading, JobState::WaitingToConvert,
    JobState::Converting, JobState::Finished, JobState::Failed };

// A file that cannot be opened reads as an empty array, so comparisons cannot tell a missing file
// from an empty one.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The number of rows the file at path holds; -1 when it is no list.
int SavedRows(const QString &path)
{
    // Decode yields an empty optional for text that is not a readable list, which this helper
    // reports as -1.
    const auto rows = JobListStore::Decode(ReadAll(path));
    return rows ? static_cast<int>(rows->size()) : -1;
}

// Truncate ensures that a shorter text leaves no tail of the old bytes. The result is true only
// when every byte was written.
bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A row whose every field holds a value of its own (n tells rows apart), with texts a
// careless writer would mangle: quotes, backslashes, a line break, non-ASCII.
JobRecord FullRow(int n, JobState state, JobKind kind)
{
    // Each field is derived from n, so rows differ from one another and a mix-up between rows
    // shows as a field mismatch.
    const std::string i = std::to_string(n);
    JobRecord row;
    row.key = "Key10351" + i;
    row.kind = kind;
    row.state = state;
    row.percent = n + 5;
    // The fields are seconds, pieces missed and seconds missed, in the order ExpectSameSavedFields
    // reads them. For n = 4 they are 64.5, 1 and 6.0.
    row.recorded = Recorded { 60.5 + n, std::size_t(n % 3), 1.5 * n };
    // The detail carries a line break, so the encoder must escape it.
    row.failure = RunResult::Failed(RunFailure::HttpStatus, "HTTP 40" + i + "\nretried", 400 + n);
    // Alternating on n lets the booleans and failedWork both come back as true and as false across
    // the 20 rows.
    row.failedWork = n % 2 == 0 ? FailedWork::Download : FailedWork::Conversion;
    row.heldState = JobState::Downloading;
    row.name = "clip \"" + i + "\" \xc3\xa9t\xc3\xa9.mp4";
    row.size = i + ".25MB";
    row.doneBytes = 1000 * n + 10;
    row.speed = 100 * n + 12;
    row.path = "/home/u/Vid\\eos/" + i + "/";
    row.url = "http://127.0.0.1:8080/v/" + i + ".mp4?a=1&b=\"2\"";
    row.originalName = "orig " + i + ".mp4";
    row.convertType = "MP3 - MPEG Layer-3 Audio (*.mp3) " + i;
    row.sizeSave = i + ".50MB";
    row.playPath = "mp4:stream" + i;
    row.stream = n % 2 == 0;
    row.reservedByProgram = n % 3 != 0;
    row.reservedIdentity = "2049:" + i + ":1700000000123456789";
    // These headers are filled only so the text test can prove that none of them reach the file.
    row.requestHeaders
        = { "http://referer-" + i + ".test/watch", "agent-" + i, "session=cookie-value-" + i };
    return row;
}

// Every saved field, side by side, so a failure names the field.
void ExpectSameSavedFields(const JobRecord &a, const JobRecord &b)
{
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.kind, b.kind) << a.key;
    EXPECT_EQ(a.state, b.state) << a.key;
    EXPECT_EQ(a.percent, b.percent) << a.key;
    // A recorded value lost on one side fails here. Its parts are compared only when both sides
    // have one.
    EXPECT_EQ(a.recorded.has_value(), b.recorded.has_value()) << a.key;
    if (a.recorded && b.recorded) {
        EXPECT_EQ(a.recorded->seconds, b.recorded->seconds) << a.key;
        EXPECT_EQ(a.recorded->piecesMissed, b.recorded->piecesMissed) << a.key;
        EXPECT_EQ(a.recorded->secondsMissed, b.recorded->secondsMissed) << a.key;
    }
    EXPECT_EQ(a.failure.outcome, b.failure.outcome) << a.key;
    EXPECT_EQ(a.failure.failure, b.failure.failure) << a.key;
    EXPECT_EQ(a.failure.httpStatus, b.failure.httpStatus) << a.key;
    EXPECT_EQ(a.failure.detail, b.failure.detail) << a.key;
    EXPECT_EQ(a.failedWork, b.failedWork) << a.key;
    EXPECT_EQ(a.heldState, b.heldState) << a.key;
    EXPECT_EQ(a.name, b.name) << a.key;
    EXPECT_EQ(a.size, b.size) << a.key;
    EXPECT_EQ(a.doneBytes, b.doneBytes) << a.key;
    EXPECT_EQ(a.speed, b.speed) << a.key;
    EXPECT_EQ(a.path, b.path) << a.key;
    EXPECT_EQ(a.url, b.url) << a.key;
    EXPECT_EQ(a.originalName, b.originalName) << a.key;
    EXPECT_EQ(a.convertType, b.convertType) << a.key;
    EXPECT_EQ(a.sizeSave, b.sizeSave) << a.key;
    EXPECT_EQ(a.playPath, b.playPath) << a.key;
    EXPECT_EQ(a.stream, b.stream) << a.key;
    EXPECT_EQ(a.reservedByProgram, b.reservedByProgram) << a.key;
    EXPECT_EQ(a.reservedIdentity, b.reservedIdentity) << a.key;
}

// 2 kinds × 10 states gives 20 rows with n from 0 to 19, so every key is distinct.
std::vector<JobRecord> EveryStateAndKind()
{
    std::vector<JobRecord> rows;
    int n = 0;
    for (JobKind kind : { JobKind::Download, JobKind::Convert })
        for (JobState state : kAllStates)
            rows.push_back(FullRow(n++, state, kind));
    return rows;
}

TEST(JobListStoreText, EveryFieldOfEveryStateAndKindComesBackButNoHeader)
{
    const std::vector<JobRecord> rows = EveryStateAndKind();
    // Everything comes back in the same order, except the request headers.
    const QByteArray text = JobListStore::Encode(rows);
    const auto back = JobListStore::Decode(text);
    ASSERT_TRUE(back.has_value()) << text.toStdString();
    ASSERT_EQ(back->size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ExpectSameSavedFields((*back)[i], rows[i]);
        // Headers are never saved, so every decoded row has empty ones, whatever the original
        // held.
        EXPECT_TRUE((*back)[i].requestHeaders.Empty());
    }
    // The page's headers are not in the file in any form.
    for (const JobRecord &row : rows) {
        // Both the header values and the words naming them are searched for, so a renamed field
        // would still be caught.
        for (const std::string &secret :
            { row.requestHeaders.cookie, row.requestHeaders.referer, row.requestHeaders.userAgent })
            EXPECT_FALSE(text.contains(QByteArray::fromStdString(secret))) << secret;
    }
    for (const char *word : { "cookie", "referer", "agent" })
        EXPECT_FALSE(text.toLower().contains(word)) << word;
}

// The downloaded file's name is kept under two spellings of its key: lists of earlier
// versions hold only "orignalName", and earlier versions read only that one.
TEST(JobListStoreText, TheOriginalNameIsReadUnderEitherKeyAndWrittenUnderBoth)
{
    struct Case
    {
        const char *fields; // besides key, kind and state
        bool readable;
        const char *originalName; // when readable; nullptr: the row is left out
    };
    // The cases are: the old key only, the new key only, and both keys (the new one wins, giving
    // "a.mp4"). With neither key the name is empty. A path that escapes the folder drops just that
    // row, while a wrong type makes the whole text unreadable.
    const Case cases[] = {
        { R"("name":"clip.mp4","orignalName":"clip.mp4","path":"/s/")", true, "clip.mp4" },
        { R"("name":"clip.mp4","originalName":"clip.mp4","path":"/s/")", true, "clip.mp4" },
        { R"("name":"a.mp4","originalName":"a.mp4","orignalName":"b.mp4","path":"/s/")", true,
            "a.mp4" },
        { R"("name":"clip.mp4","path":"/s/")", true, "" },
        // The name under the new key goes through the same checks as under the old one.
        { R"("name":"clip.mp4","originalName":"../../home/u/.bashrc","path":"/s/")", true,
            nullptr },
        { R"("name":"clip.mp4","originalName":7,"path":"/s/")", false, nullptr },
        { R"("name":"clip.mp4","orignalName":["clip.mp4"],"path":"/s/")", false, nullptr },
    };
    for (const Case &c : cases) {
        // A one-row version 1 list wrapped around the case's fields.
        const QByteArray text
            = QByteArray(R"({"version":1,"rows":[{"key":"K1","kind":"download","state":"failed",)")
            + c.fields + "}]}";
        int dropped = 0;
        // The dropped counter reports rows left out of a list that is otherwise readable.
        const auto rows = JobListStore::Decode(text, &dropped);
        ASSERT_EQ(rows.has_value(), c.readable) << c.fields;
        if (!c.readable)
            continue;
        // A nullptr name means the text decodes but this row is left out and counted once.
        if (!c.originalName) {
            EXPECT_TRUE(rows->empty()) << c.fields;
            EXPECT_EQ(dropped, 1) << c.fields;
            continue;
        }
        ASSERT_EQ(rows->size(), 1u) << c.fields;
        EXPECT_EQ((*rows)[0].originalName, c.originalName) << c.fields;
    }

    // The raw JSON is inspected rather than decoded, to see that both spellings were written.
    JobRecord row = FullRow(1, JobState::Finished, JobKind::Download);
    row.originalName = "kept name.mp4";
    const QJsonObject saved = QJsonDocument::fromJson(JobListStore::Encode({ row }))
                                  .object()
                                  .value(QStringLiteral("rows"))
                                  .toArray()
                                  .at(0)
                                  .toObject();
    EXPECT_EQ(
        saved.value(QStringLiteral("originalName")).toString(), QStringLiteral("kept name.mp4"));
    EXPECT_EQ(
        saved.value(QStringLiteral("orignalName")).toString(), QStringLiteral("kept name.mp4"));
}

// A list written before rows held numbers has the texts the list showed in their place: it
// reads back to the same screen, and a list written now still holds those texts as texts,
// for a build that reads only them.
TEST(JobListStoreText, AListOfShownTextsReadsBackToTheSameScreenAndIsWrittenWithThem)
{
    // A row as an earlier build wrote it: progress, failure, completed and speed hold the texts
    // the list displayed, not numbers.
    const auto oldRow = [](const char *key, const char *state, const char *progress,
                            const char *failure, const char *completed, const char *speed) {
        return QByteArray("{\"key\":\"") + key + "\",\"kind\":\"download\",\"state\":\"" + state
            + "\",\"progress\":\"" + progress + "\",\"failure\":\"" + failure
            + "\",\"heldStatus\":\"\",\"name\":\"clip.mp4\",\"size\":\"2.00MB\","
              "\"completed\":\""
            + completed + "\",\"speed\":\"" + speed
            + "\",\"path\":\"/home/u/Videos/\",\"url\":\"http://127.0.0.1/clip.mp4\","
              "\"orignalName\":\"clip.mp4\",\"convertType\":\"\",\"sizeSave\":\"2.00MB\","
              "\"playPath\":\"\",\"reservedIdentity\":\"\",\"stream\":false,"
              "\"reservedByProgram\":false}";
    };
    // Five rows: finished, an HTTP failure, a conversion whose input was missing, an incomplete
    // stream, and a cancelled row at 45%.
    const QByteArray text = "{\"version\":1,\"rows\":["
        + oldRow("K1", "finished", "", "", "1.46MB", " - ") + ","
        + oldRow("K2", "failed", "", "HTTP 404", "0.18MB", " - ") + ","
        + oldRow("K3", "failed", "", "input not found", "", " - ") + ","
        + oldRow("K4", "failed", "", "stream incomplete (3 of 9 pieces)", "0.00MB", " - ") + ","
        + oldRow("K5", "cancelled", "45%", "", "0.90MB", "120KB/S") + "]}";
    const auto rows = JobListStore::Decode(text);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 5u);
    const struct
    {
        const char *status, *completed, *speed;
    } shown[] = {
        { "Finished! ", "1.46MB", " - " },
        { "Error: HTTP 404", "0.18MB", " - " },
        { "Error: input not found", "", " - " },
        { "Error: stream incomplete (3 of 9 pieces)", "0.00MB", " - " },
        { "Cancelled!", "0.90MB", "120KB/S" },
    };
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const JobRecord &row = (*rows)[i];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(StatusText(row), shown[i].status);
        EXPECT_EQ(ColumnText(row, Column::Completed), shown[i].completed);
        EXPECT_EQ(ColumnText(row, Column::Speed), shown[i].speed);
    }
    // The shown texts are parsed back into structured values. "HTTP 404" gives HttpStatus with
    // status 404, and "input not found" gives InputMissing for a conversion.
    EXPECT_EQ((*rows)[1].failure.failure, RunFailure::HttpStatus);
    EXPECT_EQ((*rows)[1].failure.httpStatus, 404);
    EXPECT_EQ((*rows)[2].failure.failure, RunFailure::InputMissing);
    EXPECT_EQ((*rows)[2].failedWork, FailedWork::Conversion);
    // "45%" becomes the number 45.
    EXPECT_EQ((*rows)[4].percent, 45);

    // Written again: each text the earlier build reads is there, a text where it wants one.
    const QJsonArray written = QJsonDocument::fromJson(JobListStore::Encode(*rows))
                                   .object()
                                   .value(QStringLiteral("rows"))
                                   .toArray();
    ASSERT_EQ(written.size(), 5);
    EXPECT_EQ(written[1].toObject().value(QStringLiteral("failure")).toString(),
        QStringLiteral("HTTP 404"));
    EXPECT_EQ(
        written[4].toObject().value(QStringLiteral("progress")).toString(), QStringLiteral("45%"));
    // Each legacy field must stay a JSON string, even when it is empty, for a build that reads
    // only texts.
    for (const QJsonValue &row : written) {
        for (const char *field : { "progress", "failure", "heldStatus", "completed", "speed" })
            EXPECT_TRUE(row.toObject().value(QLatin1String(field)).isString()) << field;
    }
    EXPECT_EQ(written[0].toObject().value(QStringLiteral("completed")).toString(),
        QStringLiteral("1.46MB"));
    EXPECT_EQ(
        written[4].toObject().value(QStringLiteral("speed")).toString(), QStringLiteral("120KB/S"));
}

// How each state comes back at start-up.
TEST(JobListStoreText, RunningAndWaitingRowsComeBackStoppedOthersAsTheyWere)
{
    struct Case
    {
        JobState saved;
        JobState restored;
    };
    const Case cases[] = {
        { JobState::New, JobState::Cancelled },
        { JobState::Pending, JobState::Cancelled },
        { JobState::Cancelled, JobState::Cancelled },
        { JobState::Connecting, JobState::Cancelled },
        { JobState::Preparing, JobState::Cancelled },
        { JobState::Downloading, JobState::Cancelled },
        { JobState::WaitingToConvert, JobState::Cancelled },
        { JobState::Converting, JobState::Cancelled },
        { JobState::Finished, JobState::Finished },
        { JobState::Failed, JobState::Failed },
    };
    // Keeps the table in step with kAllStates, so no state goes untested.
    ASSERT_EQ(std::size(cases), std::size(kAllStates));
    for (const Case &c : cases) {
        const JobRecord saved = FullRow(1, c.saved, JobKind::Download);
        const JobRecord back = JobListStore::RestoredRow(saved);
        EXPECT_EQ(back.state, c.restored) << StatusText(saved);
        // Finished and failed rows come back untouched in every saved field.
        if (c.restored == c.saved) {
            ExpectSameSavedFields(back, saved);
            continue;
        }
        // Every other state reads "Cancelled!" and shows no speed.
        EXPECT_EQ(StatusText(back), kStatusCancelled) << StatusText(saved);
        EXPECT_EQ(ColumnText(back, Column::Speed), kNoValue);
        // Start finds the same file, folder, address and choice as before.
        JobRecord expected = saved;
        expected.state = back.state;
        expected.speed = back.speed;
        expected.percent = back.percent;
        expected.recorded = back.recorded;
        expected.heldState = back.heldState;
        ExpectSameSavedFields(back, expected);
    }
}

// A store over a list, in a folder of the test's own.
class JobListStoreTest : public ::testing::Test
{
protected:
    // The path sits two folders deep, so the store has to create them. The mode test later checks
    // the innermost one.
    QString ListPath() const { return dir.filePath(QStringLiteral("data/reelcatch/jobs.json")); }
    QString BadPath() const { return dir.filePath(QStringLiteral("data/reelcatch/jobs.bad")); }
    // A new run: a fresh list, its store restored from the file.
    void Start()
    {
        // The store holds a reference to the JobList, so it must be destroyed before the list it
        // refers to is replaced on the next line.
        store.reset();
        jobs = std::make_unique<JobList>();
        // The notifier is a fixture member declared before the store, so it outlives every store
        // that reports to it.
        store = std::make_unique<JobListStore>(*jobs, ListPath(), &notifier);
        store->Restore();
    }
    // Polls for up to 10 seconds while the store's timer runs. It returns false if a save is still
    // pending after that.
    bool WaitUntilSaved()
    {
        return QTest::qWaitFor([this] { return !store->SavePending(); }, 10000);
    }

    // Members are destroyed in reverse order. The store goes first and can still write into the
    // temporary folder and report to the notifier.
    QTemporaryDir dir;
    RecordingNotifier notifier;
    std::unique_ptr<JobList> jobs;
    std::unique_ptr<JobListStore> store;
};

TEST_F(JobListStoreTest, ChangesAreSavedSoonAndComeBackInOrderAfterARestart)
{
    Start();
    EXPECT_EQ(jobs->RowCount(), 0);
    // Restoring from no file writes nothing.
    EXPECT_FALSE(QFile::exists(ListPath())) << "nothing to keep yet";
    const std::vector<JobRecord> rows = EveryStateAndKind();
    for (const JobRecord &row : rows)
        ASSERT_TRUE(jobs->Append(row));
    // One changed row and one removed row show that updates and removals reach the file too, not
    // only appends.
    jobs->Update(rows[3].key, [](JobRecord &r) { r.doneBytes = 7777; });
    jobs->Remove(rows[5].key);
    // Written by the store's own timer, not by the test.
    ASSERT_TRUE(QTest::qWaitFor([this] { return QFile::exists(ListPath()); }, 10000));
    // Existence alone could catch the first save before these later changes. Waiting until nothing
    // is pending ensures the last one has landed.
    ASSERT_TRUE(WaitUntilSaved());

    // kill -9 here: the next run reads what the timer wrote.
    JobListStore *abandoned = store.release();
    Start();
    // 20 rows minus the removed one leaves 19, in their original order.
    ASSERT_EQ(jobs->RowCount(), static_cast<int>(rows.size()) - 1);
    std::size_t at = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == 5)
            continue;
        // Running and waiting rows come back as RestoredRow makes them, so the expected values
        // pass through it as well.
        JobRecord expected = JobListStore::RestoredRow(rows[i]);
        if (i == 3)
            expected.doneBytes = 7777;
        ExpectSameSavedFields(jobs->Rows()[at++], expected);
    }
    EXPECT_TRUE(notifier.messages.empty());
    delete abandoned; // after the restart, as a dead process writes nothing either
}

TEST_F(JobListStoreTest, TheLastChangesAreWrittenWhenTheStoreEnds)
{
    Start();
    jobs->Append(FullRow(1, JobState::Downloading, JobKind::Download));
    ASSERT_TRUE(WaitUntilSaved());
    jobs->Update(FullRow(1, JobState::Downloading, JobKind::Download).key,
        [](JobRecord &r) { r.state = JobState::Finished; });
    jobs->Append(FullRow(2, JobState::Failed, JobKind::Convert));
    // Right after the changes the timer has not yet fired, so a save is still pending.
    ASSERT_TRUE(store->SavePending());
    store.reset(); // the program's end, before the wait is over
    // The file is read with no wait, so the destructor itself must have written both rows.
    const auto saved = JobListStore::Decode(ReadAll(ListPath()));
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->size(), 2u);
    EXPECT_EQ((*saved)[0].state, JobState::Finished);
    EXPECT_EQ((*saved)[1].state, JobState::Failed);
}

// Each write replaces the file through a rename: a reader (or a crash) never meets half a
// list. A hard link to the old file keeps the old list whole.
TEST_F(JobListStoreTest, AWriteReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    Start();
    jobs->Append(FullRow(1, JobState::Finished, JobKind::Download));
    ASSERT_TRUE(store->Save());
    const QByteArray first = ReadAll(ListPath());
    const QString link = dir.filePath(QStringLiteral("old-list"));
    // A hard link shares the old file's inode. Writing in place would change what the link reads,
    // whereas a rename leaves it with the first list.
    ASSERT_EQ(
        ::link(QFile::encodeName(ListPath()).constData(), QFile::encodeName(link).constData()), 0);
    jobs->Append(FullRow(2, JobState::Finished, JobKind::Download));
    ASSERT_TRUE(store->Save());
    EXPECT_EQ(ReadAll(link), first);
    EXPECT_EQ(SavedRows(ListPath()), 2);
    // The folder holds only jobs.json, so no temporary file of the write is left behind.
    EXPECT_EQ(QDir(QFileInfo(ListPath()).path()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("jobs.json") });
    // Addresses may carry access tokens: neither the list nor its folder is for other users.
    struct stat file;
    struct stat folder;
    ASSERT_EQ(::stat(QFile::encodeName(ListPath()).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(ListPath()).path()).constData(), &folder), 0);
    // Only the permission bits are compared: owner read and write on the file, owner-only access
    // on the folder.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// A disk that fills up while the list is written keeps the previous list.
TEST(JobListStoreDisk, AFullDiskKeepsThePreviousListAndTheNextChangeTriesAgain)
{
    test::SmallTmpfs disk(QStringLiteral("64k"));
    // Mounting a small tmpfs can fail without privileges. The test is then skipped with the
    // reason, not failed.
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Reason();
    const QString path = disk.FilePath(QStringLiteral("jobs.json"));
    JobList jobs;
    RecordingNotifier notifier;
    JobListStore store(jobs, path, &notifier);
    store.Restore();
    jobs.Append(FullRow(1, JobState::Finished, JobKind::Download));
    ASSERT_TRUE(store.Save());
    const QByteArray before = ReadAll(path);

    QFile filler(disk.FilePath(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    // Writes 4 KiB blocks until a write comes up short or a flush fails, leaving no room on the
    // 64k disk.
    while (filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush()) { }
    filler.close();
    JobRecord big = FullRow(2, JobState::Finished, JobKind::Download);
    // A 20000-character name ensures the new list cannot fit, whatever space is left.
    big.name = std::string(20000, 'n');
    jobs.Append(big);
    // The failed save leaves the previous list byte for byte and no temporary file next to it.
    EXPECT_FALSE(store.Save());
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden),
        (QStringList { QStringLiteral("filler"), QStringLiteral("jobs.json") }));

    ASSERT_TRUE(QFile::remove(filler.fileName()));
    // Once space is freed, any change schedules a new save, which now writes both rows.
    jobs.Update(big.key, [](JobRecord &r) { r.doneBytes = 1024 * 1024; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.SavePending(); }, 10000));
    EXPECT_EQ(SavedRows(path), 2);
}

// A file that is no list of this version is kept aside whole, one message says so, and
// the list starts empty; a missing file is just an empty list.
TEST_F(JobListStoreTest, AnUnreadableListIsKeptAsideWithOneMessage)
{
    const QByteArray goodRow = R"({"key":"Key1","kind":"download","state":"finished"})";
    // The cases are: not JSON, truncated JSON, an array at top level, an unknown version, a
    // version given as a string, rows missing, rows not an array, a row that is not an object, a
    // row without a key, a repeated key, an unknown state, an unknown kind, and fields of the
    // wrong type.
    const QByteArray cases[] = {
        "not json at all",
        "{\"version\":1,\"rows\":[",
        "[]",
        "{\"version\":2,\"rows\":[]}",
        "{\"version\":\"1\",\"rows\":[]}",
        "{\"version\":1}",
        "{\"version\":1,\"rows\":{}}",
        "{\"version\":1,\"rows\":[" + goodRow + ",7]}",
        "{\"version\":1,\"rows\":[{\"kind\":\"download\",\"state\":\"finished\"}]}",
        "{\"version\":1,\"rows\":[" + goodRow + "," + goodRow + "]}",
        "{\"version\":1,\"rows\":[{\"key\":\"K\",\"kind\":\"download\",\"state\":\"asleep\"}]}",
        "{\"version\":1,\"rows\":[{\"key\":\"K\",\"kind\":\"torrent\",\"state\":\"failed\"}]}",
        "{\"version\":1,\"rows\":[{\"key\":\"K\",\"kind\":\"download\",\"state\":\"failed\","
        "\"name\":7}]}",
        "{\"version\":1,\"rows\":[{\"key\":\"K\",\"kind\":\"download\",\"state\":\"failed\","
        "\"stream\":\"yes\"}]}",
    };
    QDir().mkpath(QFileInfo(ListPath()).path());
    for (const QByteArray &bad : cases) {
        SCOPED_TRACE(bad.toStdString());
        notifier.messages.clear();
        // Each case starts with no jobs.bad, so the comparison below sees only this case's file.
        QFile::remove(BadPath());
        ASSERT_TRUE(WriteAll(ListPath(), bad));
        Start();
        EXPECT_EQ(jobs->RowCount(), 0);
        EXPECT_FALSE(QFile::exists(ListPath()));
        EXPECT_EQ(ReadAll(BadPath()), bad);
        ASSERT_EQ(notifier.messages.size(), 1u);
        // The single message must name the path of the kept file.
        EXPECT_NE(notifier.messages[0].text.find(BadPath().toStdString()), std::string::npos);
        // The new list is written as usual; the kept file stays as it was.
        jobs->Append(FullRow(1, JobState::Finished, JobKind::Download));
        ASSERT_TRUE(WaitUntilSaved());
        EXPECT_EQ(SavedRows(ListPath()), 1);
        EXPECT_EQ(ReadAll(BadPath()), bad);
        // Each case starts with only the bad text in place.
        ASSERT_TRUE(QFile::remove(ListPath()));
    }

    // Missing: empty, quiet, and nothing written until there is something to keep.
    notifier.messages.clear();
    QFile::remove(BadPath());
    Start();
    EXPECT_EQ(jobs->RowCount(), 0);
    // Destroying the store would write any pending change. With no rows, nothing appears.
    store.reset();
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_FALSE(QFile::exists(ListPath()));
    EXPECT_FALSE(QFile::exists(BadPath()));

    // Fields left out take their defaults: a list written by hand still reads.
    ASSERT_TRUE(WriteAll(ListPath(), "{\"version\":1,\"rows\":[" + goodRow + "]}"));
    Start();
    ASSERT_EQ(jobs->RowCount(), 1);
    EXPECT_EQ(StatusText(jobs->Rows()[0]), kStatusFinished);
    EXPECT_TRUE(notifier.messages.empty());
}

// Rows that would have the program write or remove outside their folder are left out, and
// one message counts them; the others come back.
TEST_F(JobListStoreTest, RowsNamingFilesOutsideTheirFolderAreLeftOutAndCounted)
{
    struct Row
    {
        const char *fields; // besides key, kind and state
        const char *kind;
        bool kept;
    };
    // Left out: a name climbing out of the folder, an original name climbing out, a subfolder, "."
    // and "..", a name with a line break, a relative or missing path, and a conversion output with
    // "..". A conversion's original name is its input, so an absolute path elsewhere is kept.
    const Row rows[] = {
        { R"("name":"clip.mp4","orignalName":"clip.mp4","path":"/s/")", "download", true },
        { R"("name":"../outside.bin","orignalName":"../outside.bin","path":"/s/")", "download",
            false },
        { R"("name":"clip.mp4","orignalName":"../../home/u/.bashrc","path":"/s/")", "download",
            false },
        { R"("name":"a/b.mp4","orignalName":"a/b.mp4","path":"/s/")", "download", false },
        { R"("name":"..","orignalName":"..","path":"/s/")", "download", false },
        { R"("name":".","orignalName":".","path":"/s/")", "download", false },
        { R"("name":"clip
x.mp4","orignalName":"clip
x.mp4","path":"/s/")",
            "download", false },
        { R"("name":"clip.mp4","orignalName":"clip.mp4","path":"s/")", "download", false },
        { R"("name":"clip.mp4","orignalName":"clip.mp4")", "download", false },
        { R"("name":"talk(1).mp3","orignalName":"/elsewhere/talk.wav","path":"/s/")", "convert",
            true },
        { R"("name":"../talk.mp3","orignalName":"/elsewhere/talk.wav","path":"/s/")", "convert",
            false },
    };
    QByteArray text = "{\"version\":1,\"rows\":[";
    int n = 0;
    int dropped = 0;
    for (const Row &row : rows) {
        text += (n ? "," : "") + QByteArray("{\"key\":\"K") + QByteArray::number(n)
            + "\",\"kind\":\"" + row.kind + "\",\"state\":\"failed\"," + row.fields + "}";
        ++n;
        // Nine of the eleven rows are dropped.
        dropped += row.kept ? 0 : 1;
    }
    text += "]}";
    QDir().mkpath(QFileInfo(ListPath()).path());
    ASSERT_TRUE(WriteAll(ListPath(), text));
    Start();
    ASSERT_EQ(jobs->RowCount(), n - dropped);
    EXPECT_EQ(jobs->Rows()[0].key, "K0");
    // The two rows kept are K0 and K9, and they keep their relative order.
    EXPECT_EQ(jobs->Rows()[1].key, "K9");
    ASSERT_EQ(notifier.messages.size(), 1u);
    // The message carries the count, here "9 rows".
    EXPECT_NE(notifier.messages[0].text.find(std::to_string(dropped) + " rows"), std::string::npos)
        << notifier.messages[0].text;
    // Dropping rows is not an unreadable file, so nothing is moved aside.
    EXPECT_FALSE(QFile::exists(BadPath()));
}

// jobs.json is read only from a plain file of a sane size: a pipe (which would hold the
// start-up), a link to a device without end or a huge file goes aside as jobs.bad, with
// the one message, and the list starts empty.
TEST_F(JobListStoreTest, OnlyAPlainFileOfSaneSizeIsReadAsTheList)
{
    QDir().mkpath(QFileInfo(ListPath()).path());
    const QByteArray path = QFile::encodeName(ListPath());
    struct Case
    {
        const char *what;
        std::function<bool()> make;
    };
    const Case cases[] = {
        { "a named pipe", [&] { return ::mkfifo(path.constData(), 0600) == 0; } },
        { "a link to /dev/zero", [&] { return ::symlink("/dev/zero", path.constData()) == 0; } },
        { "a file over the size cap",
            [&] {
                QFile file(ListPath());
                return file.open(QIODevice::WriteOnly)
                    && file.resize(JobListStore::kMaxListBytes + 1);
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        notifier.messages.clear();
        QFile::remove(BadPath());
        ASSERT_TRUE(c.make());
        Start();
        EXPECT_EQ(jobs->RowCount(), 0);
        // exists() follows links, so a dangling or device link is also checked with isSymLink.
        EXPECT_FALSE(QFileInfo(ListPath()).exists() || QFileInfo(ListPath()).isSymLink());
        EXPECT_TRUE(QFileInfo(BadPath()).exists() || QFileInfo(BadPath()).isSymLink());
        ASSERT_EQ(notifier.messages.size(), 1u);
        // Destroying the store first means nothing it might write is left for the next case. The
        // list path is then cleared for the next case's make().
        store.reset();
        QFile::remove(ListPath());
    }
}

TEST(JobListStorePath, DataFolderFromTheEnvironment)
{
    struct Case
    {
        const char *xdgDataHome;
        const char *expected; // "~" is $HOME
    };
    // An absolute XDG_DATA_HOME is used, with a trailing slash made no difference. An empty or
    // relative one falls back to $HOME/.local/share, as the XDG base directory rules require.
    const Case cases[] = {
        { "/srv/data", "/srv/data/reelcatch/jobs.json" },
        { "/srv/data/", "/srv/data/reelcatch/jobs.json" },
        { "", "~/.local/share/reelcatch/jobs.json" },
        { "relative/data", "~/.local/share/reelcatch/jobs.json" },
    };
    // HOME is fixed so that the expected fallback path is known.
    test::ScopedEnvironment home("HOME", "/home/someone");
    for (const Case &c : cases) {
        test::ScopedEnvironment xdg("XDG_DATA_HOME", c.xdgDataHome);
        QString expected = QString::fromLatin1(c.expected);
        expected.replace(QStringLiteral("~"), QStringLiteral("/home/someone"));
        EXPECT_EQ(JobListStore::DefaultPath(), expected) << c.xdgDataHome;
    }
}

} // namespace
} // namespace rc::jobs
