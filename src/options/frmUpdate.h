#pragma once

#include "support/RunResult.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace rc {

class DownloaderIII;
class ProgressBarControl;

// The update window: offers the published installer, downloads it to a file the user
// chooses, then runs it (only when its published SHA-256 matches) or shows it in the file
// manager, and ends the program.
class frmUpdate : public QWidget
{
    Q_OBJECT
public:
    // showMainWindow is called when the user declines the update (Cancel or close box).
    explicit frmUpdate(std::function<void()> showMainWindow, QWidget *parent = nullptr);
    ~frmUpdate() override;

    // An installed copy: the window tells of the new version and that updates come through
    // the package manager; it never downloads or runs an installer. Before SetOffer.
    void SetPackageManaged(bool managed);
    // Fills the labels and remembers the installer; called before the window is shown.
    void SetOffer(const QString &newVersion, const QString &runningVersion, const QString &url,
        const QString &description, const QString &sha256);

    QString strURL; // the installer's address
    QString strFileName; // where the user chose to save it
    QString appPath; // the program folder, ending in "/"

    QLabel *lblTitle = nullptr;
    QLabel *lblFind = nullptr;
    QLabel *lblCurrent = nullptr;
    QLabel *lblNew = nullptr;
    QLabel *lblDescriptionCaption = nullptr;
    QLabel *lblDescription = nullptr;
    ProgressBarControl *ProgressBar = nullptr;
    QPushButton *btnDownload = nullptr;
    QPushButton *btnRemind = nullptr;
    DownloaderIII *DownloaderIII1 = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void onDownloadClicked();
    void onRemindClicked();
    void onProgress(qint64 curBytes);
    void onComplete();
    void onFailed(const RunResult &result);
    void install();
    void decline();
    void stopDownload();

    std::function<void()> m_showMainWindow;
    QString m_sha256;
    bool m_centred = false;
    bool m_declined = false;
    bool m_finishing = false;
    bool m_downloading = false;
    bool m_targetExisted = false;
    bool m_packageManaged = false;
};

} // namespace rc
