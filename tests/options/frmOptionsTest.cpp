/*
 * Drives the options window through a real run: each test copies a settings file into a temporary
 * program folder, loads a Settings record from it, and binds an OptionsWindow to that record.
 * Message boxes, folder dialogs and notifier messages are replaced by recorders, so the tests
 * check what would have been shown, along with the widgets, the live record and the bytes of
 * setting.ini. The record must be loaded before the window is built, and the window must be
 * destroyed before the record. Update-check tests also start a local nginx server and point the
 * update URL at it.
 */
#include "options/frmOptions.h"
#include "controls/CommonDialogControl.h"
#include "controls/MessageBoxEx.h"
#include "options/OptionsWindow.h"
#include "options/UpdateCheck.h"
#include "options/frmUpdate.h"
#include "settings/Settings.h"
#include "support/FileNaming.h"
#include "support/Notifier.h"
#include "support/ProgramFolder.h"
#include "support/TestServers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace rc;

namespace {

// Collects each message in order instead of showing it, so a test can check how many were sent and
// their icon, caption and text.
class RecordingNotifier final : public Notifier
{
public:
    void ShowMessage(MessageIcon icon, const std::string &caption, const std::string &text) override
    {
        messages.push_back({ icon, caption, text });
    }
    struct Message
    {
        MessageIcon icon;
        std::string caption;
        std::string text;
    };
    std::vector<Message> messages;
};

// The user's home drive root as a QString, for comparing with folder paths the window expands or
// falls back to.
QString homeRoot()
{
    return QString::fromStdString(HomeDriveRootOfUser());
}

class OptionsTest : public ::testing::Test
{
protected:
    // Each test gets its own program folder holding a fresh copy of the asset settings file, made
    // owner-readable and writable so Apply can write to it.
    void SetUp() override
    {
        ASSERT_TRUE(m_programDir.isValid());
        m_folder = m_programDir.path() + QLatin1Char('/');
        SetProgramFolderForTesting(m_folder);
        ASSERT_TRUE(QFile::copy(
            rc::test::SourceDir() + QStringLiteral("assets/setting.ini"), settingsPath()));
        QFile::setPermissions(settingsPath(), QFile::ReadOwner | QFile::WriteOwner);
        SetDefaultNotifier(&m_notifier);
        // The message box hook records every request and answers 0 only when the caller passed an
        // answer callback.
        SetMessageBoxHandlerForTesting(
            [this](const MessageBoxRequest &request, MessageBoxAnswer answer) {
                m_boxes.push_back(request);
                if (answer)
                    answer(0);
            });
        // The dialog hook records every request and always answers with m_dialogAnswer, so a test
        // sets that field before clicking Browse. An empty QString means nothing was chosen.
        CommonDialogControl::SetHandlerForTesting(
            [this](const CommonDialogRequest &request, CommonDialogAnswer answer) {
                m_dialogs.push_back(request);
                answer(m_dialogAnswer);
            });
    }

    void TearDown() override
    {
        // The window and its record go first, before any hook they might still use is cleared.
        NewRun();
        // Update windows opened by the check tests are top-level widgets not owned by the options
        // window, so they are deleted here and pending deferred deletes are flushed.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmUpdate *>(widget))
                delete widget;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CommonDialogControl::SetHandlerForTesting({});
        SetMessageBoxHandlerForTesting({});
        SetDefaultNotifier(nullptr);
        // The update server and program folder overrides are reset last, so the next test starts
        // from defaults.
        SetUpdateServerForTesting({});
        SetProgramFolderForTesting({});
    }

    QString settingsPath() const { return m_folder + QStringLiteral("setting.ini"); }

    // The options of a run whose record was loaded from the folder's setting.ini, as the
    // program's start-up loads it.
    OptionsWindow &Options()
    {
        // The record and the window are created lazily on first use, so a test can edit
        // setting.ini before the run starts.
        if (!m_options) {
            m_record = std::make_unique<Settings>(m_folder.toStdString(), HomeDriveRootOfUser());
            m_record->Load();
            m_options = std::make_unique<OptionsWindow>(*m_record);
        }
        return *m_options;
    }
    // The next run: its record is loaded from the file again.
    void NewRun()
    {
        // The window is reset before the record because it is bound to the record.
        m_options.reset();
        m_record.reset();
    }

