/*
 * Presents one offered update and, if the user accepts, downloads the installer, checks it against
 * the published SHA-256 and hands it to the shell. The caller fills it with SetOffer, optionally
 * calls SetPackageManaged, then shows it. Download checks the URL, asks where to save, and starts
 * DownloaderIII, whose progress, completion and error signals drive onProgress, onComplete and
 * onFailed. Every exit either ends the program after passing the file to the shell, or goes
 * through decline or closeEvent, which stop any download and call showMainWindow once.
 */
#include "options/frmUpdate.h"

#include "controls/CommonDialogControl.h"
#include "controls/MessageBoxEx.h"
#include "controls/ProgressBarControl.h"
#include "controls/ToolWindow.h"
#include "controls/WindowPlacement.h"
#include "download/DownloaderIII.h"
#include "options/ShellActions.h"
#include "options/UpdateCheck.h"
#include "options/UpdateRules.h"
#include "support/ProgramFolder.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace rc {

frmUpdate::frmUpdate(std::function<void()> showMainWindow, QWidget *parent)
    : QWidget(parent, ToolWindowFlags)
    , m_showMainWindow(std::move(showMainWindow))
{
    setObjectName(QStringLiteral("frmUpdate"));
    // Closing it never ends the program (the main window may be hidden in the tray).
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Reelcatch Update"));
    // Deleted on close, which is why every dialog callback holds a QPointer and checks it first.
    setAttribute(Qt::WA_DeleteOnClose);
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSizeF(9.75);
    setFont(windowFont);

    // The program's folder, used to propose the save location in onDownloadClicked.
    appPath = ProgramFolder();

    lblTitle = new QLabel(QStringLiteral("Reelcatch Update Wizard"), this);
    QFont titleFont = windowFont;
    titleFont.setBold(true);
    titleFont.setPointSizeF(12);
    lblTitle->setFont(titleFont);
    lblFind = new QLabel(QStringLiteral("Find new version. Would you like to download now?"), this);
    lblCurrent = new QLabel(QStringLiteral("Current version:"), this);
    lblNew = new QLabel(QStringLiteral("New version:"), this);
    lblDescriptionCaption = new QLabel(QStringLiteral("Description:"), this);
    lblDescription = new QLabel(this);
    lblDescription->setWordWrap(true);
    lblDescription->setTextFormat(Qt::PlainText);
    lblDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDescription->setMinimumHeight(60);

    ProgressBar = new ProgressBarControl(this);
    ProgressBar->hide();

    btnDownload = new QPushButton(QStringLiteral("Download"), this);
    btnDownload->setObjectName(QStringLiteral("btnDownload"));
    btnDownload->setDefault(true);
    btnRemind = new QPushButton(QStringLiteral("Cancel"), this);
    btnRemind->setObjectName(QStringLiteral("btnRemind"));

    DownloaderIII1 = new DownloaderIII(this);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addWidget(lblFind);
    layout->addSpacing(6);
    layout->addWidget(lblCurrent);
    layout->addWidget(lblNew);
    layout->addWidget(lblDescriptionCaption);
    layout->addWidget(lblDescription, 1);
    layout->addWidget(ProgressBar);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnDownload);
    buttons->addWidget(btnRemind);
    layout->addLayout(buttons);
    setFixedSize(420, 300);

    connect(btnDownload, &QPushButton::clicked, this, &frmUpdate::onDownloadClicked);
    connect(btnRemind, &QPushButton::clicked, this, &frmUpdate::onRemindClicked);
    connect(DownloaderIII1, &DownloaderIII::DownloadProgress, this, &frmUpdate::onProgress);
    // m_downloading is cleared before the handlers run, so a later decline does not try to cancel
    // a download that has already ended.
    connect(DownloaderIII1, &DownloaderIII::DownloadComplete, this, [this](qint64) {
        m_downloading = false;
        onComplete();
    });
    connect(DownloaderIII1, &DownloaderIII::DownloadError, this, [this](const RunResult &result) {
        m_downloading = false;
        onFailed(result);
    });
}

