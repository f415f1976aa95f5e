#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace rc {

// The update window's download of the installer: one HTTP transfer into a file with byte
// progress. The body goes to "<target>.part" and replaces the target only when complete,
// so a failed or cancelled download never leaves a half-written installer behind.
class InstallerDownload : public QObject
{
    Q_OBJECT
public:
    explicit InstallerDownload(QObject *parent = nullptr);
    ~InstallerDownload() override;

    void BeginDownload(const QString &url, const QString &targetPath);
    void Cancel();

Q_SIGNALS:
    // fileSize is 0 while the server has not said how large the file is.
    void DownloadProgress(qint64 curBytes, qint64 fileSize);
    void DownloadComplete();
    void DownloadError(const QString &description);

private:
    void onReadyRead();
    void onFinished();
    void fail(const QString &description);

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QFile *m_part = nullptr;
    QString m_target;
    qint64 m_received = 0;
};

} // namespace rc
