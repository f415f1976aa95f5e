/*
 * Drives the dialog helpers and the progress bar through a real QApplication event loop, checking
 * that each dialog call returns at once and reports its result later through a callback. Each
 * dialog test starts a dialog, finds the new top-level window with openDialog and checks the
 * properties the caller passed. It then clicks, presses Esc, accepts or rejects the dialog and
 * waits up to five seconds for the callback. A std::optional result tells "callback not run yet"
 * apart from "run with an empty or zero answer".
 */
#include "controls/CommonDialogControl.h"
#include "controls/MessageBoxEx.h"
#include "controls/ProgressBarControl.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace rc;

namespace {
// Polls the top-level widgets for up to 5000 ms until a visible widget of type T appears, and
// returns nullptr on timeout; the qWaitFor result is discarded, so callers must ASSERT on the
// returned pointer.
template <typename T> T *openDialog()
{
    T *found = nullptr;
    (void)QTest::qWaitFor(
        [&found] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                // The loop does not stop at the first match, so when several visible T windows
                // exist, the one listed last is returned.
                if (auto *dialog = qobject_cast<T *>(widget); dialog && dialog->isVisible())
                    found = dialog;
            }
            return found != nullptr;
        },
        5000);
    return found;
}
} // namespace

TEST(ProgressBarControl, ClampsItsValueAndShowsTheSuffix)
{
    ProgressBarControl bar;
    QSignalSpy changed(&bar, &ProgressBarControl::valueChanged);
    bar.SetSuffix(QStringLiteral("%"));
    // Each pair is the value given and the value expected back; input outside 0..100 is clamped,
    // so 250 gives 100 and -3 gives 0.
    const std::pair<int, int> rows[]
        = { { 45, 45 }, { 100, 100 }, { 250, 100 }, { -3, 0 }, { 0, 0 }, { 7, 7 } };
    for (const auto &[given, kept] : rows) {
        bar.SetValue(given);
        EXPECT_EQ(bar.Value(), kept) << given;
        EXPECT_EQ(bar.Text(), QString::number(kept) + QStringLiteral("%"));
    }
    // Only real changes are announced: 45, 100, 0, 7.
    EXPECT_EQ(changed.count(), 4);
    // Showing and grabbing checks that the bar paints at a real size; the grab only has to be
    // non-null.
    bar.resize(200, 20);
    bar.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&bar));
    EXPECT_FALSE(bar.grab().isNull());
}

TEST(MessageBoxEx, ShowsTheCallersCaptionsAndAnswersWithoutBlocking)
{
    struct Row
    {
        int clicked; // index of the button clicked, -1 for Esc
        // Expected callback index; Esc is expected to give 1, the index of Cancel, the same as
        // clicking Cancel.
        int answer;
    };
    for (const Row row : { Row { 0, 0 }, Row { 1, 1 }, Row { -1, 1 } }) {
        SCOPED_TRACE(row.clicked);
        // A fresh, shown parent for each row keeps the rows independent of each other.
        QWidget parent;
        parent.show();
        std::optional<int> answer;
        ShowMessageBoxEx(&parent,
            { MessageIcon::Information, QStringLiteral("Update"),
                QStringLiteral("Download Completely!"),
                { QStringLiteral("Install"), QStringLiteral("Cancel") } },
            [&answer](int index) { answer = index; });
        EXPECT_FALSE(answer.has_value()) << "the box must not block its caller";
        QMessageBox *box = openDialog<QMessageBox>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Update"));
        EXPECT_EQ(box->text(), QStringLiteral("Download Completely!"));
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        const QList<QAbstractButton *> buttons = box->buttons();
        QStringList captions;
        for (QAbstractButton *button : buttons)
            captions << button->text();
        EXPECT_TRUE(captions.contains(QStringLiteral("Install")));
        EXPECT_TRUE(captions.contains(QStringLiteral("Cancel")));
        // Exactly the two captions the caller gave, with no standard buttons added.
        EXPECT_EQ(captions.size(), 2);
        if (row.clicked < 0) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            const QString caption
                = row.clicked == 0 ? QStringLiteral("Install") : QStringLiteral("Cancel");
            // Buttons are matched by caption, not by position, because QMessageBox may lay them
            // out in its own order.
            for (QAbstractButton *button : buttons)
                if (button->text() == caption)
                    button->click();
        }
        // The callback runs later from the event loop, so the test waits for it instead of reading
        // it straight after the click.
        ASSERT_TRUE(QTest::qWaitFor([&answer] { return answer.has_value(); }, 5000));
        EXPECT_EQ(*answer, row.answer);
    }
}

TEST(MessageBoxEx, TheTestHandlerReplacesTheBox)
{
    std::vector<MessageBoxRequest> asked;
    // The handler receives the request instead of a real box being built, and it answers
    // synchronously with index 1.
    SetMessageBoxHandlerForTesting(
        [&asked](const MessageBoxRequest &request, MessageBoxAnswer answer) {
            asked.push_back(request);
            answer(1);
        });
    int answer = -1;
    ShowMessageBoxEx(nullptr,
        { MessageIcon::Error, QStringLiteral("T"), QStringLiteral("x"),
            { QStringLiteral("A"), QStringLiteral("B") } },
        [&answer](int index) { answer = index; });
    // Resetting to an empty handler before the checks keeps a failed ASSERT below from leaving the
    // handler installed for later tests.
    SetMessageBoxHandlerForTesting({});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].icon, MessageIcon::Error);
    EXPECT_EQ(answer, 1);
    // No QMessageBox may exist, because the handler replaced the box entirely.
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QMessageBox *>(widget), nullptr);
}

TEST(CommonDialogControl, TheSaveDialogProposesTheNameAndReturnsTheChoiceOrNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Accepting returns the proposed path unchanged; rejecting must still call back, with an empty
    // string.
    for (const bool accept : { true, false }) {
        SCOPED_TRACE(accept);
        std::optional<QString> chosen;
        CommonDialogControl::ShowSave(nullptr, QStringLiteral("Save Update File to:"),
            QStringLiteral("*.exe"), dir.filePath(QStringLiteral("setup.exe")),
            [&chosen](const QString &path) { chosen = path; });
        EXPECT_FALSE(chosen.has_value());
        QFileDialog *dialog = openDialog<QFileDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save Update File to:"));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->nameFilters(), QStringList { QStringLiteral("*.exe") });
        // The folder of the proposed file becomes the dialog's starting directory.
        EXPECT_EQ(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
        if (accept)
            static_cast<QDialog *>(dialog)->accept();
        else
            dialog->reject();
        ASSERT_TRUE(QTest::qWaitFor([&chosen] { return chosen.has_value(); }, 5000));
        EXPECT_EQ(*chosen, accept ? dir.filePath(QStringLiteral("setup.exe")) : QString());
    }
}

TEST(CommonDialogControl, TheFolderBrowserReturnsTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::optional<QString> chosen;
    CommonDialogControl::BrowseFolder(
        nullptr, QString(), dir.path(), [&chosen](const QString &path) { chosen = path; });
    QFileDialog *dialog = openDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->selectFile(dir.path());
    static_cast<QDialog *>(dialog)->accept();
    ASSERT_TRUE(QTest::qWaitFor([&chosen] { return chosen.has_value(); }, 5000));
    // Both paths go through QDir::absolutePath, so two spellings of the same folder still compare
    // equal.
    EXPECT_EQ(QDir(*chosen).absolutePath(), QDir(dir.path()).absolutePath());
}