frmUpdate::~frmUpdate() = default;

// Values are taken as given: "2.1" shows as "New version:2.1", and the checksum is only checked at
// install time.
void frmUpdate::SetOffer(const QString &newVersion, const QString &runningVersion,
    const QString &url, const QString &description, const QString &sha256)
{
    strURL = url;
    m_sha256 = sha256;
    lblDescription->setText(description);
    lblNew->setText(QStringLiteral("New version:") + newVersion);
    lblCurrent->setText(QStringLiteral("Current version:") + runningVersion);
}

// Download is hidden and disabled, and onDownloadClicked checks the flag as well, so a
// package-managed copy starts no download; the remaining button reads OK and becomes the default.
void frmUpdate::SetPackageManaged(bool managed)
{
    m_packageManaged = managed;
    btnDownload->setVisible(!managed);
    btnDownload->setEnabled(!managed);
    btnRemind->setText(managed ? QStringLiteral("OK") : QStringLiteral("Cancel"));
    btnRemind->setDefault(managed);
    lblFind->setWordWrap(true);
    lblFind->setText(managed
            ? QStringLiteral("Find new version. This copy was installed as a package: updates "
                             "come through the package manager (for example \"sudo apt upgrade\").")
            : QStringLiteral("Find new version. Would you like to download now?"));
}

void frmUpdate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    CenterWindow(this);
}

void frmUpdate::onDownloadClicked()
{
    if (m_packageManaged)
        return; // the package manager's files are never replaced from here
    // The address comes from the network; only a web download is ever attempted with it
    // (never a local file or another scheme).
    const QUrl address(strURL);
    if (!address.isValid() || address.host().isEmpty()
        || (address.scheme() != QStringLiteral("http")
            && address.scheme() != QStringLiteral("https"))) {
        ShowMessageBoxEx(this,
            { MessageIcon::Error, QStringLiteral("Update"),
                QStringLiteral("The update's address is not a web address: %1").arg(strURL),
                { QStringLiteral("OK") } },
            {});
        return;
    }
    // Disabled while the save dialog is open and during the download; onFailed turns them back on.
    btnDownload->setEnabled(false);
    btnRemind->setEnabled(false);
    // The proposal is appPath followed directly by the URL's last segment: ".../files/setup.exe"
    // gives appPath + "setup.exe".
    const QString proposed = appPath + QString::fromStdString(LastUrlSegment(strURL.toStdString()));
    QPointer<frmUpdate> self(this);
    CommonDialogControl::ShowSave(this, QStringLiteral("Save Update File to:"),
        QStringLiteral("*.exe"), proposed, [self](const QString &chosen) {
            if (!self || chosen.trimmed().isEmpty())
                return;
            self->strFileName = chosen;
            // Remembered so that onFailed removes only a file this download created.
            self->m_targetExisted = QFileInfo::exists(chosen);
            self->m_downloading = true;
            self->ProgressBar->SetSuffix(QStringLiteral("%"));
            self->ProgressBar->show();
            self->DownloaderIII1->BeginDownload(self->strURL, chosen);
        });
}

void frmUpdate::onProgress(qint64 curBytes)
{
    const qint64 fileSize = DownloaderIII1->FileSize();
    // Without a known size there is no percentage; the bar keeps what it showed.
    if (fileSize <= 0)
        return;
    // Multiplied before dividing so integer arithmetic keeps precision: 512 of 2048 bytes gives
    // 51200 / 2048 = 25.
    ProgressBar->SetValue(int(curBytes * 100 / fileSize));
}

