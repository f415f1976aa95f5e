/*
 * Drives the update check and the update window against a local nginx that serves
 * rcxdata/version.ini and installers under files/. SetUp points the program folder, update server,
 * shell, message boxes and save dialog at recorders. TearDown deletes any leftover update windows
 * and resets each of these overrides. Message box answers are stored, so a test chooses when and
 * how each box is answered and can follow the flow one step at a time. The save dialog answers at
 * once with m_dialogAnswer, and an empty or blank answer counts as cancelled. The tests cover
 * which versions are offered, how failures differ from being up to date, downloads, checksums and
 * which addresses may be fetched.
 */
#include "options/UpdateCheck.h"
#include "controls/CommonDialogControl.h"
#include "controls/MessageBoxEx.h"
#include "controls/ProgressBarControl.h"
#include "options/CheckForUpdate.h"
#include "options/ShellActions.h"
#include "options/frmUpdate.h"
#include "support/HoldingServer.h"
#include "support/ProgramFolder.h"
#include "support/ProgramVersionNumbers.h"
#include "support/TestServers.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace rc;
using rc::test::NginxServer;

namespace {

// Records what the update window asks of the desktop instead of doing it.
class RecordingShell final : public ShellActions
{
public:
    // Records the path and returns openSucceeds, so a test can act as if no program is associated
    // with the installer.
    bool OpenWithAssociatedProgram(const QString &path) override
    {
        opened.append(path);
        return openSucceeds;
    }
    void ShowInFileManager(const QString &path) override { shownInFileManager.append(path); }
    // Counts requests to end the program, so the test process keeps running.
    void EndProgram() override { ++endRequests; }

