/*
 * Answers the settings questions of the main window and of start-up by reading the options
 * window's record at each call. Every getter goes through options(), which asks
 * OptionsWindow::Instance() again instead of keeping a pointer. Text values are converted from
 * std::string to QString on the way. ConnectMainWindowToOptions wires the options window's signals
 * to the main window.
 */
#include "app/OptionsSettings.h"

#include "settings/Settings.h"
#include "app/frmMain.h"
#include "options/OptionsWindow.h"
#include "options/frmOptions.h"

namespace rc {
namespace {
// Never kept: the options window may be discarded and rebuilt between two reads.
frmOptions &options()
{
    return *OptionsWindow::Instance();
}
Settings &record()
{
    return options().settings();
}
} // namespace

bool OptionsSettings::EnableVideoMonitor() const
{
    return record().EnableVideoMonitor();
}
bool OptionsSettings::StartOnStartup() const
{
    return record().StartOnStartup();
}
bool OptionsSettings::MinimizeToTray() const
{
    return record().MinimizeToTray();
}
bool OptionsSettings::CloseToTray() const
{
    return record().CloseToTray();
}
int OptionsSettings::MaxJobs() const
{
    return record().MaxJobs();
}
QString OptionsSettings::DownloadPath() const
{
    return QString::fromStdString(record().DownloadPath());
}

bool OptionsSettings::AdFilter() const
{
    return record().AdFilter();
}
QString OptionsSettings::MinimumLength() const
{
    return QString::fromStdString(record().MinimumLength());
}

void OptionsSettings::SetEnableVideoMonitorUnapplied(bool on)
{
    options().SetMonitorFromTray(on);
}

void OptionsSettings::ShowOptions()
{
    frmOptions &window = options();
    window.show();
    window.raise();
    window.activateWindow();
}

void OptionsSettings::LoadOptionsHidden()
{
    // The result is dropped: the call is made for its effect of creating the options window
    // without showing it.
    OptionsWindow::Instance();
}
std::string OptionsSettings::FileTypes() const
{
    return record().FileTypes();
}
bool OptionsSettings::NeedCheckUpdate() const
{
    return record().NeedCheckUpdate();
}

void ConnectMainWindowToOptions(frmMain &window)
{
    // The main window is each connection's context, so both connections end when it is destroyed.
    QObject::connect(&OptionsWindow::Get(), &OptionsWindow::settingsApplied, &window,
        [w = &window] { w->SettingChanged(); });
    QObject::connect(
        &OptionsWindow::Get(), &OptionsWindow::mainWindowWanted, &window, [w = &window] {
            w->show();
            // show alone leaves a minimized window minimized; showNormal restores it before raise
            // brings it forward.
            w->showNormal();
            w->raise();
        });
}

} // namespace rc