    QByteArray fileBytes() const
    {
        QFile file(settingsPath());
        // An unreadable or missing file yields empty bytes. Tests compare these bytes before and
        // after an action to prove nothing was written.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The value of one key in setting.ini, read back with the program's own accessor.
    std::string stored(const char *section, const char *key) const
    {
        // A fresh cInifile on each call, so the value comes from disk and not from the live
        // record.
        cInifile ini(settingsPath().toStdString());
        return ini.Read(section, key);
    }

    // A loaded, shown options window (loading counts the day of use; that write is done).
    frmOptions *window()
    {
        frmOptions *options = Options().Window();
        options->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(options));
        return options;
    }

    // Select-all makes the typed text replace the old text. keyClicks sends one key at a time, so
    // the box sees every intermediate value, not only the final one.
    static void typeInto(QLineEdit *box, const QString &text)
    {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    }

    QTemporaryDir m_programDir;
    QString m_folder;
    RecordingNotifier m_notifier;
    std::vector<MessageBoxRequest> m_boxes;
    std::vector<CommonDialogRequest> m_dialogs;
    QString m_dialogAnswer;
    std::unique_ptr<Settings> m_record;
    std::unique_ptr<OptionsWindow> m_options;
};

} // namespace

TEST_F(OptionsTest, ShowsTheCaptionsTooltipsAndListsOfEveryPage)
{
    frmOptions *o = window();
    EXPECT_EQ(o->windowTitle(), QStringLiteral("Options"));
    // The window has neither a minimise nor a maximise button.
    EXPECT_EQ(o->size(), QSize(428, 430)); // 6420 x 6450 twips
    EXPECT_FALSE(o->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(o->windowFlags() & Qt::WindowMaximizeButtonHint);

    const QStringList tabs { QStringLiteral("General"), QStringLiteral("Monitor"),
        QStringLiteral("Download") };
    const QStringList tips { QStringLiteral("Set Options for General"),
        QStringLiteral("Set Options for Video Monitor"),
        QStringLiteral("Set Options for Download") };
    ASSERT_EQ(o->tbsOptions->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(o->tbsOptions->tabText(i), tabs[i]);
        EXPECT_EQ(o->tbsOptions->tabToolTip(i), tips[i]);
        EXPECT_EQ(o->cmdReset[i]->text(), QStringLiteral("Restore default settings"));
        // Each page has its own Restore button, parented to that page.
        EXPECT_EQ(o->cmdReset[i]->parentWidget(), o->pages[i]);
    }

    const std::pair<QAbstractButton *, const char *> captions[] = {
        { o->chkEnableEngine, "Enable video monitor engine" },
        { o->chkStartStartUp, "Start on system statup" },
        { o->chkMinimizetoTray, "Minimise to system tray" },
        { o->chkClosetoTray, "Close to system tray" },
        { o->cmdCheckNow, "Check for update" },
        { o->Check_adfilter, "Enable Advertising Filter" },
        { o->cmdBrowse, "Browse..." },
        { o->chkDeleteOriginalFile,
            "Delete the original downloaded files after conversion is finish" },
        { o->cmdOK, "OK" },
        { o->cmdCancel, "Cancel" },
        { o->cmdApply, "Apply" },
    };
    for (const auto &[button, caption] : captions)
        EXPECT_EQ(button->text(), QString::fromUtf8(caption));
    const std::pair<QLabel *, const char *> labels[] = {
        { o->lblUpdate, "Check for update automatically" },
        { o->lblFileTypesNote, "(separaate file types with semicolon)" },
        { o->lblLessThan, "Do not monitor the video which less than " },
        { o->lblSeconds, "seconds." },
        { o->lblFileExisted, "If the file already exists:" },
        { o->lblJobs, "Max simultaneous jobs:  " },
    };
    for (const auto &[label, caption] : labels)
        EXPECT_EQ(label->text(), QString::fromUtf8(caption));
    EXPECT_EQ(o->fraFileTypes->title(), QStringLiteral("Monitor the following file types: "));
    EXPECT_EQ(o->fraDownloadPath->title(), QStringLiteral("Default locationg of downloaded files"));
    EXPECT_EQ(o->txtFileTypes->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // The update interval exists but is hidden.
    EXPECT_TRUE(o->cboUpdate->isHidden());
    EXPECT_TRUE(o->lblUpdate->isHidden());
    QStringList intervals, actions, jobs;
    for (int i = 0; i < o->cboUpdate->count(); ++i)
        intervals << o->cboUpdate->itemText(i);
    for (int i = 0; i < o->cboFileExistedAction->count(); ++i)
        actions << o->cboFileExistedAction->itemText(i);
    for (int i = 0; i < o->cboJobs->count(); ++i)
        jobs << o->cboJobs->itemText(i);
    EXPECT_EQ(intervals,
        (QStringList { QStringLiteral("Never"), QStringLiteral("1Week"), QStringLiteral("2Weeks"),
            QStringLiteral("1Month"), QStringLiteral("3Month") }));
    EXPECT_EQ(actions, (QStringList { QStringLiteral("Rename"), QStringLiteral("Overwrite") }));
    // The jobs list holds 1 to 20, so index i stands for i + 1 jobs.
    ASSERT_EQ(jobs.size(), 20);
    EXPECT_EQ(jobs.first(), QStringLiteral("1"));
    EXPECT_EQ(jobs.last(), QStringLiteral("20"));
}

TEST_F(OptionsTest, LoadingFillsTheControlsAndLeavesApplyDisabled)
{
    cInifile ini(settingsPath().toStdString());
    ini.Write("General", "Close to system tray", "1");
    ini.Write("Monitor", "FileSize", "500");
    // The placeholder <app> is written to the file and expected back as the program folder.
    ini.Write("Download", "Default location", "<app>/saved/");
    ini.Write("Download", "Max simultaneous jobs", "5");
    // The stored value 1 selects the second item, Overwrite, of Rename and Overwrite.
    ini.Write("Download", "If the file already exists", "1");

    frmOptions *o = window();
    EXPECT_TRUE(o->chkEnableEngine->isChecked());
    EXPECT_TRUE(o->chkClosetoTray->isChecked());
    // The file holds 500 seconds, which is out of range, so the box shows 8, the same fallback
    // that typing gets.
    EXPECT_EQ(o->txtFileSize->text(), QStringLiteral("8"));
    EXPECT_EQ(o->txtDownloadPath->text(), m_folder + QStringLiteral("saved/"));
    EXPECT_EQ(o->cboJobs->currentText(), QStringLiteral("5"));
    EXPECT_EQ(o->cboFileExistedAction->currentText(), QStringLiteral("Overwrite"));
    EXPECT_EQ(o->cboUpdate->currentIndex(), 3);
    EXPECT_TRUE(o->txtFileTypes->toPlainText().startsWith(QStringLiteral(".flv;")));
    EXPECT_FALSE(o->cmdApply->isEnabled());
    EXPECT_FALSE(o->ApplyEnabled());
    EXPECT_EQ(o->CurrentPage(), 0);
    EXPECT_TRUE(m_notifier.messages.empty());
}

TEST_F(OptionsTest, AMissingSettingsFileIsReportedAndTheInitialValuesStay)
{
    QFile::remove(settingsPath());
    // The window is only built here, not shown, so its visibility can be checked as false.
    frmOptions *o = Options().Window();
    ASSERT_EQ(m_notifier.messages.size(), 1u);
    EXPECT_EQ(m_notifier.messages[0].text, "missed Setting file!");
    EXPECT_EQ(m_notifier.messages[0].icon, MessageIcon::Error);
    EXPECT_FALSE(o->isVisible());
    // Index -1 means no job count is selected when nothing was loaded.
    EXPECT_EQ(o->cboJobs->currentIndex(), -1);
    // With no file, the download folder falls back to Downloads under the home drive root.
    EXPECT_EQ(o->txtDownloadPath->text(), homeRoot() + QStringLiteral("Downloads/"));
    EXPECT_FALSE(QFile::exists(settingsPath())) << "loading never creates the file";
}

TEST_F(OptionsTest, TheSecondsBoxKeepsOnlyOneToTwoHundred)
{
    struct Row
    {
        const char *typed;
        const char *shown;
    };
    // Values outside 1 to 200, and text with no leading number, show 8 instead. For "250", the
    // keys give 2, then 25, then 250, which exceeds 200, so the box ends at 8 rather than the 25
    // before it.
    const Row rows[] = {
        { "250", "8" }, { "0", "8" }, { "150", "150" }, { "200", "200" }, { "1", "1" },
        { "201", "8" }, { "x", "8" }, { "12abc", "12abc" }, // the number at the start counts
    };
    frmOptions *o = window();
    o->SelectPage(1);
    const QByteArray before = fileBytes();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.typed);
        o->settings().Cancel(); // Apply off again, so each row shows its own effect
        typeInto(o->txtFileSize, QString::fromUtf8(row.typed));
        EXPECT_EQ(o->txtFileSize->text(), QString::fromUtf8(row.shown));
        // Every edit is copied into the live record at once; the file is only written by Apply.
        EXPECT_EQ(o->settings().Get(setting::MinimumLength), row.shown);
        // Apply is checked only for rows kept as typed.
        if (std::string(row.typed) == row.shown) {
            EXPECT_TRUE(o->cmdApply->isEnabled());
        }
    }
    EXPECT_EQ(fileBytes(), before) << "editing writes nothing";
}

