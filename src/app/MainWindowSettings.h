#pragma once

#include <QString>

namespace rc {

// What the main window reads of the live settings record and the little it changes in
// the options window. The options window implements it for the program; keeping the main
// window to this view keeps it independent of that window's controls.
class MainWindowSettings
{
public:
    virtual ~MainWindowSettings() = default;

    virtual bool EnableVideoMonitor() const = 0;
    virtual bool StartOnStartup() const = 0;
    virtual bool MinimizeToTray() const = 0;
    virtual bool CloseToTray() const = 0;
    virtual int MaxJobs() const = 0; // 1..20
    virtual QString DownloadPath() const = 0; // placeholders already expanded
    virtual bool AdFilter() const = 0;
    virtual QString MinimumLength() const = 0; // seconds, as typed

    // The tray menu's monitor switch: set the options window's box to match and leave
    // its "Apply" disabled; nothing is written to setting.ini.
    virtual void SetEnableVideoMonitorUnapplied(bool on) = 0;

    // Shows the options window.
    virtual void ShowOptions() = 0;
};

} // namespace rc
