#pragma once

#include "app/Startup.h"
#include "options/OptionsWindow.h"
#include "settings/Settings.h"

#include <string>

namespace rc {

class frmMain;

// The settings record of the run and its options window. Start-up loads the record once
// (LoadSettings); the main window, detection and every later reader read it here, and
// the options window only shows and edits it: opening, closing or rebuilding that window
// never reads setting.ini again.
class ProgramSettings final : public StartupSettings
{
public:
    // The record of the program folder's setting.ini and the user's home folder.
    ProgramSettings();
    ProgramSettings(std::string programFolder, std::string homeDriveRoot,
        const Clock &clock = SystemClock(), Notifier *notifier = nullptr);
    ~ProgramSettings() override;

    Settings &Record() { return m_record; }
    const Settings &Record() const { return m_record; }
    OptionsWindow &Options() { return m_options; }
    bool Loaded() const { return m_loaded; }

    // The tray menu's monitor switch: set the record's value (and so the options window's
    // box) to match and leave "Apply" disabled; nothing is written to setting.ini.
    void SetEnableVideoMonitorUnapplied(bool on);
    // Shows the options window.
    void ShowOptions();

    // Loads setting.ini into the record; only the first call of a run reads the file.
    void LoadSettings() override;
    std::string FileTypes() const override;
    bool NeedCheckUpdate() const override;

    // Lets the options window reach the main window: applied settings run SettingChanged,
    // and a request for the main window shows it.
    void ConnectMainWindow(frmMain &window);

private:
    Settings m_record;
    OptionsWindow m_options;
    bool m_loaded = false;
};

} // namespace rc
