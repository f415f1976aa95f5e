/*
 * Builds the three-page options window and keeps its controls in step with a shared Settings
 * record in both directions. Each bind() connects a control's change signal to Settings::Set and
 * stores a closure in m_show that refreshes the control from the record. SettingsSignals reports
 * each changed field to onSettingChanged, which reruns only the closures for that field. The
 * m_showing counter is raised while closures run, so filling a control never writes back into the
 * record. The OK, Apply, Cancel and reset buttons only forward to the record.
 */
#include "options/frmOptions.h"

#include "controls/CommonDialogControl.h"
#include "controls/MessageBoxEx.h"
#include "controls/ToolWindow.h"
#include "controls/WindowPlacement.h"
#include "options/CheckForUpdate.h"
#include "settings/Settings.h"
#include "settings/SettingsSignals.h"
#include "support/FileNaming.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

namespace rc {

namespace {
// 15 twips per pixel: the window is 6420 x 6450 twips, the shown page sits at 210/600.
constexpr int kWindowWidth = 428;
constexpr int kWindowHeight = 430;
constexpr QPoint kPageOrigin { 14, 40 };
constexpr QSize kPageSize { 400, 300 };

// Reads the std::string as UTF-8 with its explicit length, so a zero byte inside does not end the
// text; the binds write back with toStdString, which is UTF-8 too.
QString fromStd(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The position is the stored value: cboUpdate is bound with firstValue 0, so index 2 ("2Weeks")
// reads and writes UpdateInterval 2.
const QStringList kUpdateIntervals { QStringLiteral("Never"), QStringLiteral("1Week"),
    QStringLiteral("2Weeks"), QStringLiteral("1Month"), QStringLiteral("3Month") };
} // namespace

frmOptions::frmOptions(Settings &record, QWidget *parent)
    : QWidget(parent, ToolWindowFlags)
    , m_settings(record)
{
    setObjectName(QStringLiteral("frmOptions"));
    // Closing it never ends the program (the main window may be hidden in the tray).
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Options"));
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSizeF(8.25);
    setFont(windowFont);
    setFixedSize(kWindowWidth, kWindowHeight);

    tbsOptions = new QTabBar(this);
    tbsOptions->setObjectName(QStringLiteral("tbsOptions"));
    tbsOptions->addTab(QStringLiteral("General"));
    tbsOptions->addTab(QStringLiteral("Monitor"));
    tbsOptions->addTab(QStringLiteral("Download"));
    tbsOptions->setTabToolTip(0, QStringLiteral("Set Options for General"));
    tbsOptions->setTabToolTip(1, QStringLiteral("Set Options for Video Monitor"));
    tbsOptions->setTabToolTip(2, QStringLiteral("Set Options for Download"));
    tbsOptions->setExpanding(false);
    tbsOptions->setGeometry(8, 8, kWindowWidth - 16, 28);

    // All three pages share one size; SelectPage later shows one at kPageOrigin and parks the
    // others off the window.
    for (int i = 0; i < 3; ++i) {
        pages[i] = new QWidget(this);
        pages[i]->setObjectName(QStringLiteral("page%1").arg(i));
        pages[i]->resize(kPageSize);
    }
    buildGeneralPage(pages[0]);
    buildMonitorPage(pages[1]);
    buildDownloadPage(pages[2]);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdApply = new QPushButton(QStringLiteral("Apply"), this);
    cmdApply->setObjectName(QStringLiteral("cmdApply"));
    const int buttonTop = kWindowHeight - 40;
    // Buttons are 80 wide on an 88 pitch, right-aligned with an 8-pixel margin: OK at 428 - 264 -
    // 8 = 156, Cancel at 244, Apply at 332, all at y = 430 - 40 = 390.
    cmdOK->setGeometry(kWindowWidth - 3 * 88 - 8, buttonTop, 80, 26);
    cmdCancel->setGeometry(kWindowWidth - 2 * 88 - 8, buttonTop, 80, 26);
    cmdApply->setGeometry(kWindowWidth - 88 - 8, buttonTop, 80, 26);
    cmdOK->setDefault(true);

    // Each field the record reports as changed goes to onSettingChanged, which refreshes only the
    // controls registered for that field.
    connect(new SettingsSignals(m_settings, this), &SettingsSignals::changed, this,
        &frmOptions::onSettingChanged);

    // connectControls must come before showSettings, because showSettings only walks the m_show
    // closures that the bind() calls register.
    connectControls();
    SelectPage(0);
    showSettings();
    // The window sees keys before its controls (Ctrl+Tab, Esc).
    qApp->installEventFilter(this);
}

frmOptions::~frmOptions() = default;

// Every control is parented to the page, and the page to the window, so Qt's parent ownership
// deletes them with the window.
void frmOptions::buildGeneralPage(QWidget *page)
{
    chkEnableEngine = new QCheckBox(QStringLiteral("Enable video monitor engine"), page);
    chkStartStartUp = new QCheckBox(QStringLiteral("Start on system statup"), page);
    chkMinimizetoTray = new QCheckBox(QStringLiteral("Minimise to system tray"), page);
    chkClosetoTray = new QCheckBox(QStringLiteral("Close to system tray"), page);
    cmdCheckNow = new QPushButton(QStringLiteral("Check for update"), page);
    cmdCheckNow->setObjectName(QStringLiteral("cmdCheckNow"));
    lblUpdate = new QLabel(QStringLiteral("Check for update automatically"), page);
    cboUpdate = new QComboBox(page);
    cboUpdate->addItems(kUpdateIntervals);
    // The interval is set only by the file and by "Restore default settings".
    lblUpdate->hide();
    cboUpdate->hide();
    // cmdReset is indexed by page number; connectControls passes that same index to
    // RestoreDefaults.
    cmdReset[0] = new QPushButton(QStringLiteral("Restore default settings"), page);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    for (QCheckBox *box : { chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray })
        layout->addWidget(box);
    auto *checkRow = new QHBoxLayout;
    checkRow->addWidget(cmdCheckNow);
    checkRow->addStretch(1);
    layout->addLayout(checkRow);
    auto *intervalRow = new QHBoxLayout;
    intervalRow->addWidget(lblUpdate);
    intervalRow->addWidget(cboUpdate);
    intervalRow->addStretch(1);
    layout->addLayout(intervalRow);
    layout->addStretch(1);
    auto *resetRow = new QHBoxLayout;
    resetRow->addStretch(1);
    resetRow->addWidget(cmdReset[0]);
    layout->addLayout(resetRow);
}

void frmOptions::buildMonitorPage(QWidget *page)
{
    fraFileTypes = new QGroupBox(QStringLiteral("Monitor the following file types: "), page);
    txtFileTypes = new QPlainTextEdit(fraFileTypes);
    txtFileTypes->setObjectName(QStringLiteral("txtFileTypes"));
    txtFileTypes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves focus instead of inserting a tab character into the file-type list.
    txtFileTypes->setTabChangesFocus(true);
    lblFileTypesNote
        = new QLabel(QStringLiteral("(separaate file types with semicolon)"), fraFileTypes);
    auto *frameLayout = new QVBoxLayout(fraFileTypes);
    frameLayout->addWidget(txtFileTypes);
    frameLayout->addWidget(lblFileTypesNote);

    Check_adfilter = new QCheckBox(QStringLiteral("Enable Advertising Filter"), page);
    lblLessThan = new QLabel(QStringLiteral("Do not monitor the video which less than "), page);
    txtFileSize = new QLineEdit(page);
    txtFileSize->setObjectName(QStringLiteral("txtFileSize"));
    txtFileSize->setFixedWidth(40);
    lblSeconds = new QLabel(QStringLiteral("seconds."), page);
    cmdReset[1] = new QPushButton(QStringLiteral("Restore default settings"), page);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(fraFileTypes, 1);
    layout->addWidget(Check_adfilter);
    auto *secondsRow = new QHBoxLayout;
    secondsRow->setSpacing(2);
    secondsRow->addWidget(lblLessThan);
    secondsRow->addWidget(txtFileSize);
    secondsRow->addWidget(lblSeconds);
    secondsRow->addStretch(1);
    layout->addLayout(secondsRow);
    auto *resetRow = new QHBoxLayout;
    resetRow->addStretch(1);
    resetRow->addWidget(cmdReset[1]);
    layout->addLayout(resetRow);
}

void frmOptions::buildDownloadPage(QWidget *page)
{
    fraDownloadPath = new QGroupBox(QStringLiteral("Default locationg of downloaded files"), page);
    txtDownloadPath = new QLineEdit(fraDownloadPath);
    txtDownloadPath->setObjectName(QStringLiteral("txtDownloadPath"));
    cmdBrowse = new QPushButton(QStringLiteral("Browse..."), fraDownloadPath);
    auto *frameLayout = new QHBoxLayout(fraDownloadPath);
    frameLayout->addWidget(txtDownloadPath, 1);
    frameLayout->addWidget(cmdBrowse);

    lblFileExisted = new QLabel(QStringLiteral("If the file already exists:"), page);
    cboFileExistedAction = new QComboBox(page);
    cboFileExistedAction->addItems({ QStringLiteral("Rename"), QStringLiteral("Overwrite") });
    chkDeleteOriginalFile = new QCheckBox(
        QStringLiteral("Delete the original downloaded files after conversion is finish"), page);
    lblJobs = new QLabel(QStringLiteral("Max simultaneous jobs:  "), page);
    cboJobs = new QComboBox(page);
    // Twenty entries, with "1" at index 0, matching bind(cboJobs, MaxJobs, 1): MaxJobs 4 shows as
    // index 3.
    for (int jobs = 1; jobs <= 20; ++jobs)
        cboJobs->addItem(QString::number(jobs));
    // Starts with no selection until showSettings sets it; this runs before bind connects the
    // signal, so nothing is written to the record.
    cboJobs->setCurrentIndex(-1);
    cmdReset[2] = new QPushButton(QStringLiteral("Restore default settings"), page);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(fraDownloadPath);
    auto *existsRow = new QHBoxLayout;
    existsRow->addWidget(lblFileExisted);
    existsRow->addWidget(cboFileExistedAction);
    existsRow->addStretch(1);
    layout->addLayout(existsRow);
    layout->addWidget(chkDeleteOriginalFile);
    auto *jobsRow = new QHBoxLayout;
    jobsRow->addWidget(lblJobs);
    jobsRow->addWidget(cboJobs);
    jobsRow->addStretch(1);
    layout->addLayout(jobsRow);
    layout->addStretch(1);
    auto *resetRow = new QHBoxLayout;
    resetRow->addStretch(1);
    resetRow->addWidget(cmdReset[2]);
    layout->addLayout(resetRow);
}

void frmOptions::connectControls()
{
    // A click on a tab reaches SelectPage with the bar already on that page, so SelectPage skips
    // setCurrentIndex and only rearranges the pages.
    connect(tbsOptions, &QTabBar::currentChanged, this, [this](int index) { SelectPage(index); });
    // One line per setting shown here: the control and the setting it edits.
    bind(chkEnableEngine, setting::EnableVideoMonitor);
    bind(chkStartStartUp, setting::StartOnStartup);
    bind(chkMinimizetoTray, setting::MinimizeToTray);
    bind(chkClosetoTray, setting::CloseToTray);
    bind(cboUpdate, setting::UpdateInterval, 0);
    bind(Check_adfilter, setting::AdFilter);
    bind(txtFileSize, setting::MinimumLength);
    bind(txtFileTypes, setting::FileTypes);
    bind(txtDownloadPath, setting::DownloadPath);
    bind(cboFileExistedAction, setting::FileExistsAction, 0);
    bind(chkDeleteOriginalFile, setting::DeleteOriginal);
    bind(cboJobs, setting::MaxJobs, 1); // the list shows "1" ... "20"
    // The seconds count only with the filter on.
    m_show.push_back({ SettingField::AdFilter,
        [this] { txtFileSize->setEnabled(m_settings.Get(setting::AdFilter)); } });
    // Apply's enabled state is shown like a setting, under its own field, so the record's changes
    // to it reach the button.
    m_show.push_back({ SettingField::ApplyEnabled,
        [this] { cmdApply->setEnabled(m_settings.ApplyEnabled()); } });

    connect(cmdBrowse, &QPushButton::clicked, this, &frmOptions::onBrowse);
    // page is captured by value, so each button restores its own page.
    for (int page = 0; page < 3; ++page)
        connect(
            cmdReset[page], &QPushButton::clicked, this, [this, page] { RestoreDefaults(page); });
    connect(cmdApply, &QPushButton::clicked, this, [this] { Apply(); });
    connect(cmdOK, &QPushButton::clicked, this, &frmOptions::onOk);
    connect(cmdCancel, &QPushButton::clicked, this, &frmOptions::onCancel);
    connect(cmdCheckNow, &QPushButton::clicked, this, &frmOptions::onCheckNow);
}

// Controls -> record for the user's own edits only (filling a control from the record
// raises its change signal too); the record's rules and the "Apply" state live there, and
// its changes come back through onSettingChanged. Texts are only replaced when they differ,
// so typing keeps its cursor.
void frmOptions::bind(QCheckBox *box, Setting<bool> name)
{
    // m_showing is non-zero only while showSettings or onSettingChanged fill controls, so those
    // programmatic toggles are not written back.
    connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
        if (m_showing == 0)
            m_settings.Set(name, on);
    });
    // Registered under the setting's field, so onSettingChanged refreshes this control only when
    // that field changes.
    m_show.push_back({ name.field, [this, box, name] { box->setChecked(m_settings.Get(name)); } });
}

