#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QUrl;

namespace rc {

// What the windows ask of the desktop (open a file, show it in the file manager, end the
// program). Tests install their own implementation: either the whole wish, or only the
// desktop calls beneath it (OpenUrl, ShowItemsOverDBus) to keep the choices made here.
class ShellActions
{
public:
    virtual ~ShellActions() = default;
    // Opens the file with the program the desktop associates with it; false when nothing
    // handles it.
    virtual bool OpenWithAssociatedProgram(const QString &path);
    // A folder opens in the file manager; a file opens its folder with the file selected
    // (the folder alone when the file manager cannot select it); a missing path does nothing.
    virtual void ShowInFileManager(const QString &path);
    // Several files of one folder or more: the file manager shows them selected (the first
    // one's folder when it cannot); paths that are missing are left out.
    void ShowFilesInFileManager(const QStringList &paths);
    // Ends the program at once.
    virtual void EndProgram();

protected:
    virtual bool OpenUrl(const QUrl &url);
    // Asks the session's file manager (org.freedesktop.FileManager1.ShowItems) to show the
    // files selected. failed runs, now or when the answer arrives, when no file manager
    // takes the call.
    virtual void ShowItemsOverDBus(const QStringList &fileUris, std::function<void()> failed);
};

ShellActions &CurrentShellActions();
void SetShellActionsForTesting(ShellActions *actions); // nullptr restores the real desktop

} // namespace rc
