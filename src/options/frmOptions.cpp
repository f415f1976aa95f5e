#include "options/frmOptions.h"

#include "controls/CommonDialogControl.h"
#include "controls/MessageBoxEx.h"
#include "controls/WindowPlacement.h"
#include "options/CheckForUpdate.h"
#include "settings/Settings.h"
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

QString fromStd(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

const QStringList kUpdateIntervals { QStringLiteral("Never"), QStringLiteral("1Week"),
    QStringLiteral("2Weeks"), QStringLiteral("1Month"), QStringLiteral("3Month") };
} // namespace

frmOptions::frmOptions(Settings &record, QWidget *parent)
    // A tool window: a fixed frame with only a close box, and no taskbar entry.
    : QWidget(parent,
        Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
            | Qt::MSWindowsFixedSizeDialogHint)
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
    cmdOK->setGeometry(kWindowWidth - 3 * 88 - 8, buttonTop, 80, 26);
    cmdCancel->setGeometry(kWindowWidth - 2 * 88 - 8, buttonTop, 80, 26);
    cmdApply->setGeometry(kWindowWidth - 88 - 8, buttonTop, 80, 26);
    cmdOK->setDefault(true);

    m_subscription
        = m_settings.Subscribe([this](SettingField field) { onSettingChanged(int(field)); });

    connectControls();
    SelectPage(0);
    showSettings();
    // The window sees keys before its controls (Ctrl+Tab, Esc).
    qApp->installEventFilter(this);
}

frmOptions::~frmOptions()
{
    m_settings.Unsubscribe(m_subscription);
}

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
    for (int jobs = 1; jobs <= 20; ++jobs)
        cboJobs->addItem(QString::number(jobs));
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
    // Controls -> record, for the user's own edits only; the record's invariants and the
    // "Apply" state live there, and its notifications bring corrections back to the controls.
    const auto edit = [this](auto &&change) {
        return [this, change](auto &&...args) {
            if (m_showing == 0)
                change(m_settings, args...);
        };
    };
    connect(tbsOptions, &QTabBar::currentChanged, this, [this](int index) { SelectPage(index); });
    connect(chkEnableEngine, &QCheckBox::toggled, this,
        edit([](Settings &s, bool on) { s.SetEnableVideoMonitor(on); }));
    connect(chkStartStartUp, &QCheckBox::toggled, this,
        edit([](Settings &s, bool on) { s.SetStartOnStartup(on); }));
    connect(chkMinimizetoTray, &QCheckBox::toggled, this,
        edit([](Settings &s, bool on) { s.SetMinimizeToTray(on); }));
    connect(chkClosetoTray, &QCheckBox::toggled, this,
        edit([](Settings &s, bool on) { s.SetCloseToTray(on); }));
    connect(cboUpdate, &QComboBox::currentIndexChanged, this,
        edit([](Settings &s, int index) { s.SetUpdateInterval(index); }));
    connect(Check_adfilter, &QCheckBox::toggled, this,
        edit([](Settings &s, bool on) { s.SetAdFilter(on); }));
    connect(txtFileSize, &QLineEdit::textChanged, this,
        edit([](Settings &s, const QString &text) { s.SetMinimumLength(text.toStdString()); }));
    connect(txtFileTypes, &QPlainTextEdit::textChanged, this, [this] {
        if (m_showing == 0)
            m_settings.SetFileTypes(txtFileTypes->toPlainText().toStdString());
    });
    connect(txtDownloadPath, &QLineEdit::textChanged, this,
        edit([](Settings &s, const QString &text) { s.SetDownloadPath(text.toStdString()); }));
    connect(cboFileExistedAction, &QComboBox::currentIndexChanged, this,
        edit([](Settings &s, int index) { s.SetFileExistsAction(index); }));
    connect(chkDeleteOriginalFile, &QCheckBox::toggled, this,
        edit([](Settings &s, bool on) { s.SetDeleteOriginal(on); }));
    connect(cboJobs, &QComboBox::currentIndexChanged, this,
        edit([](Settings &s, int index) { s.SetMaxJobs(index + 1); }));

    connect(cmdBrowse, &QPushButton::clicked, this, &frmOptions::onBrowse);
    for (int page = 0; page < 3; ++page)
        connect(
            cmdReset[page], &QPushButton::clicked, this, [this, page] { RestoreDefaults(page); });
    connect(cmdApply, &QPushButton::clicked, this, [this] { Apply(); });
    connect(cmdOK, &QPushButton::clicked, this, &frmOptions::onOk);
    connect(cmdCancel, &QPushButton::clicked, this, &frmOptions::onCancel);
    connect(cmdCheckNow, &QPushButton::clicked, this, &frmOptions::onCheckNow);
}

