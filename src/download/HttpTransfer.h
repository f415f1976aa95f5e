#pragma once

#include "support/RequestHeaders.h"
#include "support/RunResult.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <memory>

class QFile;
class QNetworkAccessManager;
class QUrl;

namespace rc {

// The HTTP back end of DownloaderIII: downloads one URL into one file, or asks a URL for
// its size. One read at a time: starting a new read abandons the earlier one without
// further notifications. Every read fetches from the server (no cache), follows
// redirects (never from https to http), keeps no cookies and answers no credential
// request. The page's headers set with SetRequestHeaders (Referer, User-Agent, Cookie)
// go with every read that starts afterwards; without them a read sends none of these
// but Qt's own User-Agent "Mozilla/5.0".
//
// A download streams the body into "<target>.part" and renames it over the target when
// the whole body has arrived; the target is created empty at the start when absent.
// Cancel and failure remove the .part file and leave the target as it was.
//
// Notifications, all from the event loop except where a call says otherwise:
//   Progress(bytesRead, announcedSize)  announcedSize 0 while/when the server gives none
//   Complete(announcedSize)             download only; the file is in place
//   Cancelled(bytesRead)                from inside Cancel()
//   Error(description)                  a failed start (from inside the call), a failed
//                                       read, a short body, a write or rename failure
class HttpTransfer final : public QObject
{
    Q_OBJECT
public:
    explicit HttpTransfer(QObject *parent = nullptr);
    ~HttpTransfer() override;

    // Returns false (after reporting Error) when the read could not be started.
    bool StartDownload(const QString &url, const QString &targetPath);
    // Probe: a GET of the first byte that ends at the response headers: one
    // Progress(0, size), the size being the whole length the server names (Content-Range
    // of a partial answer, else Content-Length; 0 when it names none), then the read is
    // abandoned; no file is made and no completion follows. A failed probe (no answer, an
    // error status) reports Error.
    bool StartProbe(const QString &url);
    // The page's headers for the reads that start from now on; empty ones are not sent.
    void SetRequestHeaders(const RequestHeaders &headers) { m_headers = headers; }
    const RequestHeaders &Headers() const { return m_headers; }
    // Abandons the current read (a download's .part file is removed, the target left as
    // it was) and reports Cancelled with the bytes read so far. Returns false (after
    // reporting Error) when the .part file could not be removed.
    bool Cancel();

    qint64 BytesRead() const { return m_bytesRead; }
    qint64 AnnouncedSize() const { return m_announcedSize; }
    bool ProbeMode() const { return m_probeMode; }
    // The target path of a download; "temp" + the time of day without colons for a probe.
    QString ReadName() const { return m_readName; }
    bool Busy() const { return m_reply != nullptr; }
    // How the last read ended, valid from the moment its end (Complete, Cancelled, Error)
    // is reported.
    const RunResult &Result() const { return m_result; }

    // The probe's read name for the current time of day.
    static QString ProbeReadName();
    // The URL a read asks for. Characters that browsers send unescaped (blank, '"', '<',
    // '>', '\\', '^', '`', '{', '|', '}') and a '%' that starts no escape are escaped;
    // everything else, escapes included, is kept. Invalid when even that cannot be read.
    static QUrl UrlFromText(const QString &text);

Q_SIGNALS:
    void Progress(qint64 bytesRead, qint64 announcedSize);
    void Complete(qint64 announcedSize);
    void Cancelled(qint64 bytesRead);
    void Error(const QString &description);

private:
    bool startRead(const QString &url);
    void onProbeHeaders();
    void onReadyRead();
    // Reads up to slices write slices (all that is there when negative) into the file.
    void readSlices(int slices);
    void onDownloadProgress(qint64 received, qint64 total);
    void onFinished();
    bool replyIsSuccess() const;
    void reportError(RunFailure kind, const QString &description, int httpStatus = 0);
    void reportFileError(const QString &description, int error);
    static RunFailure failureOfReply(QNetworkReply::NetworkError error);
    void abandonRead();
    void discardPart();

    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    std::unique_ptr<QFile> m_part;
    QByteArray m_buffer;
    bool m_readPosted = false; // a read of what is left waits in the event queue
    QString m_readName;
    RequestHeaders m_headers;
    QString m_targetPath;
    bool m_probeMode = false;
    bool m_downloading = false;
    bool m_cancelled = false;
    qint64 m_bytesRead = 0;
    qint64 m_announcedSize = 0;
    qint64 m_written = 0;
    RunResult m_result;
};

} // namespace rc
