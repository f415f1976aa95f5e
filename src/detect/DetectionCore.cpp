#include "detect/DetectionCore.h"

#include "settings/Settings.h"

namespace rc::detect {

DetectionCore::DetectionCore(Clock &clock)
    : offer(settings, clock)
    , analyzer(settings, lists, sockets, rtmp,
          [this](const std::string &url, const std::string &playPath, const OfferContext &context) {
              offer.PopDownloadWindow(url, playPath, context);
          })
{
    // Until start-up fixes the run's types: the ones used when the settings name none.
    SetStartupFileTypes(kBuiltInFileTypes);
}

void DetectionCore::SetStartupFileTypes(const std::string &fileTypes)
{
    m_startupFileTypes = fileTypes;
    lists.SetFileTypes(m_startupFileTypes);
}

} // namespace rc::detect