TEST_F(OptionsTest, AnyEditEnablesApply)
{
    struct Edit
    {
        const char *name;
        int page;
        std::function<void(frmOptions *)> apply;
    };
    const Edit edits[] = {
        { "check box", 0, [](frmOptions *o) { o->chkMinimizetoTray->click(); } },
        { "file types", 1,
            [](frmOptions *o) {
                o->txtFileTypes->setFocus();
                QTest::keyClicks(o->txtFileTypes, QStringLiteral(".mkv;"));
            } },
        { "ad filter", 1, [](frmOptions *o) { o->Check_adfilter->click(); } },
        { "list", 2, [](frmOptions *o) { o->cboJobs->setCurrentIndex(9); } },
        { "folder", 2,
            [](frmOptions *o) { typeInto(o->txtDownloadPath, QStringLiteral("/srv/media/")); } },
    };
    frmOptions *o = window();
    for (const Edit &edit : edits) {
        SCOPED_TRACE(edit.name);
        // Turning Apply off before each edit makes the following check prove that this edit alone
        // enabled it.
        o->settings().Cancel();
        ASSERT_FALSE(o->cmdApply->isEnabled());
        o->SelectPage(edit.page);
        edit.apply(o);
        EXPECT_TRUE(o->cmdApply->isEnabled());
    }
    // Index 9 of the jobs list is the text "10".
    EXPECT_EQ(o->settings().Get(setting::MaxJobs), 10);
    EXPECT_EQ(o->settings().Get(setting::DownloadPath), "/srv/media/");
    EXPECT_TRUE(o->settings().Get(setting::FileTypes).find(".mkv;") != std::string::npos);
}

