#pragma once

#include "detect/DownloadOffer.h"
#include "jobs/JobList.h"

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
class QTimer;

namespace rc {
class AVCCTL;
class DownloaderIII;
class FileNamingTables;
class UrlContentTypeLookup;
} // namespace rc

namespace rc::jobs {

class JobHost;

// The download job window. Shown for an offer, it lets the user confirm folder, name and
// output format; "Download" turns the offer into a row of the job list and, when a slot is
// free, starts the transfer. From then on the window lives hidden, registered in
// WorkingForms under its row's key, writes the job's progress into the row, converts the
// file when a conversion profile was chosen, and closes itself (deleted later) when the job
// has ended: finished, failed, or stopped through StopJob/CloseJob.
//
//   Offer:   new frmDownload(host, offer, handle, &tables, &sockets); then show().
//   Restart: RestartDownloadRow(host, row)  (DownloadWindowFactory.h)
class frmDownload final : public QDialog, public JobRunner
{
    Q_OBJECT
public:
    // tables and sockets name the file from the address; without them (restarts) the
    // address gives no file name.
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

    // The controls' texts, as the restart path and tests set and read them.
    QString FolderText() const;
    void SetFolderText(const QString &folder);
    QString SaveNameText() const;
    void SetSaveNameText(const QString &name);
    QString SaveNameTag() const { return m_tag; }
    void SetSaveNameTag(const QString &extension) { m_tag = extension; }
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

    // Public state of the job (read by the job list and by tests).
    std::string FileKey;
    bool IsResume = false;
    bool Waitting = false;

    // The "Download" action (also the restart path), Browse and Cancel.
    void StartDownload();
    void Browse();
    void CancelOffer();

    // JobRunner. IsDownloading reads true from the start of the transfer to its end.
    bool IsDownloading() const override { return m_transferRunning; }
    bool IsConvertting() const override { return m_isConvertting; }
    void StopJob() override;
    void CloseJob() override;

    DownloaderIII &Downloader() const { return *Downloader2; }
    AVCCTL &Converter() const { return *AVCCTL1; }
    QString DownloadedFile() const { return m_downloadedFile; }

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
    void onDownloadProgress(qint64 CurBytes);
    void onDownloadEnd(bool cancelled);
    void onDownloadError();
    void onConvertTimer();
    void onConvertProgress(qint32 GrossTime, qint32 CurrentTime);
    void onConvertStatus();
    // The job ended in the row: releases its slot, starts the next pending row, closes.
    void endJob(bool refreshButtons);
    void fail(const std::string &reason);
    void closeLater();
    bool updateRow(const std::function<void(JobRecord &)> &change);
    // For the "Rename" choice: name, or the first free "name(n)" when name + "." + tag is
    // taken by a file in folder or by a download row of that folder; empty when name is free.
    QString freeSaveName(const QString &folder, const QString &name) const;
    bool nameTaken(const QString &folder, const QString &fileName) const;

    JobHost &m_host;
    QPointer<JobList> m_jobs; // the window may outlive the list at program exit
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
    DownloaderIII *Downloader2 = nullptr;
    AVCCTL *AVCCTL1 = nullptr;
    QTimer *tmrConvert = nullptr;

    QString m_tag;
    QString m_rtmpPlayPath;
    QString m_saveFolder;
    QString m_saveFileName;
    QString m_downloadedFile;
    int m_lastPercent = 0;
    bool m_percentShown = false; // a stream's row has shown a percent rather than "unknown"
    bool m_transferRunning = false;
    bool m_isConvertting = false;
    bool m_conversionEnded = false;
    bool m_stopped = false;
    bool m_closing = false;
};

} // namespace rc::jobs