void frmUpdate::onComplete()
{
    ProgressBar->SetValue(100);
    QPointer<frmUpdate> self(this);
    ShowMessageBoxEx(this,
        { MessageIcon::Information, QStringLiteral("Update"),
            QStringLiteral("Download Completely!"),
            { QStringLiteral("Install"), QStringLiteral("Cancel") } },
        [self](int button) {
            if (!self)
                return;
            // Button 0 is "Install"; "Cancel" shows the file in the file manager and still ends
            // the program.
            if (button == 0) {
                self->install();
            } else {
                CurrentShellActions().ShowInFileManager(self->strFileName);
                // Set before EndProgram, so the close event that follows does not call
                // showMainWindow.
                self->m_finishing = true;
                CurrentShellActions().EndProgram();
            }
        });
}

void frmUpdate::install()
{
    QPointer<frmUpdate> self(this);
    // The message tells apart a published value that NormalizedSha256 rejects from a file that
    // does not match it; either way the window then declines.
    if (!FileMatchesSha256(strFileName, m_sha256)) {
        // A file we cannot vouch for is never run; the user keeps a working program.
        const QString why = NormalizedSha256(m_sha256.toStdString()).empty()
            ? QStringLiteral("The update was not installed: no valid checksum is published for it.")
            : QStringLiteral("The update was not installed: the downloaded file does not match "
                             "its published checksum.");
        ShowMessageBoxEx(this,
            { MessageIcon::Error, QStringLiteral("Update"), why, { QStringLiteral("OK") } },
            [self](int) {
                if (self)
                    self->decline();
            });
        return;
    }
    // On success the program ends and leaves the installer to run; m_finishing keeps closeEvent
    // from showing the main window.
    if (CurrentShellActions().OpenWithAssociatedProgram(strFileName)) {
        m_finishing = true;
        CurrentShellActions().EndProgram();
        return;
    }
    ShowMessageBoxEx(this,
        { MessageIcon::Error, QStringLiteral("Update"),
            QStringLiteral("No program is set up to open \"%1\". Please run it yourself.")
                .arg(strFileName),
            { QStringLiteral("OK") } },
        [self](int) {
            if (!self)
                return;
            CurrentShellActions().ShowInFileManager(self->strFileName);
            self->m_finishing = true;
            CurrentShellActions().EndProgram();
        });
}

void frmUpdate::onFailed(const RunResult &result)
{
    // Say what went wrong and let the user try again or carry on without the update. The
    // download reserved the target name with an empty file; a file that was not there
    // before is not left behind.
    if (!m_targetExisted && !strFileName.isEmpty() && QFileInfo(strFileName).size() == 0)
        QFile::remove(strFileName);
    ProgressBar->hide();
    ProgressBar->SetValue(0);
    // The buttons come back so the user can retry or cancel.
    btnDownload->setEnabled(true);
    btnRemind->setEnabled(true);
    ShowMessageBoxEx(this,
        { MessageIcon::Error, QStringLiteral("Update"),
            QStringLiteral("The update could not be downloaded: %1")
                .arg(QString::fromStdString(result.detail)),
            { QStringLiteral("OK") } },
        {});
}

void frmUpdate::onRemindClicked()
{
    decline();
}

void frmUpdate::decline()
{
    // m_declined makes the exit steps run once between decline and closeEvent: decline's close()
    // reaches closeEvent, which then skips them.
    if (m_declined)
        return;
    m_declined = true;
    stopDownload();
    if (m_showMainWindow)
        m_showMainWindow();
    close();
}

void frmUpdate::stopDownload()
{
    // Cancels only while a download is running; the flag is cleared first.
    if (!m_downloading)
        return;
    m_downloading = false;
    DownloaderIII1->CancelAllDownload(true);
}

void frmUpdate::closeEvent(QCloseEvent *event)
{
    // Closing the offer means "not now": the program goes on with its main window.
    if (!m_declined && !m_finishing) {
        // The same steps as decline, for the close box, unless decline already ran or the program
        // is ending after a successful hand-off.
        m_declined = true;
        stopDownload();
        if (m_showMainWindow)
            m_showMainWindow();
    }
    event->accept();
}

} // namespace rc
