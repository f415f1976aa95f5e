// The job list outlives the program. The built program (offscreen) downloads from a server on
// loopback, offered through the browser inlet as the browser extension offers: one download
// finishes, one runs (its body held), one waits for the slot. kill -9 in the middle, start again:
// the rows are back in order, the running one stopped with its .part, and Start continues it (the
// server's log shows ranges, not the whole file again) into a file equal to the served one. The
// page's Cookie and Referer went with the first requests and never into the saved list.
#include "detect/CaptureFrame.h"
#include "detect/DetectionEngine.h"
#include "download/DownloadTestSupport.h"
#include "download/HttpTransfer.h"
#include "download/TransferThread.h"
#include "support/HoldingServer.h"
#include "support/TestServers.h"

#include "ProgramUnderTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace rc {
namespace {

using test::ProgramUnderTest;

constexpr qint64 kBigSize = 4 << 20;
const QByteArray kCookieValue = "session=cookie-7f3a-secret";
const QByteArray kRefererValue = "http://referer-only.test/watch/7f3a";
const QByteArray kPageAgent = "page-agent";

// Offers url as the browser extension's host does, naming its size (no probe) and the
// page's headers.
bool Offer(const ProgramUnderTest &program, const QString &url, qint64 size,
    const QByteArray &headerLines = {})
{
    QLocalSocket inlet;
    inlet.connectToServer(QDir(program.RuntimeFolder())
                              .filePath(QLatin1String(DetectionEngine::ContentTypeEndpointName)));
    if (!inlet.waitForConnected(5000))
        return false;
    const QByteArray text = url.toUtf8() + "\r\nvideo/mp4\r\nSize: " + QByteArray::number(size)
        + "\r\n" + headerLines;
    inlet.write(QByteArray::fromStdString(detect::EncodeFrame(
        detect::FrameType::Text, std::string_view(text.constData(), std::size_t(text.size())))));
    while (inlet.bytesToWrite() > 0) {
        if (!inlet.waitForBytesWritten(5000))
            return false;
    }
    inlet.disconnectFromServer();
    return true;
}

// Offers url and presses "Download" in its window.
bool Download(
    ProgramUnderTest &program, const QString &url, qint64 size, const QByteArray &headerLines = {})
{
    if (!Offer(program, url, size, headerLines))
        return false;
    const QJsonObject offer = program.WaitForOffer(url, 15000);
    return !offer.isEmpty()
        && program.Ok(
            "click " + offer.value(QStringLiteral("id")).toString().toUtf8() + " CmdStartDownload");
}

// The Status column of every row, in order.
QStringList Statuses(ProgramUnderTest &program)
{
    QStringList statuses;
    for (const QJsonValue &row : program.Ask("rows").array())
        statuses << row.toArray().at(3).toString();
    return statuses;
}

// The saved list's rows as "state" texts, in order (empty when unreadable).
QStringList SavedStates(const QString &listFile)
{
    QStringList states;
    const QJsonDocument saved = QJsonDocument::fromJson(test::ReadFile(listFile));
    for (const QJsonValue &row : saved.object().value(QStringLiteral("rows")).toArray())
        states << row.toObject().value(QStringLiteral("state")).toString();
    return states;
}

// The percentage a "Downloading (NN%)" status shows, -1 for any other.
int Percent(const QString &status)
{
    static const QRegularExpression pattern(QStringLiteral("^Downloading \\((\\d+)%\\)$"));
    const QRegularExpressionMatch m = pattern.match(status);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

class JobListPersistenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        // The big file is held: its first run goes on only as the test lets it, and is
        // certainly still running when the program is killed.
        server.Serve(QStringLiteral("/done.mp4"), done, false);
        server.Serve(QStringLiteral("/big.mp4"), big);
        server.Serve(QStringLiteral("/third.mp4"), third, false);
    }

    QString ListFile() const
    {
        return program.DataFolder() + QStringLiteral("/reelcatch/jobs.json");
    }
    QString BadFile() const { return program.DataFolder() + QStringLiteral("/reelcatch/jobs.bad"); }

    const ProgramUnderTest::Settings settings {
        { QStringLiteral("Max simultaneous jobs"), QStringLiteral("1") },
        // Offers come from the inlet only: what others do on this machine's loopback is
        // never captured into this test.
        { QStringLiteral("Enable video monitor engine"), QStringLiteral("0") },
        { QStringLiteral("Enable Advertising Filter"), QStringLiteral("0") },
    };
    const QByteArray done = test::RandomBytes(300000, 1);
    const QByteArray big = test::RandomBytes(kBigSize, 2);
    const QByteArray third = test::RandomBytes(400000, 3);
    QTemporaryDir work;
    test::HoldingServer server;
    ProgramUnderTest program;
};

