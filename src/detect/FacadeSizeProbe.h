#pragma once

#include "detect/DownloadOffer.h"

#include <memory>

namespace rc {

class DetectionEngine;
class HttpTransfer;

// A size probe: an HTTP size read (no cookies, no credentials) whose answers are judged
// by the engine's offer step with the size, URL and play path of the latest request. An
// RTMP stream has no size: it is answered with -1 at once.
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
    std::unique_ptr<HttpTransfer> m_http;
    std::string m_url;
    bool m_busy = false;
};

} // namespace rc
