#pragma once

#include "app/MainWindowSettings.h"
#include "app/Startup.h"

namespace rc {

// The settings as the options window holds them, read live at every call.
class OptionsSettings final : public MainWindowSettings, public StartupSettings
{
public:
    bool EnableVideoMonitor() const override;
    bool StartOnStartup() const override;
    bool MinimizeToTray() const override;
    bool CloseToTray() const override;
    int MaxJobs() const override;
    QString DownloadPath() const override;
    bool AdFilter() const override;
    QString MinimumLength() const override;
    void SetEnableVideoMonitorUnapplied(bool on) override;
    void ShowOptions() override;

    void LoadOptionsHidden() override;
    std::string FileTypes() const override;
    bool NeedCheckUpdate() const override;
};

class frmMain;

// Lets the options window reach the main window: applied settings run SettingChanged, and
// a request for the main window shows it.
void ConnectMainWindowToOptions(frmMain &window);

} // namespace rc
