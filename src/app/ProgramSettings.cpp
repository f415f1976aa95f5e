/*
 * Holds the run's settings record and the options window built on it. LoadSettings loads the
 * record once. The tray switch changes the record silently and leaves Apply disabled. ShowOptions
 * brings the options window forward, and ConnectMainWindow lets that window reach the main window.
 */
#include "app/ProgramSettings.h"

#include "ui/frmMain.h"
#include "download/HttpTransfer.h"
#include "options/frmOptions.h"
#include "settings/SettingsLocation.h"
#include "support/ProgramFolder.h"

namespace rc {

ProgramSettings::ProgramSettings()
    : ProgramSettings(ProgramFolder().toStdString(), HomeDriveRootOfUser())
{
}

ProgramSettings::ProgramSettings(
    std::string programFolder, std::string homeDriveRoot, const Clock &clock, Notifier *notifier)
    : m_record(std::move(programFolder), std::move(homeDriveRoot), clock, notifier)
    , m_options(m_record)
{
}

ProgramSettings::~ProgramSettings() = default;

void ProgramSettings::SetEnableVideoMonitorUnapplied(bool on)
{
    m_record.Set(setting::EnableVideoMonitor, on, ChangeOrigin::Silent);
    m_record.SetApplyEnabled(false);
}

void ProgramSettings::ShowOptions()
{
    frmOptions *window = m_options.Window();
    window->show();
    window->raise();
    window->activateWindow();
}

void ProgramSettings::LoadSettings()
{
    if (m_loaded)
        return;
    // Set before any other step, so every later call returns at once.
    m_loaded = true;
    CreateSettingsFileFromDefaults(m_record.ProgramFolder());
    m_record.Load();
    HttpTransfer::SetTransfersYieldToInterface(true);
}

std::string ProgramSettings::FileTypes() const
{
    return m_record.Get(setting::FileTypes);
}

bool ProgramSettings::NeedCheckUpdate() const
{
    return m_record.NeedCheckUpdate();
}

void ProgramSettings::ConnectMainWindow(frmMain &window)
{
    QObject::connect(&m_options, &OptionsWindow::settingsApplied, &window,
        [w = &window] { w->SettingChanged(); });
    // show alone leaves a minimized main window minimized; showNormal restores it before raise.
    QObject::connect(&m_options, &OptionsWindow::mainWindowWanted, &window, [w = &window] {
        w->show();
        w->showNormal();
        w->raise();
    });
}

} // namespace rc
