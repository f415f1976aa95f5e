#include "detect/FacadeSizeProbe.h"

#include "detect/DetectionEngine.h"
#include "download/HttpTransfer.h"

namespace rc {

FacadeSizeProbe::FacadeSizeProbe(DetectionEngine &engine) : m_engine(engine), m_http(std::make_unique<HttpTransfer>())
{
    QObject::connect(m_http.get(), &HttpTransfer::Progress, &engine, [this](qint64, qint64 announcedSize) {
        m_busy = false;
        m_engine.JudgeFileSize(announcedSize, QString::fromStdString(m_url), QString());
    });
    QObject::connect(m_http.get(), &HttpTransfer::Error, &engine, [this](const QString &) { m_busy = false; });
}

FacadeSizeProbe::~FacadeSizeProbe() = default;

void FacadeSizeProbe::GetURLFileSize(const std::string &url, const std::string &playPath)
{
    m_url = url;
    if (!playPath.empty()) {
        m_busy = false;
        m_engine.JudgeFileSize(-1, QString::fromStdString(url), QString::fromStdString(playPath));
        return;
    }
    m_busy = true;
    m_http->StartProbe(QString::fromStdString(url));
}

} // namespace rc
