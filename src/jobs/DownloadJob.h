#pragma once

#include "jobs/Job.h"
#include "support/RequestHeaders.h"

#include <QString>
#include <QStringList>

#include <functional>

class QTimer;

namespace rc {
class AVCCTL;
class DownloaderIII;
} // namespace rc

namespace rc::jobs {

// A download row's run: the transfer (HTTP, RTMP tool or stream) into the row's folder
// under its original name, then, when the row's format is a conversion profile, the
// conversion 600 ms after the download's end. The row shows "Connectting...",
// "Downloading (n%)", then "Converting (n%)" and the converted file's name, and ends
// "Finished! " or "Error: <reason>".
class DownloadJob final : public Job
{
    Q_OBJECT
public:
    // deleteOriginal is asked when a conversion has completed: remove the downloaded file.
    DownloadJob(JobList &list, std::string key, std::function<bool()> deleteOriginal,
        QObject *parent = nullptr);
    ~DownloadJob() override;

    void Start() override;
    bool Converting() const override { return m_converting; }
    bool RecordsUntilStopped() const override;
    void EndRecording() override;

    DownloaderIII &Downloader() const { return *m_downloader; }
    AVCCTL &Converter() const { return *m_converter; }

    // The conversion profiles a download window offers (the audio list or the full one).
    static QStringList FormatEntries(bool audio);
    // Reads a stream's manifest and answers the quality a download would take ("1280x720,
    // 2.4 Mbit/s"), or why it could not be read (the problem). The read goes with context.
    static void ReadStreamQuality(QObject *context, const QString &url,
        const RequestHeaders &headers,
        std::function<void(const QString &quality, const QString &problem)> answer);

protected:
    void cancelWork() override;

private:
    void onProgress(qint64 CurBytes);
    void onDownloadEnd(bool cancelled);
    void onDownloadError(const RunResult &result);
    // What a live recording holds so far, and what it missed.
    Recorded recordedSoFar();
    void onConvertTimer();
    void onConvertProgress(qint32 GrossTime, qint32 CurrentTime);
    void onConvertStatus(const RunResult &result);

    std::function<bool()> m_deleteOriginal;
    DownloaderIII *m_downloader = nullptr;
    AVCCTL *m_converter = nullptr;
    QTimer *m_convertTimer = nullptr;
    QString m_folder;
    QString m_format;
    QString m_downloadedFile;
    int m_lastPercent = 0;
    bool m_percentShown = false; // a stream's row has shown a percent rather than "unknown"
    bool m_transferRunning = false;
    bool m_converting = false;
    bool m_conversionEnded = false;
};

} // namespace rc::jobs