TEST_F(JobListPersistenceTest, RowsComeBackAfterAKillAndTheStoppedDownloadContinues)
{
    QString error;
    ASSERT_TRUE(program.Start(work.path(), &error, settings)) << error.toStdString();

    ASSERT_TRUE(Download(program, server.Url(QStringLiteral("/done.mp4")), done.size()))
        << program.Output();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Statuses(program).value(0) == QStringLiteral("Finished! "); }, 60000))
        << program.Output();
    ASSERT_TRUE(Download(program, server.Url(QStringLiteral("/big.mp4")), big.size(),
        "Referer: " + kRefererValue + "\r\nCookie: " + kCookieValue
            + "\r\nUser-Agent: " + kPageAgent + "\r\n"))
        << program.Output();
    ASSERT_TRUE(Download(program, server.Url(QStringLiteral("/third.mp4")), third.size()))
        << program.Output();
    // A little more of the big file each time its part file has all that went before.
    const auto taken = [&] {
        qint64 bytes = 0;
        for (const QFileInfo &part :
            QDir(program.Downloads()).entryInfoList({ QStringLiteral("*.part") }, QDir::Files))
            bytes += part.size();
        return bytes;
    };
    ASSERT_TRUE(server.ReleaseAsTaken(
        kBigSize / 200, taken,
        [&] {
            const QStringList s = Statuses(program);
            return s.size() == 3 && Percent(s[1]) >= 40 && s[2] == QStringLiteral("Pending...");
        },
        120000))
        << Statuses(program).join(QLatin1Char('|')).toStdString();
    // The list on disk has caught up by itself; then the program dies without a word.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return SavedStates(ListFile())
                == QStringList { QStringLiteral("finished"), QStringLiteral("downloading"),
                       QStringLiteral("pending") };
        },
        10000))
        << test::ReadFile(ListFile()).toStdString();
    const QJsonArray rowsBefore = program.Ask("rows").array();
    const QString bigFile
        = rowsBefore.at(1).toArray().at(5).toString() + rowsBefore.at(1).toArray().at(0).toString();
    // The control file, rewritten every few seconds while the held run waits, catches up
    // with every byte the server let out.
    const std::string statePath = QFile::encodeName(HttpTransfer::StatePath(bigFile)).toStdString();
    const auto sentOfBig = [&] {
        qint64 sent = 0;
        for (const auto &request : server.Requests())
            sent += request.path == QStringLiteral("/big.mp4") ? request.sent : 0;
        return sent;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto state = ReadStateFile(statePath);
            return state && state->DoneBytes() == sentOfBig();
        },
        30000))
        << sentOfBig() << " bytes sent";
    program.Kill();
    const auto kept = ReadStateFile(statePath);
    ASSERT_TRUE(kept.has_value());

    const QByteArray saved = test::ReadFile(ListFile());
    EXPECT_FALSE(saved.contains(kCookieValue)) << saved.toStdString();
    EXPECT_FALSE(saved.contains("cookie-7f3a")) << saved.toStdString();
    EXPECT_FALSE(saved.contains("referer-only.test")) << saved.toStdString();
    const qint64 partSize = QFileInfo(bigFile + QStringLiteral(".part")).size();
    ASSERT_GT(partSize, 0);

    ASSERT_TRUE(program.Run(&error)) << error.toStdString();
    const QJsonArray rowsAfter = program.Ask("rows").array();
    ASSERT_EQ(rowsAfter.size(), 3) << program.Output();
    for (int i = 0; i < 3; ++i) {
        // Name, Size, Path, URL, OrignalName, ConvertType, ActionType, SizeSave as they were.
        for (int column : { 0, 1, 5, 6, 7, 8, 9, 10 })
            EXPECT_EQ(rowsAfter.at(i).toArray().at(column), rowsBefore.at(i).toArray().at(column))
                << "row " << i << " column " << column;
    }
    EXPECT_EQ(Statuses(program),
        (QStringList { QStringLiteral("Finished! "), QStringLiteral("Cancelled!"),
            QStringLiteral("Cancelled!") }));
    EXPECT_EQ(QFileInfo(bigFile + QStringLiteral(".part")).size(), partSize);
    EXPECT_EQ(
        test::ReadFile(program.Downloads() + rowsAfter.at(0).toArray().at(0).toString()), done);

    // Start, through the main window's own button; the big file is no longer held.
    server.ReleaseAll();
    const QJsonObject main = program.WaitForWindow(
        [](const QJsonObject &w) {
            return w.value(QStringLiteral("class")).toString() == QStringLiteral("rc::frmMain");
        },
        10000);
    ASSERT_FALSE(main.isEmpty()) << program.Output();
    ASSERT_TRUE(program.Ok("select 1"));
    ASSERT_TRUE(program.Ok(
        "click " + main.value(QStringLiteral("id")).toString().toUtf8() + " SpeedBtnStart"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Statuses(program).value(1) == QStringLiteral("Finished! "); }, 120000))
        << Statuses(program).join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(test::ReadFile(bigFile) == big) << "not the served file";
    EXPECT_FALSE(QFile::exists(bigFile + QStringLiteral(".part")));

    // The second run asked only for what the first had not written, and sent no headers
    // of the page: they were never kept.
    qint64 fetchedAgain = 0;
    int requestsAgain = 0;
    bool cookieSent = false;
    for (const auto &request : server.Requests()) {
        if (request.path != QStringLiteral("/big.mp4"))
            continue;
        if (request.agent == kPageAgent) {
            cookieSent |= request.cookie == kCookieValue;
            continue;
        }
        ++requestsAgain;
        fetchedAgain += request.sent;
        EXPECT_TRUE(request.range.startsWith("bytes=")) << request.range.toStdString();
        EXPECT_EQ(request.status, 206) << request.range.toStdString();
        EXPECT_TRUE(request.cookie.isEmpty()) << request.cookie.toStdString();
    }
    RecordProperty("part_bytes_at_kill", QString::number(partSize).toStdString());
    RecordProperty("bytes_fetched_after_restart", QString::number(fetchedAgain).toStdString());
    RecordProperty("requests_after_restart", requestsAgain);
    // The first run did send the page's headers: their absence from the file is the point.
    EXPECT_TRUE(cookieSent);
    EXPECT_GT(requestsAgain, 0);
    EXPECT_EQ(fetchedAgain, kBigSize - kept->DoneBytes()) << "fetched again what the .part held";

    // A second start hands over to this one and ends, touching no list.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return SavedStates(ListFile())
                == QStringList { QStringLiteral("finished"), QStringLiteral("finished"),
                       QStringLiteral("cancelled") };
        },
        10000));
    const QByteArray listBefore = test::ReadFile(ListFile());
    QProcess second;
    second.setProcessEnvironment(program.Environment());
    second.start(program.ProgramFile(), {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(test::ReadFile(ListFile()), listBefore);
    EXPECT_FALSE(QFile::exists(BadFile()));
    EXPECT_EQ(Statuses(program).size(), 3) << "the first program still runs its list";
}

TEST_F(JobListPersistenceTest, ACorruptListIsKeptAsideWithOneMessage)
{
    QString error;
    ASSERT_TRUE(program.Install(work.path(), settings, &error)) << error.toStdString();
    QDir().mkpath(QFileInfo(ListFile()).path());
    const QByteArray corrupt = "{\"version\":1,\"rows\":[{\"key\":\"Key1\",\"kind\":";
    ASSERT_TRUE(test::WriteFile(ListFile(), corrupt));
    ASSERT_TRUE(program.Run(&error)) << error.toStdString();

    EXPECT_EQ(test::ReadFile(BadFile()), corrupt);
    EXPECT_TRUE(Statuses(program).isEmpty());
    const auto aboutTheList = [](const QJsonObject &w) {
        return w.value(QStringLiteral("class")).toString() == QStringLiteral("QMessageBox")
            && ProgramUnderTest::Control(w, "text").contains(QStringLiteral("jobs.bad"));
    };
    ASSERT_FALSE(program.WaitForWindow(aboutTheList, 10000).isEmpty()) << program.Output();
    int messages = 0;
    for (const QJsonValue &w : program.Ask("windows").array())
        messages += aboutTheList(w.toObject()) ? 1 : 0;
    EXPECT_EQ(messages, 1);

    // The list goes on as usual, into a new file; the kept one stays.
    ASSERT_TRUE(Download(program, server.Url(QStringLiteral("/done.mp4")), done.size()))
        << program.Output();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return SavedStates(ListFile()) == QStringList { QStringLiteral("finished") }; },
        60000))
        << test::ReadFile(ListFile()).toStdString();
    EXPECT_EQ(test::ReadFile(BadFile()), corrupt);
}

} // namespace
} // namespace rc
