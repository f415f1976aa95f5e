#include "detect/DetectionCore.h"

namespace rc::detect {

DetectionCore::DetectionCore(Clock &clock)
    : offer(settings, clock)
    , analyzer(settings, lists, sockets, rtmp,
          [this](const std::string &url, const std::string &playPath) {
              offer.PopDownloadWindow(url, playPath);
          })
{
    SetStartupFileTypes(std::string(BuiltinFileTypes));
}

void DetectionCore::SetStartupFileTypes(const std::string &fileTypes)
{
    m_startupFileTypes = fileTypes;
    lists.SetFileTypes(m_startupFileTypes);
}

} // namespace rc::detect
