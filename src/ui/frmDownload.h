#pragma once

#include "detect/DownloadOffer.h"
#include "jobs/JobRules.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace rc {
class FileNamingTables;
class UrlContentTypeLookup;
} // namespace rc

namespace rc::jobs {

class JobHost;

// The download window, a view of an offer. It lets the user confirm folder, name and
// output format; "Download" turns the offer into a row of the job list, hands it to the
// scheduler (which runs it, or leaves it pending or stopped) and closes. The job never
// lives here: closing the window never affects it.
//
//   new frmDownload(host, &tables, &sockets); SetOffer(offer, handle); SetUrl(...); show();
class frmDownload final : public QDialog
{
    Q_OBJECT
public:
    // tables and sockets name the file from the address; without them the address gives
    // no file name.
    frmDownload(JobHost &host, const FileNamingTables *tables = nullptr,
        UrlContentTypeLookup *sockets = nullptr, QWidget *parent = nullptr);
    ~frmDownload() override;

    // The offer this window answers, kept whole; handle is what ReleaseOffer is told.
    void SetOffer(const detect::JobOffer &offer, std::int64_t handle);
    const detect::JobOffer &Offer() const { return m_offer; }
    std::int64_t Handle() const { return m_handle; }

    // The offer's page turned out to offer other media too: a name still as proposed is
    // made from the address instead of the page's title.
    void PageOffersSeveral();

    // lblURL: setting it derives the defaults (unless IsResume or a download runs).
    void SetUrl(const QString &url);
    QString Url() const;
    void SetFileSizeCaption(const QString &caption); // lblFileSize
    void SetRtmpPlayPath(const QString &playPath);

    // The controls' texts, as the factory and tests set and read them.
    QString FolderText() const;
    void SetFolderText(const QString &folder);
    QString SaveNameText() const;
    void SetSaveNameText(const QString &name);
    QString SaveNameTag() const { return m_tag; }
    QString FormatText() const;
    void SetFormatText(const QString &format);
    QComboBox *FormatList() const { return ComboConvertType; }
    QComboBox *FolderList() const { return ComboTargetPath; }
    QString DiskSpaceCaption() const;
    QString FileSizeCaption() const;
    bool DownloadNow() const;
    void SetDownloadNow(bool on);

    // Browse's folder dialog; tests answer it without a real dialog.
    using FolderChooser = std::function<void(QWidget *parent, const QString &startFolder,
        std::function<void(const QString &chosen)> answer)>;
    void SetFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

    // The key of the row "Download" made; empty before.
    const std::string &Key() const { return m_key; }

    // The "Download" action, Browse and Cancel.
    void StartDownload();
    void Browse();
    void CancelOffer();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override; // Esc
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void load();
    void onUrlChanged();
    void onFolderChanged(const QString &text);
    void onFormatChanged(const QString &text);
    void closeLater();
    // For the "Rename" choice: name, or the first free "name(n)" when name + "." + tag is
    // taken by a file in folder or by a download row of that folder; empty when name is free.

    JobHost &m_host;
    const FileNamingTables *m_tables;
    UrlContentTypeLookup *m_sockets;
    detect::JobOffer m_offer;
    std::int64_t m_handle = 0;
    FolderChooser m_chooseFolder;

    QLabel *lblTitle = nullptr;
    QComboBox *ComboConvertType = nullptr;
    QComboBox *ComboTargetPath = nullptr;
    QPushButton *BtnBrowse = nullptr;
    QLineEdit *txtSaveName = nullptr;
    QCheckBox *Check_downloadnow = nullptr;
    QLabel *lblFileSize = nullptr;
    QLabel *lblDiskSpace = nullptr;
    QPushButton *CmdStartDownload = nullptr;
    QPushButton *CmdCancelDownload = nullptr;
    QLineEdit *lblURL = nullptr;

    QString m_tag;
    QString m_rtmpPlayPath;
    // The offer's address and size caption as given, never read back from the controls.
    QString m_url;
    QString m_sizeCaption;
    QString m_streamNote; // a stream's quality, or why its manifest could not be read
    std::string m_key;
    bool m_closing = false;
};

} // namespace rc::jobs
