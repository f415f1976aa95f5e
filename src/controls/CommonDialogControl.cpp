/*
 * Opens the open-file, save-file and folder dialogs without blocking. The three public entry
 * points each build a CommonDialogRequest and pass it to Show, which either hands it to a
 * process-wide test handler or builds a QFileDialog that deletes itself when closed. The caller's
 * callback is wrapped so that an empty one is skipped. The dialog's finished signal delivers
 * either the first selected path or the empty text.
 */
#include "controls/CommonDialogControl.h"

#include <QFileDialog>
#include <QFileInfo>

namespace rc {

namespace {
// A function-local static exists on first use, whatever the order of static initialisation; while
// it holds an empty function, real dialogs are shown.
CommonDialogControl::Handler &testHandler()
{
    static CommonDialogControl::Handler handler;
    return handler;
}
} // namespace

void CommonDialogControl::SetHandlerForTesting(Handler handler)
{
    testHandler() = std::move(handler);
}

void CommonDialogControl::ShowOpen(QWidget *parent, const QString &title, const QString &filter,
    const QString &initialPath, CommonDialogAnswer onAnswer)
{
    Show(parent, { CommonDialogRequest::Kind::OpenFile, title, filter, initialPath },
        std::move(onAnswer));
}

void CommonDialogControl::ShowSave(QWidget *parent, const QString &title, const QString &filter,
    const QString &initialPath, CommonDialogAnswer onAnswer)
{
    Show(parent, { CommonDialogRequest::Kind::SaveFile, title, filter, initialPath },
        std::move(onAnswer));
}

void CommonDialogControl::BrowseFolder(
    QWidget *parent, const QString &title, const QString &startFolder, CommonDialogAnswer onAnswer)
{
    Show(parent, { CommonDialogRequest::Kind::BrowseFolder, title, {}, startFolder },
        std::move(onAnswer));
}

void CommonDialogControl::Show(
    QWidget *parent, const CommonDialogRequest &request, CommonDialogAnswer onAnswer)
{
    auto deliver = [onAnswer = std::move(onAnswer)](const QString &path) {
        if (onAnswer)
            onAnswer(path);
    };
    if (testHandler()) {
        testHandler()(request, deliver);
        return;
    }

    auto *dialog = new QFileDialog(parent, request.title);
    // The dialog frees itself after closing, so no caller holds or deletes it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    switch (request.kind) {
    case CommonDialogRequest::Kind::OpenFile:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case CommonDialogRequest::Kind::SaveFile:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        break;
    case CommonDialogRequest::Kind::BrowseFolder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    if (!request.filter.isEmpty())
        dialog->setNameFilter(request.filter);
    if (!request.initialPath.isEmpty()) {
        const QFileInfo info(request.initialPath);
        // A start path ending in '/' is treated as a folder even for open or save; otherwise, e.g.
        // "/home/u/video.mp4", the dialog opens in "/home/u" with "video.mp4" already selected.
        if (request.kind == CommonDialogRequest::Kind::BrowseFolder
            || request.initialPath.endsWith(QLatin1Char('/'))) {
            dialog->setDirectory(request.initialPath);
        } else {
            dialog->setDirectory(info.absolutePath());
            dialog->selectFile(info.fileName());
        }
    }
    // The shared flag lets the answer go out at most once, even if finished is emitted again.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(
        dialog, &QFileDialog::finished, dialog, [dialog, answered, deliver](int result) {
            if (*answered)
                return;
            *answered = true;
            const QStringList files = dialog->selectedFiles();
            deliver(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
        });
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
}

} // namespace rc
