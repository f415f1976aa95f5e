#pragma once

#include <QWidget>

#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;

namespace rc {

class Settings;

// The options window. Its controls are the live settings of the run: it is created hidden
// at start-up (construction loads setting.ini), shown and hidden any number of times, and
// every other window reads the settings through it at the moment it needs them (get it
// from OptionsWindow::Instance(), never keep the pointer: closing the window with the
// title bar's close box discards it, and the next Instance() builds a new one from the file).
class frmOptions : public QWidget
{
    Q_OBJECT
public:
    explicit frmOptions(QWidget *parent = nullptr);
    ~frmOptions() override;

    // The settings record the controls are bound to (live: an edit counts at once).
    Settings &settings() { return *m_settings; }

    // The tray menu's monitor switch: sets "Enable video monitor engine" to `on` and leaves
    // "Apply" disabled; nothing is written to setting.ini.
    void SetMonitorFromTray(bool on);
    bool ApplyEnabled() const;

    // The buttons' actions, callable directly (tests, the main window).
    bool Apply(); // write setting.ini, disable Apply, emit settingsApplied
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
    // After a successful Apply or OK: the main window runs its SettingChanged.
    void settingsApplied();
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
    void onSettingChanged(int field);

    std::unique_ptr<Settings> m_settings;
    int m_showing = 0; // > 0 while the controls are being filled from the record
    bool m_centred = false;
    bool m_checking = false;
};

} // namespace rc
