#pragma once

#include <string>
#include <string_view>

#include "detect/DetectionLists.h"
#include "detect/DownloadOffer.h"
#include "detect/MRtmp.h"
#include "detect/MhSocketManager.h"
#include "detect/PacketAnalysis.h"

namespace rc::detect {

// Everything detection keeps for a run, wired together: lists, per-socket memory, RTMP
// memory, the analysis and the offer step, all reading one settings record. No Qt, no
// I/O; the probes, the job-window factory and the program's record are plugged in by the
// owner.
class DetectionCore
{
public:
    explicit DetectionCore(Clock &clock = SystemClock());
    DetectionCore(const DetectionCore &) = delete;
    DetectionCore &operator=(const DetectionCore &) = delete;

    // The record detection reads whenever it acts (the monitor switch, the size filter);
    // it must outlive this. Until then: a record of initial values owned here.
    void ReadSettingsFrom(const Settings &record);
    // The record owned here, for owners without a setting.ini of their own (tests, tools).
    Settings &OwnSettings() { return m_ownSettings; }

    // Fixes the monitored file types (from the start-up text) and rebuilds the list.
    void SetStartupFileTypes(const std::string &fileTypes);
    // Re-reads the file types after a settings change, always from the start-up text.
    void SettingChanged() { lists.SetFileTypes(m_startupFileTypes); }
    const std::string &StartupFileTypes() const { return m_startupFileTypes; }

    void OnPacket(std::string_view packet) { analyzer.OnPacket(packet); }
    void ContentTypeReceived(const std::string &text)
    {
        offer.ContentTypeReceived(text, lists.ContentTypePrefixes());
    }

private:
    Settings m_ownSettings;

public:
    DetectionLists lists;
    MhSocketManager sockets;
    MRtmp rtmp;
    DownloadOffer offer;
    PacketAnalyzer analyzer;

private:
    std::string m_startupFileTypes;
};

} // namespace rc::detect