TEST_F(OptionsTest, TheAdvertisingFilterSwitchesTheSecondsBoxAndItsPageDefaultsRestoreIt)
{
    frmOptions *o = window();
    o->SelectPage(1);
    typeInto(o->txtFileSize, QStringLiteral("30"));
    o->txtFileTypes->setPlainText(QStringLiteral(".avi;"));
    // Clicking turns the filter off, which disables the seconds box and clears AdFilter in the
    // record.
    o->Check_adfilter->click();
    EXPECT_FALSE(o->Check_adfilter->isChecked());
    EXPECT_FALSE(o->txtFileSize->isEnabled());
    EXPECT_FALSE(o->settings().Get(setting::AdFilter));

    const QByteArray before = fileBytes();
    // Apply is off before Restore, so the later check shows that Restore itself enables it.
    o->settings().Cancel();
    o->cmdReset[1]->click();
    EXPECT_TRUE(o->Check_adfilter->isChecked());
    EXPECT_TRUE(o->txtFileSize->isEnabled());
    EXPECT_EQ(o->txtFileSize->text(), QStringLiteral("8"));
    EXPECT_EQ(o->txtFileTypes->toPlainText(), QString::fromUtf8(kDefaultFileTypes));
    EXPECT_TRUE(o->cmdApply->isEnabled());
    EXPECT_EQ(fileBytes(), before) << "restoring writes nothing";
}

