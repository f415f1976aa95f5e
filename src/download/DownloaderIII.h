#pragma once

#include "download/CRtmpDelegate.h"
#include "download/HttpTransfer.h"
#include "streams/StreamDownload.h"
#include "support/Clock.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace rc {

class Notifier;

// The one download component the program uses. A request with an RTMP play path goes to
// the RTMP tool (CRtmpDelegate), a stream (an HLS playlist or DASH manifest: by its
// address, or marked with SetStream) to the stream engine (streams::StreamDownload), any
// other to HTTP (HttpTransfer); all report through the same four events with amounts in
// bytes.
// Use an instance either for probing or for downloading, never both.
//
// The page's headers (SetRequestHeaders, kept until set again) go with every HTTP probe
// and download and with the stream engine's requests (its Cookie only to the manifest's
// own server); without them requests are as before.
//
// Size probe (the detection uses five of these; they keep no cookies and send no
// credentials, only the page's headers the offer step hands them):
//   probe.GetURLFileSize(url, playPath);
//   // DownloadProgress(bytes) comes once the server announced the size: read FileSize()
//   // (and Url()/RtmpPlayPath() to know which request). With a play path it comes at
//   // once, inside the call, with FileSize() == -1, and so it does for a stream. A failed
//   // probe raises DownloadError.
//
// Download (a job window, the update window):
//   dl.BeginDownload(url, "/full/path/file.flv");           // HTTP
//   dl.BeginDownload(rtmpUrl, "/full/path/file.flv", path);  // RTMP
//   // DownloadProgress(bytes so far) ... then exactly one of DownloadComplete(size),
//   // DownloadCancelled(bytes) or DownloadError(result), and nothing after it. The failure
//   // comes as a typed value (its kind, and the words for the user); Result() keeps how
//   // the last run ended from the moment its end is raised. An RTMP
//   // download completes only once the tool has ended with exit code 0. Speed() is
//   // bytes per ms. A stream's FileSize() is the size its duration promises (0 until
//   // known); it completes only once the tool has ended with exit code 0.
//   dl.CancelAllDownload(true);  // Stop/Delete: Aborted() reads true in the handler;
//                                // after the end of the download it raises nothing
//
// Calls return at once; events come from the event loop, except DownloadCancelled
// (inside CancelAllDownload), the RTMP probe's answer and start failures (inside the
// call). A handler may call CancelAllDownload, or deleteLater() the instance.
class DownloaderIII final : public QObject
{
    Q_OBJECT
public:
    explicit DownloaderIII(QObject *parent = nullptr, const Clock &clock = SystemClock());

    QString Url() const { return m_url; }
    QString Filename() const { return m_filename; }
    std::int64_t FileSize() const { return m_fileSize; }
    std::int32_t Speed() const { return m_speed; }
    bool IsRtmp() const { return m_isRtmp; }
    // Whether the current (or last) download runs as a stream.
    bool IsStream() const { return m_isStream; }
    // Marks the addresses of the next downloads as streams (or not) whatever they look
    // like; an address ending in ".m3u8" or ".mpd" is one anyway.
    void SetStream(bool stream) { m_streamMarked = stream; }
    void SetRequestHeaders(const RequestHeaders &headers);
    const RequestHeaders &RequestHeadersSent() const { return m_http.Headers(); }
    QString RtmpPlayPath() const { return m_rtmpPlayPath; }
    void SetRtmpPlayPath(const QString &playPath) { m_rtmpPlayPath = playPath; }
    bool Aborted() const { return m_aborted; }
    // How the last download or probe ended; valid inside and after its end event.
    const RunResult &Result() const { return m_result; }
    std::int64_t StartTime() const { return m_startTime; }
    std::int64_t LastTime() const { return m_lastTime; }

    void GetURLFileSize(const QString &sURL, const QString &sRtmpPlayPath = QString());
    void BeginDownload(
        const QString &sURL, const QString &sFileName, const QString &sRtmpPlayPath = QString());
    bool CancelAllDownload(bool Abort = false);

    CRtmpDelegate &m_cRtmpDownload() { return m_rtmp; }
    HttpTransfer &Http() { return m_http; }
    // The stream engine, made when first needed.
    streams::StreamDownload &Stream();
    // Where the RTMP tool's start-up messages go (default rc::DefaultNotifier()).
    void SetNotifier(Notifier *notifier);

Q_SIGNALS:
    void DownloadProgress(qint64 CurBytes);
    void DownloadComplete(qint64 MaxBytes);
    void DownloadCancelled(qint64 CurBytes);
    void DownloadError(const rc::RunResult &result);

private:
    void onHttpProgress(qint64 bytesRead, qint64 announcedSize);
    void onRtmpProgress(double kbytes);
    void onRtmpComplete(double kbytes);
    void onRtmpCancelled(double kbytes);
    void onStreamProgress(qint64 bytes);
    bool isStreamAddress(const QString &url) const;
    // Whether a back-end report may pass: a download raises one end event and nothing
    // after it; a probe's reports pass as they come.
    bool passProgress() const;
    bool passEnd();
    // passEnd, taking the back end's result along when the end passes.
    bool passEnd(const RunResult &result);
    void RegisterOwnRequest();

    const Clock &m_clock;
    HttpTransfer m_http;
    CRtmpDelegate m_rtmp;
    std::unique_ptr<streams::StreamDownload> m_stream;
    Notifier *m_notifier = nullptr;
    RequestHeaders m_headers;
    RunResult m_result;
    QString m_url;
    QString m_filename;
    QString m_rtmpPlayPath;
    std::int64_t m_fileSize = 0;
    std::int32_t m_speed = 0;
    bool m_isRtmp = false;
    bool m_isStream = false;
    bool m_streamMarked = false;
    bool m_aborted = false;
    bool m_downloading = false; // the last request was a download, not a probe
    bool m_downloadOpen = false; // that download has not raised its end yet
    std::int64_t m_startTime = 0;
    std::int64_t m_lastTime = 0;
    std::int64_t m_registeredAt = 0;
};

} // namespace rc
