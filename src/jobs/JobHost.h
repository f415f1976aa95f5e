#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

namespace rc {
class Settings;
}

namespace rc::jobs {

class JobList;

// What the job windows (download job window, convert dialog) need of the main window.
// The main window implements it; tests give a small stand-in.
class JobHost
{
public:
    virtual ~JobHost() = default;

    virtual JobList &Jobs() = 0;
    // The program's live settings record (DownloadPath, FileExistsAction, DeleteOriginal,
    // DownloadImmediately ...).
    virtual Settings &Record() = 0;
    // The download folder with its placeholders expanded, ending in "/".
    virtual QString DownloadPath() const = 0;
    // The folder history the job windows list under "Save  to:" (lives for the run).
    virtual QStringList &FolderHistory() = 0;

    // The main window's switch to its download page.
    virtual void ShowDownloadPage() = 0;
    // Makes the row current and runs the list's item-click handling for it (buttons and
    // menus follow the row), then gives the list the focus.
    virtual void SelectRow(const std::string &key) = 0;
    // The buttons and menus from the selected row (no effect without one).
    virtual void ReSetBtnState() = 0;
    // A job just started: Delete and Stop enabled, Start disabled.
    virtual void JobStarted() = 0;
    // The offer shown in the window with handle has been answered ("Download" or "Cancel"),
    // so its address can be offered again.
    virtual void ReleaseOffer(std::int64_t handle) = 0;
};

} // namespace rc::jobs