    QStringList opened;
    QStringList shownInFileManager;
    int endRequests = 0;
    bool openSucceeds = true;
};

// Keeps a box's request together with its answer callback, which the test calls later with a
// button index.
struct AskedBox
{
    MessageBoxRequest request;
    MessageBoxAnswer answer;
};

QString sha256Hex(const QByteArray &bytes)
{
    // toHex gives lowercase digits; one test uppercases the result to check that letter case does
    // not matter.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

void flushDeletes()
{
    // Deletes objects queued with deleteLater now, so a QPointer to a closed window reads null
    // without returning to the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The check creates its windows itself, so the tests find them among the top-level widgets.
std::vector<frmUpdate *> updateWindows()
{
    std::vector<frmUpdate *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<frmUpdate *>(widget))
            found.push_back(window);
    }
    return found;
}

class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_programDir.isValid());
        ASSERT_TRUE(m_httpRoot.isValid());
        // The served tree needs rcxdata for the version file and files for installers.
        ASSERT_TRUE(QDir(m_httpRoot.path()).mkpath(QStringLiteral("rcxdata")));
        ASSERT_TRUE(QDir(m_httpRoot.path()).mkpath(QStringLiteral("files")));
        // The trailing separator matters: tests build paths as ProgramFolder() plus a file name.
        SetProgramFolderForTesting(m_programDir.path() + QLatin1Char('/'));
        ASSERT_TRUE(m_nginx.Start(m_httpRoot.path())) << m_nginx.ErrorText().toStdString();
        SetUpdateServerForTesting(QStringLiteral("http://127.0.0.1:%1").arg(m_nginx.HttpPort()));
        SetShellActionsForTesting(&m_shell);
        // Boxes are not shown; each request is stored with its answer for the test to call.
        SetMessageBoxHandlerForTesting(
            [this](const MessageBoxRequest &request, MessageBoxAnswer answer) {
                m_boxes.push_back({ request, std::move(answer) });
            });
        CommonDialogControl::SetHandlerForTesting(
            [this](const CommonDialogRequest &request, CommonDialogAnswer answer) {
                m_dialogs.push_back(request);
                // Answers the save dialog at once, so a click on Download goes on without waiting.
                answer(m_dialogAnswer);
            });
    }

    void TearDown() override
    {
        // Windows left open by a failing test are deleted, and deferred deletions flushed, before
        // the overrides are reset, so none reaches the next test.
        for (frmUpdate *window : updateWindows())
            delete window;
        flushDeletes();
        SetShellActionsForTesting(nullptr);
        SetMessageBoxHandlerForTesting({});
        CommonDialogControl::SetHandlerForTesting({});
        SetUpdateServerForTesting({});
        // Resets the timeout and program folder that some tests change.
        SetUpdateFetchTimeoutForTesting(0);
        SetProgramFolderForTesting({});
    }

    void publish(const QByteArray &versionIni)
    {
        QFile file(m_httpRoot.filePath(QStringLiteral("rcxdata/version.ini")));
        // Truncate makes a shorter file fully replace a longer one from an earlier row.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(versionIni);
    }

    QByteArray publishInstaller(const QString &name, qsizetype size)
    {
        // Every byte is overwritten, so the buffer need not be zeroed. Random content keeps one
        // run's checksum from matching another installer.
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char(QRandomGenerator::global()->bounded(256));
        QFile file(m_httpRoot.filePath(QStringLiteral("files/") + name));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return bytes;
    }

    // Runs one CheckForUpdate to its answer.
    struct CheckOutcome
    {
        bool answered = false;
        bool shown = false;
        UpdateAnswer answer = UpdateAnswer::Latest;
        int mainWindowCalls = 0;
    };
    // The outcome is shared with the callbacks so they stay valid even if the answer arrives after
    // the wait has given up.
    std::shared_ptr<CheckOutcome> check(int waitMs = 15000)
    {
        auto outcome = std::make_shared<CheckOutcome>();
        // The first callback counts requests to show the main window; the second records which
        // answer came and whether an offer was shown.
        CheckForUpdate([outcome] { ++outcome->mainWindowCalls; },
            [outcome](UpdateAnswer answer) {
                outcome->answered = true;
                outcome->answer = answer;
                outcome->shown = answer == UpdateAnswer::Offered;
            });
        // The answer must not come back within the CheckForUpdate call itself.
        EXPECT_FALSE(outcome->answered) << "the answer must come from the event loop";
        // EXPECT rather than ASSERT, so a timeout still returns an outcome with answered false.
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->answered; }, waitMs));
        return outcome;
    }

    // The check stores the fetched version file here, in the program folder.
    QString localVersionIni() const { return m_programDir.filePath(QStringLiteral("version.ini")); }

    // An update window offering `url`, as CheckForUpdate would make it.
    frmUpdate *offer(const QString &url, const QString &sha256, int *mainWindowCalls)
    {
        // The counter behind mainWindowCalls must outlive the window, which increments it on every
        // call.
        auto *window = new frmUpdate([mainWindowCalls] { ++*mainWindowCalls; });
        window->SetOffer(
            QStringLiteral("9.0.0"), RunningVersionText(), url, QStringLiteral("new"), sha256);
        // Shown, because isVisible on the buttons and progress bar is false while their window is
        // hidden.
        window->show();
        return window;
    }

    QTemporaryDir m_programDir;
    QTemporaryDir m_httpRoot;
    QTemporaryDir m_saveDir;
    NginxServer m_nginx;
    RecordingShell m_shell;
    std::vector<AskedBox> m_boxes;
    std::vector<CommonDialogRequest> m_dialogs;
    QString m_dialogAnswer;
};

} // namespace