TEST_F(OptionsTest, RestoreDefaultsTouchesOnlyItsOwnPage)
{
    // Each page gets a fresh run (NewRun at the end of the loop), so every iteration starts from
    // the file's values.
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        frmOptions *o = window();
        // Move a field of every page away from its default.
        o->SelectPage(0);
        o->chkEnableEngine->click();
        o->chkClosetoTray->click();
        o->SelectPage(1);
        o->Check_adfilter->click();
        o->SelectPage(2);
        o->cboFileExistedAction->setCurrentIndex(1);
        o->chkDeleteOriginalFile->click();
        o->cboJobs->setCurrentIndex(0);
        typeInto(o->txtDownloadPath, QStringLiteral("/elsewhere/"));
        // The edits stay in the record and controls; only Apply is turned off before the restore.
        o->settings().Cancel();

        o->SelectPage(page);
        o->cmdReset[page]->click();
        EXPECT_TRUE(o->cmdApply->isEnabled());
        // Only the restored page is back at its defaults (engine on, close to tray off, filter on,
        // Rename, delete off, 3 jobs, the Downloads folder); fields on the other pages keep their
        // edits.
        const bool general = page == 0, monitor = page == 1, download = page == 2;
        EXPECT_EQ(o->chkEnableEngine->isChecked(), general);
        EXPECT_EQ(o->chkClosetoTray->isChecked(), !general);
        EXPECT_EQ(o->Check_adfilter->isChecked(), monitor);
        EXPECT_EQ(o->cboFileExistedAction->currentIndex(), download ? 0 : 1);
        EXPECT_EQ(o->chkDeleteOriginalFile->isChecked(), !download);
        EXPECT_EQ(o->cboJobs->currentText(), download ? QStringLiteral("3") : QStringLiteral("1"));
        EXPECT_EQ(o->txtDownloadPath->text(),
            download ? homeRoot() + QStringLiteral("Downloads/") : QStringLiteral("/elsewhere/"));
        NewRun();
    }
}

