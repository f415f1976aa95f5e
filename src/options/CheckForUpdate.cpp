/*
 * Runs one update check tied to the application object. The answer becomes either the update
 * window or a call to showMainWindow, and the outcome is reported through answered.
 */
#include "options/CheckForUpdate.h"

#include "options/UpdateCheck.h"
#include "options/frmUpdate.h"
#include "support/InstalledLayout.h"
#include "support/ProgramFolder.h"

#include <QCoreApplication>

namespace rc {

void CheckForUpdate(
    std::function<void()> showMainWindow, std::function<void(UpdateAnswer)> answered)
{
    FetchUpdateInfo(QCoreApplication::instance(),
        [showMainWindow = std::move(showMainWindow), answered = std::move(answered)](
            const UpdateInfo &info) {
            // Nothing to offer: reached separates a server that answered (Latest) from no usable
            // answer at all (Unreachable).
            if (!info.found) {
                if (showMainWindow)
                    showMainWindow();
                if (answered)
                    answered(info.reached ? UpdateAnswer::Latest : UpdateAnswer::Unreachable);
                return;
            }
            // The window gets showMainWindow so that declining the update still brings up the main
            // window.
            auto *window = new frmUpdate(showMainWindow);
            window->SetPackageManaged(IsInstalledLayout(ProgramFolder().toStdString()));
            window->SetOffer(
                info.version, RunningVersionText(), info.url, info.description, info.sha256);
            window->show();
            if (answered)
                answered(UpdateAnswer::Offered);
        });
}

} // namespace rc
