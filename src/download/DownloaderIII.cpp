#include "download/DownloaderIII.h"

#include "download/DownloadSpeed.h"
#include "download/RtmpProgress.h"
#include "support/OwnRequests.h"
#include "support/StreamRules.h"

#include <cmath>

namespace rc {
namespace {
std::int64_t tenThousandths(double kbytes)
{
    return std::llround(kbytes * 10000.0);
}
} // namespace

DownloaderIII::DownloaderIII(QObject *parent, const Clock &clock)
    : QObject(parent)
    , m_clock(clock)
{
    connect(&m_http, &HttpTransfer::Progress, this, &DownloaderIII::onHttpProgress);
    connect(&m_http, &HttpTransfer::Complete, this, [this](qint64 size) {
        if (passEnd(m_http.Result()))
            Q_EMIT DownloadComplete(size);
    });
    connect(&m_http, &HttpTransfer::Cancelled, this, [this](qint64 bytes) {
        if (passEnd(m_http.Result()))
            Q_EMIT DownloadCancelled(bytes);
    });
    connect(&m_http, &HttpTransfer::Failed, this, [this](const RunResult &result) {
        if (passEnd(result))
            Q_EMIT DownloadError(result);
    });
    connect(&m_rtmp, &CRtmpDelegate::DownloadProgress, this, &DownloaderIII::onRtmpProgress);
    connect(&m_rtmp, &CRtmpDelegate::DownloadComplete, this, &DownloaderIII::onRtmpComplete);
    connect(&m_rtmp, &CRtmpDelegate::DownloadCancelled, this, &DownloaderIII::onRtmpCancelled);
    // A failed RTMP run is reported, never left silent.
    connect(&m_rtmp, &CRtmpDelegate::DownloadError, this, [this](const RunResult &result) {
        if (passEnd(result))
            Q_EMIT DownloadError(result);
    });
}

streams::StreamDownload &DownloaderIII::Stream()
{
    if (m_stream)
        return *m_stream;
    // Made when a stream is first downloaded: probes and plain downloads never need one.
    m_stream = std::make_unique<streams::StreamDownload>();
    if (m_notifier)
        m_stream->SetNotifier(m_notifier);
    connect(
        m_stream.get(), &streams::StreamDownload::Progress, this, &DownloaderIII::onStreamProgress);
    connect(m_stream.get(), &streams::StreamDownload::Complete, this, [this](qint64 bytes) {
        m_fileSize = bytes;
        if (passEnd(m_stream->Result()))
            Q_EMIT DownloadComplete(bytes);
    });
    connect(m_stream.get(), &streams::StreamDownload::Cancelled, this, [this](qint64 bytes) {
        if (passEnd(m_stream->Result()))
            Q_EMIT DownloadCancelled(bytes);
    });
    connect(
        m_stream.get(), &streams::StreamDownload::Failed, this, [this](const RunResult &result) {
            if (passEnd(result))
                Q_EMIT DownloadError(result);
        });
    return *m_stream;
}

void DownloaderIII::SetNotifier(Notifier *notifier)
{
    m_notifier = notifier;
    m_rtmp.SetNotifier(notifier);
    if (m_stream)
        m_stream->SetNotifier(notifier);
}

bool DownloaderIII::passProgress() const
{
    return !m_downloading || m_downloadOpen;
}

bool DownloaderIII::passEnd()
{
    if (!m_downloading)
        return true;
    if (!m_downloadOpen)
        return false;
    // Closed before the event is raised: a handler may start the next download.
    m_downloadOpen = false;
    return true;
}

bool DownloaderIII::passEnd(const RunResult &result)
{
    if (!passEnd())
        return false;
    m_result = result;
    return true;
}

void DownloaderIII::SetRequestHeaders(const RequestHeaders &headers)
{
    m_headers = headers;
    m_http.SetRequestHeaders(headers);
}

bool DownloaderIII::isStreamAddress(const QString &url) const
{
    return m_streamMarked || IsStreamManifestUrl(url.toStdString());
}

void DownloaderIII::BeginDownload(
    const QString &sURL, const QString &sFileName, const QString &sRtmpPlayPath)
{
    m_filename = sFileName;
    m_fileSize = 0;
    m_url = sURL;
    m_isRtmp = !sRtmpPlayPath.isEmpty();
    m_isStream = !m_isRtmp && isStreamAddress(sURL);
    m_startTime = m_lastTime = m_clock.NowMs();
    m_downloading = true;
    m_downloadOpen = true;
    RegisterOwnRequest();
    // Failures to start are raised as DownloadError by the back ends themselves.
    if (m_isRtmp)
        m_rtmp.BeginDownload(m_url, m_filename, sRtmpPlayPath);
    else if (m_isStream)
        Stream().Start(m_url, m_filename, m_headers);
    else
        m_http.StartDownload(m_url, m_filename);
}

void DownloaderIII::GetURLFileSize(const QString &sURL, const QString &sRtmpPlayPath)
{
    m_filename = HttpTransfer::ProbeReadName();
    m_url = sURL;
    m_downloading = false;
    m_downloadOpen = false;
    if (!sRtmpPlayPath.isEmpty() || isStreamAddress(sURL)) {
        // Neither an RTMP stream nor an adaptive one can tell its size in advance.
        m_fileSize = -1;
        Q_EMIT DownloadProgress(m_fileSize);
        return;
    }
    RegisterOwnRequest();
    m_http.StartProbe(m_url);
}

void DownloaderIII::RegisterOwnRequest()
{
    // The capture must never offer what the program fetches itself; see OwnRequests.
    OwnRequests::Program().Register(m_url.toStdString());
    m_registeredAt = m_clock.NowMs();
}

bool DownloaderIII::CancelAllDownload(bool Abort)
{
    m_aborted = Abort;
    if (m_isRtmp) {
        m_rtmp.CancelDownload();
        return true;
    }
    if (m_isStream) {
        // Stop of a live recording keeps what was recorded: it ends complete.
        Stream().Stop();
        return true;
    }
    return m_http.Cancel();
}

void DownloaderIII::onHttpProgress(qint64 bytesRead, qint64 announcedSize)
{
    if (!passProgress())
        return;
    m_lastTime = m_clock.NowMs();
    // A long transfer may send more requests for its address (a resume, a retry).
    if (m_lastTime - m_registeredAt >= 1000)
        RegisterOwnRequest();
    // The speed of this run, all connections together: bytes kept from an earlier run
    // arrived before it started.
    m_speed = SpeedBytesPerMs(bytesRead - m_http.ResumedBytes(), m_lastTime - m_startTime, m_speed);
    m_fileSize = announcedSize;
    Q_EMIT DownloadProgress(bytesRead);
}

void DownloaderIII::onRtmpProgress(double kbytes)
{
    if (!passProgress())
        return;
    const std::int64_t amount = tenThousandths(kbytes);
    m_lastTime = m_clock.NowMs();
    m_speed = SpeedFromKiloTenThousandths(amount, m_lastTime - m_startTime, m_speed);
    Q_EMIT DownloadProgress(KiloTenThousandthsToBytes(amount));
}

void DownloaderIII::onStreamProgress(qint64 bytes)
{
    if (!passProgress())
        return;
    m_lastTime = m_clock.NowMs();
    m_speed = SpeedBytesPerMs(bytes, m_lastTime - m_startTime, m_speed);
    m_fileSize = m_stream->EstimatedSize();
    Q_EMIT DownloadProgress(bytes);
}

void DownloaderIII::onRtmpComplete(double kbytes)
{
    if (passEnd(m_rtmp.Result()))
        Q_EMIT DownloadComplete(KiloTenThousandthsToBytes(tenThousandths(kbytes)));
}

void DownloaderIII::onRtmpCancelled(double kbytes)
{
    if (passEnd(m_rtmp.Result()))
        Q_EMIT DownloadCancelled(KiloTenThousandthsToBytes(tenThousandths(kbytes)));
}

} // namespace rc