TEST_F(UpdateCheckTest, OffersEveryPublishedVersionThatDiffersFromTheRunningOne)
{
    const QString running = RunningVersionText();
    // The running version text is MAJOR.MINOR.PATCH with no padding.
    ASSERT_EQ(running,
        QStringLiteral("%1.%2.%3")
            .arg(RC_VERSION_MAJOR)
            .arg(RC_VERSION_MINOR)
            .arg(RC_VERSION_PATCH));
    struct Row
    {
        QString published;
        bool offered;
    };
    // The last row pads the patch with a zero: for 2.3.4 it publishes 2.3.04, which is equal as a
    // number but differs as text and is expected to be offered.
    const Row rows[] = {
        { running, false },
        { QStringLiteral("0.0.1"), true }, // older
        { QStringLiteral("99.0.0"), true }, // newer
        { QStringLiteral("%1.%2.0%3")
                .arg(RC_VERSION_MAJOR)
                .arg(RC_VERSION_MINOR)
                .arg(RC_VERSION_PATCH),
            true },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.published.toStdString());
        publish("[Update]\r\nversion=" + row.published.toUtf8()
            + "\r\nDownloadURLRCX=http://127.0.0.1/files/setup.exe\r\nDescription=Better in every "
              "way\r\n");
        const auto outcome = check();
        EXPECT_EQ(outcome->shown, row.offered);
        // The main window is asked for only when nothing is offered; an offer leaves that to the
        // window.
        EXPECT_EQ(outcome->mainWindowCalls, row.offered ? 0 : 1);
        const auto windows = updateWindows();
        ASSERT_EQ(windows.size(), row.offered ? 1u : 0u);
        // The fetched file stays only when nothing was offered.
        EXPECT_EQ(QFile::exists(localVersionIni()), !row.offered);
        if (row.offered) {
            frmUpdate *window = windows.front();
            EXPECT_TRUE(window->isVisible());
            EXPECT_FALSE(window->isModal());
            // Label and value are joined with no space between them.
            EXPECT_EQ(window->lblNew->text(), QStringLiteral("New version:") + row.published);
            EXPECT_EQ(window->lblCurrent->text(), QStringLiteral("Current version:") + running);
            EXPECT_EQ(window->lblDescription->text(), QStringLiteral("Better in every way"));
            EXPECT_EQ(window->strURL, QStringLiteral("http://127.0.0.1/files/setup.exe"));
            EXPECT_FALSE(window->ProgressBar->isVisible());
            // Deleting the window keeps the next row's count of update windows at one or zero.
            delete window;
        }
        // Removed so the next row's existence check only sees what that row's check wrote.
        QFile::remove(localVersionIni());
    }
}

TEST_F(UpdateCheckTest, FailuresAreToldApartFromTheLatestVersion)
{
    // Each row: what the server does; every failure answers Unreachable and, like "nothing
    // new", shows the main window (so the start-up check stays silent).
    enum class Serve { NoVersionKey, NotPublished, Garbage, ClosedPort, Latest };
    const struct
    {
        const char *name;
        Serve serve;
        UpdateAnswer expected;
    } rows[] = {
        { "no version key", Serve::NoVersionKey, UpdateAnswer::Unreachable },
        { "404", Serve::NotPublished, UpdateAnswer::Unreachable },
        { "garbage", Serve::Garbage, UpdateAnswer::Unreachable },
        { "closed port", Serve::ClosedPort, UpdateAnswer::Unreachable },
        { "the running version", Serve::Latest, UpdateAnswer::Latest },
    };
    const QString server = QStringLiteral("http://127.0.0.1:%1").arg(m_nginx.HttpPort());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Set again on every row, because the closed-port row points the server elsewhere.
        SetUpdateServerForTesting(server);
        // Removing the published file first makes the not-published row get a 404 rather than the
        // previous row's file.
        QFile::remove(m_httpRoot.filePath(QStringLiteral("rcxdata/version.ini")));
        switch (row.serve) {
        case Serve::NoVersionKey:
            publish("[Update]\r\nDownloadURLRCX=http://127.0.0.1/files/setup.exe\r\n");
            break;
        case Serve::NotPublished:
            break;
        case Serve::Garbage:
            // The length is given explicitly because the literal contains NUL bytes, which would
            // otherwise end it.
            publish(QByteArray("\x89PNG\r\n\x1a\n\0\0garbage version=1", 29));
            break;
        case Serve::ClosedPort:
            SetUpdateServerForTesting(
                QStringLiteral("http://127.0.0.1:%1").arg(rc::test::FreeLoopbackPort()));
            break;
        case Serve::Latest:
            publish("[Update]\r\nversion=" + RunningVersionText().toUtf8() + "\r\n");
            break;
        }
        const auto outcome = check();
        EXPECT_EQ(outcome->answer, row.expected);
        EXPECT_FALSE(outcome->shown);
        // Every row, the up-to-date one included, shows the main window exactly once, so a check
        // at start-up raises nothing extra.
        EXPECT_EQ(outcome->mainWindowCalls, 1);
        EXPECT_TRUE(updateWindows().empty());
    }
}

