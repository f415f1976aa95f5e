#pragma once

#include <QString>

namespace rc {

class Settings;

// What the main window reads of the program's live settings record and the little it
// changes there; keeping the main window to this view keeps it independent of the options
// window.
class MainWindowSettings
{
public:
    virtual ~MainWindowSettings() = default;

    // The record itself, for the detection the window owns (it reads the record live).
    virtual const Settings &Record() const = 0;
    // The same record for the job windows, which keep the user's last choices in it
    // ("Download immediately").
    virtual Settings &Record() = 0;

    virtual bool EnableVideoMonitor() const = 0;
    virtual bool StartOnStartup() const = 0;
    virtual bool MinimizeToTray() const = 0;
    virtual bool CloseToTray() const = 0;
    virtual int MaxJobs() const = 0; // 1..20
    virtual QString DownloadPath() const = 0; // placeholders already expanded
    virtual bool AdFilter() const = 0;
    virtual QString MinimumLength() const = 0; // seconds, as typed

    // The tray menu's monitor switch: set the record's field (and so the options window's
    // box) to match and leave "Apply" disabled; nothing is written to setting.ini.
    virtual void SetEnableVideoMonitorUnapplied(bool on) = 0;

    // Shows the options window.
    virtual void ShowOptions() = 0;
};

} // namespace rc
