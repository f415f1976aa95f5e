/*
 * Wraps a DownloaderIII facade as the engine's size probe. GetURLFileSize records the request and
 * passes it to the facade. The facade's signals use the engine as context, so they stop once the
 * engine is destroyed. Progress hands the size to the offer judge; error, completion or
 * cancellation only clear Asking.
 */
#include "session/FacadeSizeProbe.h"

#include "detect/DetectionEngine.h"
#include "download/DownloaderIII.h"

namespace rc {

FacadeSizeProbe::FacadeSizeProbe(DetectionEngine &engine)
    : m_engine(engine)
    , m_facade(std::make_unique<DownloaderIII>())
{
    DownloaderIII *facade = m_facade.get();
    QObject::connect(facade, &DownloaderIII::DownloadProgress, &engine, [this, facade](qint64) {
        // Asking is empty before the judge runs, so the judge sees no pending request.
        m_asking.clear();
        // Copies: the judge may open a window whose events reach this probe again.
        const std::string url = m_url;
        const std::string playPath = m_playPath;
        m_engine.Core().offer.JudgeFileSize(facade->FileSize(), url, playPath);
    });
    QObject::connect(
        facade, &DownloaderIII::DownloadError, &engine, [this](const RunResult &) { Answered(); });
    QObject::connect(
        facade, &DownloaderIII::DownloadComplete, &engine, [this](qint64) { Answered(); });
    QObject::connect(
        facade, &DownloaderIII::DownloadCancelled, &engine, [this](qint64) { Answered(); });
}

FacadeSizeProbe::~FacadeSizeProbe() = default;

DetectionEngine::OwnedProbes FacadeSizeProbe::Set(DetectionEngine &engine)
{
    DetectionEngine::OwnedProbes probes;
    // One probe for each slot of OwnedProbes.
    for (auto &probe : probes)
        probe = std::make_unique<FacadeSizeProbe>(engine);
    return probes;
}

void FacadeSizeProbe::Answered()
{
    m_asking.clear();
}

void FacadeSizeProbe::SetRequestHeaders(const RequestHeaders &headers)
{
    m_facade->SetRequestHeaders(headers);
}

void FacadeSizeProbe::GetURLFileSize(const std::string &url, const std::string &playPath)
{
    const QString path = QString::fromStdString(playPath);
    m_url = url;
    m_playPath = playPath;
    // Asking reports this URL until one of the facade's signals answers it.
    m_asking = url;
    m_facade->SetRtmpPlayPath(path);
    m_facade->GetURLFileSize(QString::fromStdString(url), path);
}

} // namespace rc