TEST_F(UpdateCheckTest, AServerThatNeverAnswersTimesOutAsUnreachable)
{
    // Accepts connections but never sends a reply, so only the fetch timeout can end the check.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    SetUpdateServerForTesting(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    SetUpdateFetchTimeoutForTesting(500);
    // The wait of 5000 ms is well above the 500 ms timeout, so the answer comes from the timeout.
    const auto outcome = check(5000);
    EXPECT_EQ(outcome->answer, UpdateAnswer::Unreachable);
    EXPECT_EQ(outcome->mainWindowCalls, 1);
}

TEST_F(UpdateCheckTest, AnUnwritableProgramFolderStillAnswersFromTheReceivedFile)
{
    publish("[Update]\r\nversion=99.0.0\r\n");
    // This folder does not exist, so the fetched file cannot be saved there; the answer still
    // comes from the bytes received.
    SetProgramFolderForTesting(m_programDir.filePath(QStringLiteral("no/such/folder/")));
    const auto outcome = check();
    EXPECT_EQ(outcome->answer, UpdateAnswer::Offered);
    EXPECT_EQ(outcome->mainWindowCalls, 0);
}

// An installed copy's files are the package manager's: the check still tells of the new
// version, but the window offers no download, and nothing is fetched or run from it.
TEST_F(UpdateCheckTest, AnInstalledCopyLeavesTheUpdateToThePackageManager)
{
    const QByteArray installer = publishInstaller(QStringLiteral("setup.exe"), 4096);
    publish("[Update]\r\nversion=99.0.0\r\nDownloadURLRCX="
        + m_nginx.HttpUrl(QStringLiteral("/files/setup.exe")).toUtf8()
        + "\r\nSHA256=" + sha256Hex(installer).toUtf8() + "\r\n");
    ASSERT_TRUE(QDir(m_programDir.path()).mkpath(QStringLiteral("lib/reelcatch")));
    // A program folder ending in lib/reelcatch/ is what makes this copy count as installed here.
    SetProgramFolderForTesting(m_programDir.filePath(QStringLiteral("lib/reelcatch/")));
    m_dialogAnswer = m_saveDir.filePath(QStringLiteral("setup.exe"));

    const auto outcome = check();
    ASSERT_EQ(outcome->answer, UpdateAnswer::Offered);
    const auto windows = updateWindows();
    ASSERT_EQ(windows.size(), 1u);
    frmUpdate *window = windows.front();
    EXPECT_EQ(window->lblNew->text(), QStringLiteral("New version:99.0.0"));
    EXPECT_TRUE(window->lblFind->text().contains(QStringLiteral("package manager")))
        << window->lblFind->text().toStdString();
    EXPECT_FALSE(window->btnDownload->isVisible());
    // click() still fires on a hidden, enabled button, so this checks that the download itself is
    // refused and not only that the button is hidden.
    window->btnDownload->click();
    EXPECT_TRUE(m_dialogs.empty()) << "no place to save an installer is asked for";
    EXPECT_FALSE(QFile::exists(m_dialogAnswer));
    EXPECT_TRUE(m_shell.opened.empty());

    // The remind button becomes OK; pressing it hands back to the main window once.
    EXPECT_EQ(window->btnRemind->text(), QStringLiteral("OK"));
    window->btnRemind->click();
    EXPECT_EQ(outcome->mainWindowCalls, 1);
}

