#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace rc {

// The open-file, save-file and folder-browser dialogs. They never block: each opens the
// dialog and later calls back with the chosen path, or with the empty text when the user
// cancelled.
struct CommonDialogRequest
{
    enum class Kind { OpenFile, SaveFile, BrowseFolder };
    Kind kind = Kind::OpenFile;
    QString title;
    QString filter; // e.g. "*.exe" or "Videos (*.mp4 *.flv)"
    QString initialPath; // proposed file (save/open) or starting folder (browse)
};

using CommonDialogAnswer = std::function<void(const QString &chosenPath)>;

class CommonDialogControl
{
public:
    static void ShowOpen(QWidget *parent, const QString &title, const QString &filter,
        const QString &initialPath, CommonDialogAnswer onAnswer);
    static void ShowSave(QWidget *parent, const QString &title, const QString &filter,
        const QString &initialPath, CommonDialogAnswer onAnswer);
    static void BrowseFolder(QWidget *parent, const QString &title, const QString &startFolder,
        CommonDialogAnswer onAnswer);
    static void Show(
        QWidget *parent, const CommonDialogRequest &request, CommonDialogAnswer onAnswer);

    // Tests replace the dialogs: the handler gets each request and answers it. An empty
    // function restores the real dialogs.
    using Handler = std::function<void(const CommonDialogRequest &, CommonDialogAnswer)>;
    static void SetHandlerForTesting(Handler handler);
};

} // namespace rc
