#include "detect/FacadeSizeProbe.h"

#include "detect/DetectionEngine.h"
#include "download/DownloaderIII.h"

namespace rc {

FacadeSizeProbe::FacadeSizeProbe(DetectionEngine &engine)
    : m_engine(engine)
    , m_facade(std::make_unique<DownloaderIII>())
{
    DownloaderIII *facade = m_facade.get();
    QObject::connect(facade, &DownloaderIII::DownloadProgress, &engine, [this, facade](qint64) {
        m_busy = false;
        m_engine.JudgeFileSize(facade->FileSize(), facade->Url(), facade->RtmpPlayPath());
    });
    QObject::connect(facade, &DownloaderIII::DownloadError, &engine,
        [this](const QString &) { m_busy = false; });
    QObject::connect(
        facade, &DownloaderIII::DownloadComplete, &engine, [this](qint64) { m_busy = false; });
    QObject::connect(
        facade, &DownloaderIII::DownloadCancelled, &engine, [this](qint64) { m_busy = false; });
}

FacadeSizeProbe::~FacadeSizeProbe() = default;

void FacadeSizeProbe::GetURLFileSize(const std::string &url, const std::string &playPath)
{
    const QString path = QString::fromStdString(playPath);
    m_busy = true;
    m_facade->SetRtmpPlayPath(path);
    m_facade->GetURLFileSize(QString::fromStdString(url), path);
}

} // namespace rc