void frmOptions::bind(QComboBox *list, Setting<int> name, int firstValue)
{
    // The stored value is the position plus firstValue: with firstValue 1, index 0 writes 1.
    connect(list, &QComboBox::currentIndexChanged, this, [this, name, firstValue](int index) {
        if (m_showing == 0)
            m_settings.Set(name, index + firstValue);
    });
    // The reverse mapping: MaxJobs 20 with firstValue 1 selects index 19.
    m_show.push_back({ name.field, [this, list, name, firstValue] {
                          list->setCurrentIndex(m_settings.Get(name) - firstValue);
                      } });
}

void frmOptions::bind(QLineEdit *box, Setting<std::string> name)
{
    connect(box, &QLineEdit::textChanged, this, [this, name](const QString &text) {
        if (m_showing == 0)
            m_settings.Set(name, text.toStdString());
    });
    m_show.push_back({ name.field, [this, box, name] {
                          if (box->text() != fromStd(m_settings.Get(name)))
                              box->setText(fromStd(m_settings.Get(name)));
                      } });
}

void frmOptions::bind(QPlainTextEdit *box, Setting<std::string> name)
{
    connect(box, &QPlainTextEdit::textChanged, this, [this, box, name] {
        if (m_showing == 0)
            m_settings.Set(name, box->toPlainText().toStdString());
    });
    m_show.push_back({ name.field, [this, box, name] {
                          // setPlainText also clears the editor's undo history, which is one more
                          // reason to skip it when the text already matches.
                          if (box->toPlainText() != fromStd(m_settings.Get(name)))
                              box->setPlainText(fromStd(m_settings.Get(name)));
                      } });
}