TEST_F(OptionsTest, CtrlTabSelectsTheNextPageAndWrapsToTheFirst)
{
    frmOptions *o = window();
    // Checks that exactly one page is visible and that each page is enabled only while visible,
    // then returns the visible page's index.
    const auto shownPage = [o] {
        int shown = -1;
        for (int i = 0; i < 3; ++i) {
            if (o->pages[i]->isVisible()) {
                EXPECT_EQ(shown, -1) << "exactly one page is shown";
                shown = i;
            }
            EXPECT_EQ(o->pages[i]->isEnabled(), o->pages[i]->isVisible());
        }
        return shown;
    };
    EXPECT_EQ(shownPage(), 0);
    o->chkEnableEngine->setFocus();
    // Starting on page 0, four presses give 1, 2, 0, 1, so the press after the last page wraps to
    // the first.
    for (int expected : { 1, 2, 0, 1 }) {
        // The key goes to the focused control when there is one, since that is where a real
        // keystroke would land.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : o;
        QTest::keyClick(target, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(o->tbsOptions->currentIndex(), expected);
        EXPECT_EQ(shownPage(), expected);
    }
    // The window sees the key before its controls, even the multi-line box.
    o->txtFileTypes->setFocus();
    const QString types = o->txtFileTypes->toPlainText();
    // The file types box lives on page 1, so the press moves on to page 2, and the unchanged text
    // shows no tab was inserted.
    QTest::keyClick(o->txtFileTypes, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(o->tbsOptions->currentIndex(), 2);
    EXPECT_EQ(o->txtFileTypes->toPlainText(), types);
    o->SelectPage(1);
    // Only Ctrl alone: with Shift or Alt as well nothing changes.
    QTest::keyClick(o, Qt::Key_Tab, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(o->tbsOptions->currentIndex(), 1);
    // Clicking a tab shows its page.
    o->tbsOptions->setCurrentIndex(2);
    EXPECT_EQ(shownPage(), 2);
}

TEST_F(OptionsTest, ApplyAndOkWriteTheFileAndAnnounceIt)
{
    // The spy is attached before the window is created, so it sees every emission.
    QSignalSpy applied(&Options(), &OptionsWindow::settingsApplied);
    frmOptions *o = window();
    o->chkClosetoTray->click();
    o->SelectPage(2);
    typeInto(o->txtDownloadPath, m_folder + QStringLiteral("videos/"));
    o->cboJobs->setCurrentIndex(6);

    o->cmdApply->click();
    EXPECT_EQ(applied.count(), 1);
    EXPECT_FALSE(o->cmdApply->isEnabled());
    EXPECT_TRUE(o->isVisible());
    EXPECT_EQ(stored("General", "Close to system tray"), "1");
    // The typed folder under the program folder is written back with the <app> placeholder.
    EXPECT_EQ(stored("Download", "Default location"), "<app>/videos/");
    // Index 6 of the jobs list is the text "7".
    EXPECT_EQ(stored("Download", "Max simultaneous jobs"), "7");

    o->SelectPage(0);
    o->chkStartStartUp->click();
    // OK writes pending edits and emits settingsApplied, just like Apply, and then hides the
    // window.
    o->cmdOK->click();
    EXPECT_EQ(applied.count(), 2);
    EXPECT_FALSE(o->isVisible());
    EXPECT_EQ(stored("General", "Start on system statup"), "1");
    // Hidden, not closed: the same window with the same state comes back.
    EXPECT_TRUE(Options().Exists());
    EXPECT_EQ(Options().Window(), o);
}

TEST_F(OptionsTest, CancelAndEscapeHideWithoutWritingButTheEditsStayInEffect)
{
    for (const bool byEscape : { false, true }) {
        SCOPED_TRACE(byEscape ? "Esc" : "Cancel");
        // The file sets close-to-tray on, and the following NewRun makes the window load that
        // value.
        cInifile(settingsPath().toStdString()).Write("General", "Close to system tray", "1");
        NewRun();
        QSignalSpy applied(&Options(), &OptionsWindow::settingsApplied);
        frmOptions *o = window();
        ASSERT_TRUE(o->chkClosetoTray->isChecked());
        const QByteArray before = fileBytes();
        o->chkClosetoTray->click();
        ASSERT_TRUE(o->cmdApply->isEnabled());
        // Esc is sent to the focused control, if any, to show that the window handles it from
        // anywhere.
        if (byEscape)
            QTest::keyClick(
                QApplication::focusWidget() ? QApplication::focusWidget() : o, Qt::Key_Escape);
        else
            o->cmdCancel->click();
        EXPECT_FALSE(o->isVisible());
        EXPECT_FALSE(o->cmdApply->isEnabled());
        EXPECT_EQ(fileBytes(), before);
        // The main window's close button reads the live value: it now ends the program.
        EXPECT_FALSE(Options().Window()->settings().Get(setting::CloseToTray));
        EXPECT_EQ(stored("General", "Close to system tray"), "1");
        EXPECT_EQ(applied.count(), 0);
    }
}

TEST_F(OptionsTest, TheFolderBoxExpandsItsPlaceholdersAsTyped)
{
    frmOptions *o = window();
    o->SelectPage(2);
    const std::pair<QString, QString> rows[] = {
        { QStringLiteral("<app>/clips/"), m_folder + QStringLiteral("clips/") },
        { QStringLiteral("<HomeDrive>/Videos/"), homeRoot() + QStringLiteral("Videos/") },
        { QStringLiteral("<APP>/x/"),
            QStringLiteral("<APP>/x/") }, // placeholders are case-sensitive
    };
    for (const auto &[typed, shown] : rows) {
        // setText is enough: placeholders are expanded on each text change, and the expanded text
        // is what reaches the record.
        o->txtDownloadPath->setText(typed);
        EXPECT_EQ(o->txtDownloadPath->text(), shown);
        EXPECT_EQ(QString::fromStdString(o->settings().Get(setting::DownloadPath)), shown);
    }
    EXPECT_TRUE(o->cmdApply->isEnabled());
}

TEST_F(OptionsTest, BrowsePutsTheChosenFolderIntoTheBox)
{
    frmOptions *o = window();
    o->SelectPage(2);
    const QString before = o->txtDownloadPath->text();
    // An empty answer stands for a cancelled dialog.
    m_dialogAnswer = QString();
    o->cmdBrowse->click();
    ASSERT_EQ(m_dialogs.size(), 1u);
    EXPECT_EQ(m_dialogs[0].kind, CommonDialogRequest::Kind::BrowseFolder);
    EXPECT_EQ(o->txtDownloadPath->text(), before) << "choosing nothing leaves the box";
    EXPECT_FALSE(o->cmdApply->isEnabled());

    // The chosen folder is trimmed of surrounding spaces and given a trailing slash.
    m_dialogAnswer = QStringLiteral("  /media/my films  ");
    o->cmdBrowse->click();
    EXPECT_EQ(o->txtDownloadPath->text(), QStringLiteral("/media/my films/"));
    EXPECT_TRUE(o->cmdApply->isEnabled());

    m_dialogAnswer = QStringLiteral("/media/what?");
    o->cmdBrowse->click();
    // Characters such as ? are handled by the same SanitizeFolderPath the program uses.
    EXPECT_EQ(
        o->txtDownloadPath->text(), QString::fromStdString(SanitizeFolderPath("/media/what?")));
}

TEST_F(OptionsTest, TheCloseBoxDiscardsTheWindowAndItsUnappliedEditsWithoutReadingTheFile)
{
    QPointer<frmOptions> first = window();
    first->chkStartStartUp->click();
    // Applied edits are written to the file and kept in the record.
    first->cmdApply->click(); // applied: stays
    first->chkMinimizetoTray->click(); // not applied: lost at the close box
    first->SelectPage(1);
    typeInto(first->txtFileSize, QStringLiteral("30"));
    // The unapplied click is already live in the record before the close.
    EXPECT_TRUE(m_record->Get(setting::MinimizeToTray));
    // Changed behind the program's back: a run sees this only at its next start.
    cInifile(settingsPath().toStdString()).Write("General", "Close to system tray", "1");
    const QByteArray before = fileBytes();

    // Closing does not merely hide: Exists turns false at once, and the window is deleted on the
    // next deferred-delete pass.
    first->close();
    EXPECT_FALSE(Options().Exists());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    // Closing rolls the record back to its last applied state: the unapplied tray flag and the
    // seconds value return to their earlier values.
    EXPECT_FALSE(m_record->Get(setting::MinimizeToTray)) << "the unapplied edit is lost";
    EXPECT_EQ(m_record->Get(setting::MinimumLength), "8");
    EXPECT_TRUE(m_record->Get(setting::StartOnStartup)) << "the applied edit stays";
    EXPECT_FALSE(m_record->Get(setting::CloseToTray)) << "setting.ini is not read again";

    // A new window is built from the same record, hidden and with Apply off, and it does not read
    // or write the file.
    frmOptions *second = Options().Window();
    EXPECT_FALSE(second->isVisible()) << "recreated hidden";
    EXPECT_EQ(&second->settings(), m_record.get()) << "the same record";
    EXPECT_FALSE(second->chkMinimizetoTray->isChecked());
    EXPECT_TRUE(second->chkStartStartUp->isChecked());
    EXPECT_FALSE(second->chkClosetoTray->isChecked());
    EXPECT_FALSE(second->cmdApply->isEnabled());
    EXPECT_EQ(fileBytes(), before) << "nothing written: no second day-of-use count";

    // A window closed just before the run ends goes with the record it is bound to.
    QPointer<frmOptions> closing = second;
    closing->close();
    NewRun();
    EXPECT_TRUE(closing.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(OptionsTest, TheTraySwitchSetsTheBoxLeavesApplyOffAndWritesNothing)
{
    frmOptions *o = window();
    o->chkStartStartUp->click();
    ASSERT_TRUE(o->cmdApply->isEnabled());
    const QByteArray before = fileBytes();
    // The tray switch changes the box and the record but turns Apply off even though another edit
    // is pending, and it writes nothing.
    o->SetMonitorFromTray(false);
    EXPECT_FALSE(o->chkEnableEngine->isChecked());
    EXPECT_FALSE(o->settings().Get(setting::EnableVideoMonitor));
    EXPECT_FALSE(o->cmdApply->isEnabled());
    o->SetMonitorFromTray(true);
    EXPECT_TRUE(o->chkEnableEngine->isChecked());
    EXPECT_FALSE(o->cmdApply->isEnabled());
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(OptionsTest, CheckForUpdateSaysWhenThisIsTheLatestVersion)
{
    // The server serves this temporary root, and the update check reads rcxdata/version.ini from
    // it.
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("rcxdata")));
    rc::test::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root.path())) << nginx.ErrorText().toStdString();
    SetUpdateServerForTesting(QStringLiteral("http://127.0.0.1:%1").arg(nginx.HttpPort()));
    // Replaces the published file with an Update section holding the given version and a download
    // URL.
    const auto publish = [&root](const QString &version) {
        QFile file(root.filePath(QStringLiteral("rcxdata/version.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            "[Update]\nversion=" + version.toUtf8() + "\nDownloadURLRCX=http://127.0.0.1/s.exe\n");
    };
    QSignalSpy mainWanted(&Options(), &OptionsWindow::mainWindowWanted);
    frmOptions *o = window();

    publish(RunningVersionText());
    o->cmdCheckNow->click();
    EXPECT_FALSE(o->cmdCheckNow->isEnabled()) << "one check at a time";
    // The check runs asynchronously, so the test polls for up to 15 seconds until a message box is
    // recorded.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_boxes.empty(); }, 15000));
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("This is the latest version!"));
    EXPECT_EQ(m_boxes[0].captions, QStringList { QStringLiteral("OK") });
    // A check that finds the same version asks once for the main window.
    EXPECT_EQ(mainWanted.count(), 1);
    EXPECT_TRUE(o->cmdCheckNow->isEnabled());

    publish(QStringLiteral("99.0.0"));
    o->cmdCheckNow->click();
    // A newer version opens an update window instead: no further message box and no further main
    // window request.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (qobject_cast<frmUpdate *>(w) && w->isVisible())
                    return true;
            return false;
        },
        15000));
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(mainWanted.count(), 1);
}

TEST_F(OptionsTest, CheckForUpdateSaysWhenTheServerCannotBeReached)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("rcxdata")));
    rc::test::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root.path())) << nginx.ErrorText().toStdString();
    const QString versionIni = root.filePath(QStringLiteral("rcxdata/version.ini"));
    const QString unreachable = QStringLiteral("Could not reach the update server.");
    // Each row sets up one server state. A closed port, a missing file and an unparsable reply all
    // give the same message; only a matching version gives the latest-version message.
    const struct
    {
        const char *name;
        bool closedPort;
        QByteArray published; // empty: nothing published (404)
        QString said;
    } rows[] = {
        { "closed port", true, {}, unreachable },
        { "404", false, {}, unreachable },
        { "garbage", false, QByteArrayLiteral("<html><body>Welcome</body></html>"), unreachable },
        { "latest", false, "[Update]\nversion=" + RunningVersionText().toUtf8() + "\n",
            QStringLiteral("This is the latest version!") },
    };
    frmOptions *o = window();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(versionIni);
        if (!row.published.isEmpty()) {
            QFile file(versionIni);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.published);
        }
        SetUpdateServerForTesting(
            QStringLiteral("http://127.0.0.1:%1")
                .arg(row.closedPort ? rc::test::FreeLoopbackPort() : nginx.HttpPort()));
        // The recorder is cleared so each row must produce exactly one box of its own.
        m_boxes.clear();
        o->cmdCheckNow->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_boxes.empty(); }, 15000));
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, row.said);
        EXPECT_EQ(m_boxes[0].captions, QStringList { QStringLiteral("OK") });
        EXPECT_TRUE(o->cmdCheckNow->isEnabled());
    }
}

TEST_F(OptionsTest, AFailedApplyIsShownAndOkStillHides)
{
    QSignalSpy applied(&Options(), &OptionsWindow::settingsApplied);
    frmOptions *o = window();
    o->chkMinimizetoTray->click();
    // The file is made read-only so that Apply's write fails.
    ASSERT_TRUE(QFile::setPermissions(
        settingsPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray before = fileBytes();

    o->cmdApply->click();
    ASSERT_EQ(m_notifier.messages.size(), 1u);
    EXPECT_EQ(m_notifier.messages[0].caption, "Error");
    EXPECT_EQ(m_notifier.messages[0].icon, MessageIcon::Error);
    // After a failed write Apply stays enabled and no signal is sent, so the edit remains pending.
    EXPECT_TRUE(o->cmdApply->isEnabled());
    EXPECT_EQ(applied.count(), 0);

    // OK still hides the window even though its write fails, and it sends no signal.
    o->cmdOK->click();
    EXPECT_FALSE(o->isVisible());
    EXPECT_EQ(applied.count(), 0);
    EXPECT_EQ(fileBytes(), before);
    // Owner write permission is restored after the test.
    QFile::setPermissions(settingsPath(), QFile::ReadOwner | QFile::WriteOwner);
}
