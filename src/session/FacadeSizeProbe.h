#pragma once

#include "detect/DetectionEngine.h"
#include "detect/DownloadOffer.h"

#include <memory>
#include <string>

namespace rc {

class DownloaderIII;

// A size probe made of a download facade (no cookie jar, no credentials; the page's own
// headers when the offer step has them): its
// DownloadProgress answers are judged by the engine's offer step with the facade's
// FileSize and the URL and play path of the request it answers. An RTMP stream is
// answered at once with -1.
class FacadeSizeProbe final : public detect::SizeProbe
{
public:
    explicit FacadeSizeProbe(DetectionEngine &engine);
    ~FacadeSizeProbe() override;
    // A full set for the engine to own and answer with:
    //   engine.OwnProbes(FacadeSizeProbe::Set(engine));
    static DetectionEngine::OwnedProbes Set(DetectionEngine &engine);
    void GetURLFileSize(const std::string &url, const std::string &playPath) override;
    void SetRequestHeaders(const RequestHeaders &headers) override;
    std::string Asking() const override { return m_asking; }

private:
    void Answered();

    DetectionEngine &m_engine;
    std::unique_ptr<DownloaderIII> m_facade;
    // The request as the offer step made it: the facade holds it as text, and the judge
    // must see the very bytes the open-offer check compares.
    std::string m_url;
    std::string m_playPath;
    std::string m_asking;
};

} // namespace rc
