#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

namespace rc {
class Settings;
}

namespace rc::jobs {

class JobScheduler;

// What the job windows (download window, convert window) need of the program: where to
// hand their rows, the settings and the folder history, and the list's page. The main
// window implements it; tests give a small stand-in. The list's buttons follow the
// scheduler's signals, not the windows.
class JobHost
{
public:
    virtual ~JobHost() = default;

    virtual JobScheduler &Scheduler() = 0;
    // The program's live settings record (DownloadPath, FileExistsAction,
    // DownloadImmediately ...).
    virtual Settings &Record() = 0;
    // The download folder with its placeholders expanded, ending in "/".
    virtual QString DownloadPath() const = 0;
    // The folder history the job windows list under "Save  to:" (lives for the run).
    virtual QStringList &FolderHistory() = 0;

    // The main window's switch to its download page.
    virtual void ShowDownloadPage() = 0;
    // Makes the row current (buttons and menus follow it) and gives the list the focus.
    virtual void SelectRow(const std::string &key) = 0;
    // The offer shown in the window with handle has been answered ("Download" or "Cancel"),
    // so its address can be offered again.
    virtual void ReleaseOffer(std::int64_t handle) = 0;
};

} // namespace rc::jobs
