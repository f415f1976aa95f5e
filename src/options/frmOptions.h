#pragma once

#include "settings/Settings.h"

#include <QWidget>

#include <array>
#include <functional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;

namespace rc {

// The options window: shows and edits the program's settings record, which was loaded
// once at start-up and outlives it. Every edit counts at once for every reader of the
// record; the buttons decide whether the edits are also written to setting.ini. Shown and
// hidden any number of times; the title bar's close box undoes the unapplied edits and
// discards the window (OptionsWindow builds the next one from the record).
class frmOptions : public QWidget
{
    Q_OBJECT
public:
    // record must outlive the window; nothing is read from setting.ini here.
    explicit frmOptions(Settings &record, QWidget *parent = nullptr);
    ~frmOptions() override;

    // The settings record the controls are bound to (live: an edit counts at once).
    Settings &settings() { return m_settings; }

    // The tray menu's monitor switch: sets "Enable video monitor engine" to `on` and leaves
    // "Apply" disabled; nothing is written to setting.ini.
    void SetMonitorFromTray(bool on);
    bool ApplyEnabled() const;

    // The buttons' actions, callable directly (tests, the main window).
    bool Apply(); // write setting.ini, disable Apply, run the record's applied handler
    void RestoreDefaults(int page); // page 0 General, 1 Monitor, 2 Download
    void SelectPage(int page);
    int CurrentPage() const;

    QTabBar *tbsOptions = nullptr;
    std::array<QWidget *, 3> pages {};

    QCheckBox *chkEnableEngine = nullptr;
    QCheckBox *chkStartStartUp = nullptr;
    QCheckBox *chkMinimizetoTray = nullptr;
    QCheckBox *chkClosetoTray = nullptr;
    QPushButton *cmdCheckNow = nullptr;
    QLabel *lblUpdate = nullptr;
    QComboBox *cboUpdate = nullptr;

    QGroupBox *fraFileTypes = nullptr;
    QPlainTextEdit *txtFileTypes = nullptr;
    QLabel *lblFileTypesNote = nullptr;
    QCheckBox *Check_adfilter = nullptr;
    QLabel *lblLessThan = nullptr;
    QLineEdit *txtFileSize = nullptr;
    QLabel *lblSeconds = nullptr;

    QGroupBox *fraDownloadPath = nullptr;
    QLineEdit *txtDownloadPath = nullptr;
    QPushButton *cmdBrowse = nullptr;
    QLabel *lblFileExisted = nullptr;
    QComboBox *cboFileExistedAction = nullptr;
    QCheckBox *chkDeleteOriginalFile = nullptr;
    QLabel *lblJobs = nullptr;
    QComboBox *cboJobs = nullptr;

    std::array<QPushButton *, 3> cmdReset {};
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;
    QPushButton *cmdApply = nullptr;

Q_SIGNALS:
    // "Check for update" found nothing new and wants the main window shown.
    void mainWindowWanted();
    // The close box discarded this window; it is deleted soon after.
    void discarded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildGeneralPage(QWidget *page);
    void buildMonitorPage(QWidget *page);
    void buildDownloadPage(QWidget *page);
    void connectControls();
    void showSettings(); // record -> controls
    void onOk();
    void onCancel();
    void onBrowse();
    void onCheckNow();
    void onSettingChanged(SettingField field);
    // Binds a control to the setting it edits (a list's position is the value - firstValue).
    void bind(QCheckBox *box, Setting<bool> name);
    void bind(QComboBox *list, Setting<int> name, int firstValue);
    void bind(QLineEdit *box, Setting<std::string> name);
    void bind(QPlainTextEdit *box, Setting<std::string> name);

    Settings &m_settings;
    // How each setting is shown in its control (record -> control).
    std::vector<std::pair<SettingField, std::function<void()>>> m_show;
    int m_showing = 0; // > 0 while the controls are being filled from the record
    bool m_centred = false;
    bool m_checking = false;
};

} // namespace rc