void frmOptions::SelectPage(int page)
{
    // Out-of-range indexes are ignored, including the -1 that QTabBar reports when it has no
    // current tab.
    if (page < 0 || page > 2)
        return;
    if (tbsOptions->currentIndex() != page)
        tbsOptions->setCurrentIndex(page); // comes back here through currentChanged
    for (int i = 0; i < 3; ++i) {
        // A hidden page is also disabled, so its controls cannot take focus.
        const bool shown = i == page;
        pages[i]->setEnabled(shown);
        pages[i]->setVisible(shown);
        // Hidden pages sit at x = -20000 / 15 = -1333, outside the window, while the shown page
        // sits at (14, 40).
        pages[i]->move(shown ? kPageOrigin : QPoint(-20000 / 15, kPageOrigin.y()));
    }
}

int frmOptions::CurrentPage() const
{
    return tbsOptions->currentIndex();
}

void frmOptions::showSettings()
{
    // A counter rather than a flag, so a fill that starts inside another fill does not lift the
    // guard early.
    ++m_showing;
    for (const auto &entry : m_show)
        entry.second();
    --m_showing;
}

void frmOptions::onSettingChanged(SettingField field)
{
    if (!cmdApply)
        return; // still building inside the constructor; showSettings() follows
    ++m_showing;
    // Only the entries for this field run; more than one entry can share a field.
    for (const auto &[shownField, show] : m_show) {
        if (shownField == field)
            show();
    }
    --m_showing;
}