TEST_F(UpdateCheckTest, DownloadsWithProgressAndInstallsAMatchingInstaller)
{
    const QByteArray installer = publishInstaller(QStringLiteral("setup-9.exe"), 450 * 1024);
    int mainWindowCalls = 0;
    // The installer's second half waits until the first has shown as progress.
    rc::test::HoldingServer server;
    server.Serve(QStringLiteral("/setup-9.exe"), installer);
    // Half the bytes are served at first; the rest are held until ReleaseAll.
    server.Release(installer.size() / 2);
    frmUpdate *window = offer(server.Url(QStringLiteral("/setup-9.exe")),
        sha256Hex(installer).toUpper(), &mainWindowCalls);
    std::vector<int> values;
    QObject::connect(window->ProgressBar, &ProgressBarControl::valueChanged, window,
        [&values](int value) { values.push_back(value); });
    const QString target = m_saveDir.filePath(QStringLiteral("chosen.exe"));
    m_dialogAnswer = target;

    window->btnDownload->click();
    ASSERT_EQ(m_dialogs.size(), 1u);
    EXPECT_EQ(m_dialogs[0].kind, CommonDialogRequest::Kind::SaveFile);
    EXPECT_EQ(m_dialogs[0].title, QStringLiteral("Save Update File to:"));
    EXPECT_EQ(m_dialogs[0].filter, QStringLiteral("*.exe"));
    // The proposed path is the program folder plus the last part of the download address.
    EXPECT_EQ(m_dialogs[0].initialPath, ProgramFolder() + QStringLiteral("setup-9.exe"));
    // Both buttons stay disabled while the download runs.
    EXPECT_FALSE(window->btnDownload->isEnabled());
    EXPECT_FALSE(window->btnRemind->isEnabled());
    EXPECT_TRUE(window->ProgressBar->isVisible());
    EXPECT_EQ(window->ProgressBar->Suffix(), QStringLiteral("%"));
    EXPECT_EQ(window->strFileName, target);

    // Seeing a value strictly between 0 and 100 before the rest is released shows that progress
    // was reported during the transfer; about half the 450 KiB has arrived at that point.
    const auto between = [](int v) { return v > 0 && v < 100; };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return std::any_of(values.begin(), values.end(), between); }, 30000));
    server.ReleaseAll();
    // The completion box comes only after the whole file has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.empty(); }, 30000));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].request.title, QStringLiteral("Update"));
    EXPECT_EQ(m_boxes[0].request.text, QStringLiteral("Download Completely!"));
    EXPECT_EQ(m_boxes[0].request.icon, MessageIcon::Information);
    EXPECT_EQ(m_boxes[0].request.captions,
        (QStringList { QStringLiteral("Install"), QStringLiteral("Cancel") }));

    // Progress climbed through intermediate values to 100.
    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.back(), 100);

    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == installer);
    // No file with a .part suffix may be left next to the saved installer.
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));

    // Index 0 is the first caption, Install.
    m_boxes[0].answer(0); // Install
    EXPECT_EQ(m_shell.opened, QStringList { target });
    EXPECT_EQ(m_shell.endRequests, 1);
    // The program is asked to end, so the main window is never shown.
    EXPECT_EQ(mainWindowCalls, 0);
}

