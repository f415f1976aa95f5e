#pragma once

#include "detect/DownloadOffer.h"

#include <memory>

namespace rc {

class DetectionEngine;
class DownloaderIII;

// A size probe made of a download facade (no cookies, no credentials): its
// DownloadProgress answers are judged by the engine's offer step with the facade's
// FileSize, Url and RtmpPlayPath of that moment. An RTMP stream is answered at once with -1.
class FacadeSizeProbe final : public detect::SizeProbe
{
public:
    explicit FacadeSizeProbe(DetectionEngine &engine);
    ~FacadeSizeProbe() override;
    void GetURLFileSize(const std::string &url, const std::string &playPath) override;
    // Asked and not answered yet (no size, no error).
    bool Busy() const { return m_busy; }

private:
    DetectionEngine &m_engine;
    std::unique_ptr<DownloaderIII> m_facade;
    bool m_busy = false;
};

} // namespace rc