bool frmOptions::ApplyEnabled() const
{
    return m_settings.ApplyEnabled();
}

void frmOptions::SetMonitorFromTray(bool on)
{
    // Apply is disabled after the Set, so Apply stays off whatever the Set did to it.
    m_settings.Set(setting::EnableVideoMonitor, on, ChangeOrigin::Silent);
    m_settings.SetApplyEnabled(false);
}

bool frmOptions::Apply()
{
    return m_settings.Apply();
}

void frmOptions::RestoreDefaults(int page)
{
    // The int is cast straight to SettingsPage, so only the three page indexes get through.
    if (page < 0 || page > 2)
        return;
    m_settings.RestoreDefaults(SettingsPage(page));
}

void frmOptions::onOk()
{
    // The window is only hidden, not destroyed, so the next show reuses it with the record's
    // current values.
    Apply();
    hide();
}

void frmOptions::onCancel()
{
    // Unlike the close box, Cancel keeps the window; the undoing is left to the record.
    m_settings.Cancel();
    hide();
}

void frmOptions::onBrowse()
{
    // The folder dialog answers through a callback that may run after the window is gone; the
    // QPointer is null then.
    QPointer<frmOptions> self(this);
    CommonDialogControl::BrowseFolder(
        this, QString(), txtDownloadPath->text(), [self](const QString &chosen) {
            if (!self || chosen.trimmed().isEmpty())
                return;
            // The folder goes into the record, not the line edit; the edit picks it up through the
            // record's change signal like any other edit.
            const std::string folder = SanitizeFolderPath(chosen.trimmed().toStdString());
            self->m_settings.Set(setting::DownloadPath, folder);
        });
}