void frmOptions::SelectPage(int page)
{
    if (page < 0 || page > 2)
        return;
    if (tbsOptions->currentIndex() != page)
        tbsOptions->setCurrentIndex(page); // comes back here through currentChanged
    for (int i = 0; i < 3; ++i) {
        const bool shown = i == page;
        pages[i]->setEnabled(shown);
        pages[i]->setVisible(shown);
        pages[i]->move(shown ? kPageOrigin : QPoint(-20000 / 15, kPageOrigin.y()));
    }
}

int frmOptions::CurrentPage() const
{
    return tbsOptions->currentIndex();
}

void frmOptions::showSettings()
{
    for (int field = 0; field <= int(SettingField::ApplyEnabled); ++field)
        onSettingChanged(field);
}

void frmOptions::onSettingChanged(int field)
{
    if (!cmdApply)
        return; // still building inside the constructor; showSettings() follows
    const Settings &s = m_settings;
    // Filling a control raises its change signal; the guard keeps that from counting as
    // an edit. Texts are only replaced when they differ, so typing keeps its cursor.
    ++m_showing;
    switch (SettingField(field)) {
    case SettingField::EnableVideoMonitor:
        chkEnableEngine->setChecked(s.EnableVideoMonitor());
        break;
    case SettingField::StartOnStartup:
        chkStartStartUp->setChecked(s.StartOnStartup());
        break;
    case SettingField::MinimizeToTray:
        chkMinimizetoTray->setChecked(s.MinimizeToTray());
        break;
    case SettingField::CloseToTray:
        chkClosetoTray->setChecked(s.CloseToTray());
        break;
    case SettingField::UpdateInterval:
        cboUpdate->setCurrentIndex(s.UpdateInterval());
        break;
    case SettingField::AdFilter:
        Check_adfilter->setChecked(s.AdFilter());
        txtFileSize->setEnabled(s.AdFilter());
        break;
    case SettingField::MinimumLength:
        if (txtFileSize->text() != fromStd(s.MinimumLength()))
            txtFileSize->setText(fromStd(s.MinimumLength()));
        break;
    case SettingField::FileTypes:
        if (txtFileTypes->toPlainText() != fromStd(s.FileTypes()))
            txtFileTypes->setPlainText(fromStd(s.FileTypes()));
        break;
    case SettingField::DownloadPath:
        if (txtDownloadPath->text() != fromStd(s.DownloadPath()))
            txtDownloadPath->setText(fromStd(s.DownloadPath()));
        break;
    case SettingField::FileExistsAction:
        cboFileExistedAction->setCurrentIndex(s.FileExistsAction());
        break;
    case SettingField::DeleteOriginal:
        chkDeleteOriginalFile->setChecked(s.DeleteOriginal());
        break;
    case SettingField::MaxJobs:
        cboJobs->setCurrentIndex(s.MaxJobsListIndex());
        break;
    case SettingField::ApplyEnabled:
        cmdApply->setEnabled(s.ApplyEnabled());
        break;
    case SettingField::RunDay:
    case SettingField::RunDays:
    case SettingField::DownloadImmediately:
        break;
    }
    --m_showing;
}

bool frmOptions::ApplyEnabled() const
{
    return m_settings.ApplyEnabled();
}

void frmOptions::SetMonitorFromTray(bool on)
{
    m_settings.SetEnableVideoMonitor(on, ChangeOrigin::Silent);
    m_settings.SetApplyEnabled(false);
}

bool frmOptions::Apply()
{
    return m_settings.Apply();
}

void frmOptions::RestoreDefaults(int page)
{
    if (page < 0 || page > 2)
        return;
    m_settings.RestoreDefaults(SettingsPage(page));
}

void frmOptions::onOk()
{
    Apply();
    hide();
}

void frmOptions::onCancel()
{
    m_settings.Cancel();
    hide();
}

void frmOptions::onBrowse()
{
    QPointer<frmOptions> self(this);
    CommonDialogControl::BrowseFolder(
        this, QString(), txtDownloadPath->text(), [self](const QString &chosen) {
            if (!self || chosen.trimmed().isEmpty())
                return;
            const std::string folder = SanitizeFolderPath(chosen.trimmed().toStdString());
            self->m_settings.SetDownloadPath(folder);
        });
}

void frmOptions::onCheckNow()
{
    if (m_checking)
        return; // one check at a time
    m_checking = true;
    cmdCheckNow->setEnabled(false);
    QPointer<frmOptions> self(this);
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
    if (event->type() != QEvent::KeyPress || !isVisible())
        return QWidget::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != this)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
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
    Q_EMIT discarded();
    deleteLater();
}

} // namespace rc