TEST_F(UpdateCheckTest, RefusesToRunAnInstallerWithoutAMatchingChecksum)
{
    const QByteArray installer = publishInstaller(QStringLiteral("setup.exe"), 64 * 1024);
    const QString wrong = sha256Hex(installer + "x");
    // Three published values that must all block the install: a checksum of other bytes, an empty
    // one and one that is not hex.
    for (const QString &published : { wrong, QString(), QStringLiteral("not-a-checksum") }) {
        SCOPED_TRACE(published.toStdString());
        m_boxes.clear();
        // A fresh recorder clears what the previous row recorded.
        m_shell = RecordingShell();
        int mainWindowCalls = 0;
        // A QPointer turns null once the window is deleted, which is checked at the end of the
        // row.
        QPointer<frmUpdate> window = offer(
            m_nginx.HttpUrl(QStringLiteral("/files/setup.exe")), published, &mainWindowCalls);
        m_dialogAnswer = m_saveDir.filePath(QStringLiteral("setup.exe"));
        window->btnDownload->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.empty(); }, 15000));
        m_boxes[0].answer(0); // Install
        EXPECT_TRUE(m_shell.opened.isEmpty());
        // Instead of opening the installer, a second box reports the error.
        ASSERT_EQ(m_boxes.size(), 2u);
        EXPECT_EQ(m_boxes[1].request.icon, MessageIcon::Error);
        EXPECT_TRUE(m_boxes[1].request.text.contains(QStringLiteral("not installed")));
        m_boxes[1].answer(0);
        // The program goes on with its main window instead of ending.
        EXPECT_EQ(m_shell.endRequests, 0);
        EXPECT_EQ(mainWindowCalls, 1);
        flushDeletes();
        EXPECT_TRUE(window.isNull());
    }
}

TEST_F(UpdateCheckTest, CancelAfterTheDownloadShowsTheFileAndEnds)
{
    publishInstaller(QStringLiteral("setup.exe"), 1024);
    int mainWindowCalls = 0;
    frmUpdate *window
        = offer(m_nginx.HttpUrl(QStringLiteral("/files/setup.exe")), {}, &mainWindowCalls);
    m_dialogAnswer = m_saveDir.filePath(QStringLiteral("setup.exe"));
    window->btnDownload->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.empty(); }, 15000));
    // Index 1 is Cancel: the saved file is shown in the file manager and the program ends without
    // running it.
    m_boxes[0].answer(1); // Cancel
    EXPECT_TRUE(m_shell.opened.isEmpty());
    EXPECT_EQ(m_shell.shownInFileManager, QStringList { m_dialogAnswer });
    EXPECT_EQ(m_shell.endRequests, 1);
}

TEST_F(UpdateCheckTest, NoProgramForTheInstallerIsSaidAndTheFileShown)
{
    const QByteArray installer = publishInstaller(QStringLiteral("setup.exe"), 1024);
    // The shell reports that nothing could open the installer.
    m_shell.openSucceeds = false;
    int mainWindowCalls = 0;
    frmUpdate *window = offer(m_nginx.HttpUrl(QStringLiteral("/files/setup.exe")),
        sha256Hex(installer), &mainWindowCalls);
    m_dialogAnswer = m_saveDir.filePath(QStringLiteral("setup.exe"));
    window->btnDownload->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.empty(); }, 15000));
    m_boxes[0].answer(0);
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_TRUE(m_boxes[1].request.text.contains(QStringLiteral("No program")));
    // The program does not end until the second box is acknowledged.
    EXPECT_EQ(m_shell.endRequests, 0);
    m_boxes[1].answer(0);
    EXPECT_EQ(m_shell.shownInFileManager, QStringList { m_dialogAnswer });
    EXPECT_EQ(m_shell.endRequests, 1);
}

