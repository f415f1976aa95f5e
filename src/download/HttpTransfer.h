#pragma once

#include "download/TransferThread.h"
#include "support/FolderFiles.h"
#include "support/RequestHeaders.h"
#include "support/RunResult.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QUrl;

namespace rc {

// The HTTP back end of DownloaderIII: downloads one URL into one file, or asks a URL for
// its size. One read at a time: starting a new read abandons the earlier one without
// further notifications. Every read fetches from the server (no cache), follows
// redirects (never from https to http; a redirect to another host drops the page's
// Cookie), keeps no cookies and answers no credential request. The page's headers set
// with SetRequestHeaders (Referer, User-Agent, Cookie) go with every read that starts
// afterwards; without them a read sends none of these but the User-Agent "Mozilla/5.0".
//
// The bytes move on a transfer thread (TransferThread); this object only sees progress
// (at most ten times a second) and the end, as queued events in order.
//
// A download writes "<target>.part" (several connections at once for a large file from a
// server that answers ranges) and renames it over the target when the whole body has
// arrived; the target is created empty at the start when absent. "<target>.part.state"
// beside it records what is done, so Cancel, a failure or the object's end keep both and
// the next StartDownload of the same URL to the same target continues where it stopped
// (when the server's answer shows the file is still the same; else it starts from 0).
// A read with nothing worth continuing (no byte yet, or a body without a length) removes
// both. A dropped connection, a stall or a 5xx answer is retried (TransferPolicy).
//
// Notifications, all from the event loop except where a call says otherwise:
//   Progress(bytesRead, announcedSize)  announcedSize 0 while/when the server gives none
//   Complete(announcedSize)             download only; the file is in place
//   Cancelled(bytesRead)                from inside Cancel()
//   Failed(result)                      a failed start (from inside the call), a failed
//                                       read, a short body, a write or rename failure: the
//                                       failure's kind, with the words for the user
// Result() keeps how the last read ended, valid from each end notification on.
class HttpTransfer final : public QObject
{
    Q_OBJECT
public:
    explicit HttpTransfer(QObject *parent = nullptr);
    ~HttpTransfer() override;

    // Returns false (after reporting Failed) when the read could not be started.
    bool StartDownload(const QString &url, const QString &targetPath);
    // Probe: a GET of the first byte that ends at the response headers: one
    // Progress(0, size), the size being the whole length the server names (Content-Range
    // of a partial answer, else Content-Length; 0 when it names none), then the read is
    // abandoned; no file is made and no completion follows. A failed probe (no answer, an
    // error status) reports Failed.
    bool StartProbe(const QString &url);
    // The page's headers for the reads that start from now on; empty ones are not sent.
    void SetRequestHeaders(const RequestHeaders &headers) { m_headers = headers; }
    const RequestHeaders &Headers() const { return m_headers; }
    // Abandons the current read (a download's .part file and control file are kept when
    // there is something to continue, else removed; the target is left as it was) and
    // reports Cancelled with the bytes read so far. Returns false (after reporting Failed)
    // when a .part file that had to go could not be removed.
    bool Cancel();

    // Connections per file for downloads that start from now on (1-16); by default the
    // process-wide value.
    void SetConnections(int connections) { m_connections = connections; }
    static void SetDefaultConnections(int connections);
    static int DefaultConnections();
    // Retry waits and the stall limit (tests shorten them).
    void SetPolicy(const TransferPolicy &policy) { m_policy = policy; }
    static void SetDefaultPolicy(const TransferPolicy &policy);
    // In a program with windows, transfer threads run at a lower priority so that the
    // user-interface thread stays on time however many transfers run (off by default).
    static void SetTransfersYieldToInterface(bool yield);

    qint64 BytesRead() const { return m_bytesRead; }
    qint64 AnnouncedSize() const { return m_announcedSize; }
    // Bytes an earlier run had left that this download kept (counted in BytesRead).
    qint64 ResumedBytes() const { return m_resumedBytes; }
    // The most connections the last download had open at once.
    int PeakConnections() const { return m_peakConnections; }
    const RunResult &Result() const { return m_result; }
    bool ProbeMode() const { return m_probeMode; }
    // The target path of a download; "temp" + the time of day without colons for a probe.
    QString ReadName() const { return m_readName; }
    bool Busy() const { return m_worker != nullptr; }

    // The probe's read name for the current time of day.
    static QString ProbeReadName();
    // The URL a read asks for. Characters that browsers send unescaped (blank, '"', '<',
    // '>', '\\', '^', '`', '{', '|', '}') and a '%' that starts no escape are escaped;
    // everything else, escapes included, is kept. Invalid when even that cannot be read.
    static QUrl UrlFromText(const QString &text);
    // The control file beside a target's .part file.
    static QString StatePath(const QString &target);
    // Removes a target's .part and control files (a deleted job), when they are this
    // user's own plain files.
    static void RemovePartFiles(const QString &target);

Q_SIGNALS:
    void Progress(qint64 bytesRead, qint64 announcedSize);
    void Complete(qint64 announcedSize);
    void Cancelled(qint64 bytesRead);
    // A copy of the result, which stays as it is while a handler starts the next read.
    void Failed(const rc::RunResult &result);

private:
    class Sink;
    bool startRead(const QString &url, const QString &target);
    void onWorkerProgress(quint64 run, qint64 done, qint64 total);
    void onWorkerEnd(quint64 run, const RunResult &result, qint64 done, qint64 total);
    // Stops the thread and closes the file; unless the read completed, removes the part
    // files when nothing in them is worth continuing. False when they had to go and could not.
    bool closeRead(bool completed = false);
    void failStart(RunFailure kind, const QString &description);
    void abandonRead();

    std::unique_ptr<Sink> m_sink;
    std::unique_ptr<TransferThread> m_worker;
    quint64 m_run = 0; // events of an earlier run are dropped
    int m_partFd = -1;
    FolderFiles m_folder; // the target's folder, while a download runs
    FileIdentity m_partIdentity; // the .part this run writes
    QString m_readName;
    RequestHeaders m_headers;
    QString m_targetPath;
    int m_connections = 0; // 0: the default
    std::optional<TransferPolicy> m_policy;
    RunResult m_result;
    bool m_probeMode = false;
    bool m_downloading = false;
    qint64 m_bytesRead = 0;
    qint64 m_announcedSize = 0;
    qint64 m_resumedBytes = 0;
    int m_peakConnections = 0;
};

} // namespace rc