void frmOptions::onCheckNow()
{
    if (m_checking)
        return; // one check at a time
    m_checking = true;
    cmdCheckNow->setEnabled(false);
    QPointer<frmOptions> self(this);
    // The first callback asks for the main window; the second gets the answer and re-enables the
    // button. Answers other than Latest and Unreachable show no message here.
    CheckForUpdate(
        [self] {
            if (self)
                Q_EMIT self->mainWindowWanted();
        },
        [self](UpdateAnswer answer) {
            if (!self)
                return;
            self->m_checking = false;
            self->cmdCheckNow->setEnabled(true);
            if (answer == UpdateAnswer::Latest)
                ShowMessageBoxEx(self,
                    { MessageIcon::Information, QStringLiteral("Reelcatch"),
                        QStringLiteral("This is the latest version!"), { QStringLiteral("OK") } },
                    {});
            else if (answer == UpdateAnswer::Unreachable)
                ShowMessageBoxEx(self,
                    { MessageIcon::Warning, QStringLiteral("Reelcatch"),
                        QStringLiteral("Could not reach the update server."),
                        { QStringLiteral("OK") } },
                    {});
        });
}

bool frmOptions::eventFilter(QObject *watched, QEvent *event)
{
    // Installed on the whole application, so every object's events pass through here; anything
    // other than a key press while this window is visible goes on unchanged.
    if (event->type() != QEvent::KeyPress || !isVisible())
        return QWidget::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    // Only keys aimed at a widget inside this window count, so Esc in another window does not
    // cancel the options.
    if (!widget || widget->window() != this)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
        // Ctrl+Tab cycles through the pages: from page 2, (2 + 1) % 3 = 0.
        SelectPage((CurrentPage() + 1) % 3);
        return true;
    }
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        onCancel();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmOptions::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Centred on the first show only, so a window the user moved keeps its place when shown again.
    if (m_centred)
        return;
    m_centred = true;
    CenterWindow(this);
}

void frmOptions::closeEvent(QCloseEvent *event)
{
    // The close box throws the window and its unapplied edits away. The record is the
    // program's: it goes back to what was last loaded or applied, without reading the file
    // (which would count the day of use again and drop edits the user made elsewhere).
    m_settings.DiscardUnapplied();
    event->accept();
    // discarded() is sent before deletion, so listeners can drop their pointer; deleteLater waits
    // until the close event has been handled.
    Q_EMIT discarded();
    deleteLater();
}

} // namespace rc