TEST_F(UpdateCheckTest, CancellingTheSaveDialogDownloadsNothing)
{
    publishInstaller(QStringLiteral("setup.exe"), 1024);
    int mainWindowCalls = 0;
    // The address ends in "/", so the name derived from it is empty.
    frmUpdate *window = offer(m_nginx.HttpUrl(QStringLiteral("/files/")), {}, &mainWindowCalls);
    for (const QString &answer : { QString(), QStringLiteral("   ") }) {
        m_dialogAnswer = answer;
        // The buttons stay disabled after a cancel, and a click on a disabled button does nothing,
        // so it is enabled again for the next answer.
        window->btnDownload->setEnabled(true);
        window->btnDownload->click();
        EXPECT_FALSE(window->btnDownload->isEnabled());
        EXPECT_FALSE(window->btnRemind->isEnabled());
        EXPECT_FALSE(window->ProgressBar->isVisible());
        EXPECT_TRUE(window->strFileName.isEmpty());
    }
    // An address ending in "/" proposes an empty file name in the program folder.
    EXPECT_EQ(m_dialogs.back().initialPath, ProgramFolder());
    // Gives any download that was wrongly started time to produce a box or a file.
    QTest::qWait(200);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(QDir(m_saveDir.path()).isEmpty());
}

TEST_F(UpdateCheckTest, AFailedDownloadIsReportedAndCanBeRetriedOrDeclined)
{
    int mainWindowCalls = 0;
    QPointer<frmUpdate> window
        = offer(m_nginx.HttpUrl(QStringLiteral("/files/missing.exe")), {}, &mainWindowCalls);
    m_dialogAnswer = m_saveDir.filePath(QStringLiteral("missing.exe"));
    window->btnDownload->click();
    // The nginx server answers with 404, which must come back as an error box.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.empty(); }, 15000));
    EXPECT_EQ(m_boxes[0].request.icon, MessageIcon::Error);
    // Both buttons are enabled again so the download can be retried or declined.
    EXPECT_TRUE(window->btnDownload->isEnabled());
    EXPECT_TRUE(window->btnRemind->isEnabled());
    EXPECT_TRUE(QDir(m_saveDir.path()).isEmpty()) << "no half-written file stays";

    // Declining hands back to the main window once and deletes the window.
    window->btnRemind->click();
    EXPECT_EQ(mainWindowCalls, 1);
    flushDeletes();
    EXPECT_TRUE(window.isNull());
}

TEST_F(UpdateCheckTest, ClosingTheOfferShowsTheMainWindowOnce)
{
    int mainWindowCalls = 0;
    QPointer<frmUpdate> window
        = offer(QStringLiteral("http://127.0.0.1/x.exe"), {}, &mainWindowCalls);
    // Closing the window counts as declining the offer.
    window->close();
    EXPECT_EQ(mainWindowCalls, 1);
    flushDeletes();
    EXPECT_TRUE(window.isNull());
}

TEST_F(UpdateCheckTest, OnlyAWebAddressIsEverDownloaded)
{
    QFile local(m_programDir.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("not for the network");
    local.close();
    // A local file URL, an ftp address, a bare file name and an empty string: none is an http
    // address.
    for (const QString &url : { QUrl::fromLocalFile(local.fileName()).toString(),
             QStringLiteral("ftp://127.0.0.1/a.exe"), QStringLiteral("setup.exe"), QString() }) {
        SCOPED_TRACE(url.toStdString());
        m_boxes.clear();
        m_dialogs.clear();
        int mainWindowCalls = 0;
        frmUpdate *window = offer(url, {}, &mainWindowCalls);
        m_dialogAnswer = m_saveDir.filePath(QStringLiteral("copy.exe"));
        window->btnDownload->click();
        // The error box is raised synchronously by the click, before any save dialog is asked for.
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].request.icon, MessageIcon::Error);
        EXPECT_TRUE(m_dialogs.empty());
        EXPECT_TRUE(window->btnDownload->isEnabled());
        EXPECT_TRUE(window->btnRemind->isEnabled());
        // Waits so that any transfer that was started would have time to write a file.
        QTest::qWait(100);
        EXPECT_TRUE(QDir(m_saveDir.path()).isEmpty());
        delete window;
    }
}
