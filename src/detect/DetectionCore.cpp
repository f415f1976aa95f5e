/*
 * Wires the detection parts to a settings record owned here and forwards a new record or the
 * start-up file types to the parts that read them.
 */
#include "detect/DetectionCore.h"

#include "settings/Settings.h"

namespace rc::detect {

// Members start in declaration order, so m_startupFileTypes exists when the body sets it.
DetectionCore::DetectionCore(Clock &clock)
    : m_ownSettings(std::string(), HomeDriveRootOfUser())
    , offer(m_ownSettings, clock)
    , analyzer(m_ownSettings, lists, sockets, rtmp,
          [this](const std::string &url, const std::string &playPath, const OfferContext &context) {
              offer.PopDownloadWindow(url, playPath, context);
          })
{
    // Until start-up fixes the run's types: the ones used when the settings name none.
    SetStartupFileTypes(kBuiltInFileTypes);
}

void DetectionCore::ReadSettingsFrom(const Settings &record)
{
    offer.ReadSettingsFrom(record);
    analyzer.ReadSettingsFrom(record);
}

void DetectionCore::SetStartupFileTypes(const std::string &fileTypes)
{
    m_startupFileTypes = fileTypes;
    lists.SetFileTypes(m_startupFileTypes);
}

} // namespace rc::detect
