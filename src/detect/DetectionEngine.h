#pragma once

#include "detect/CaptureFrame.h"
#include "detect/DetectionCore.h"
#include "detect/FramedEndpoint.h"
#include "detect/SnifferVC.h"

#include <QObject>
#include <QString>

#include <array>
#include <memory>

namespace rc {

class Settings;

// Everything video detection needs for a run, as the one object the main window owns:
//   DetectionEngine detection(this);
//   detection.SetJobWindowFactory(&factory);          // opens a job window per offer
//   detection.SetStartupFileTypes(startupFileTypes);  // once, at start-up
//   detection.ReadSettingsFrom(record);               // the run's settings, read as it acts
//   detection.SettingChanged();                       // after Apply: file types rebuilt
//   detection.StartCapture();                         // the start timer's Start action
//   ... the job window calls ReleaseOffer(handle) on "Download"/"Cancel" ...
//   FileNameFromUrl(url, detection.Tables(), detection.Sockets());
// Captured texts flow from the capture control into the analysis; texts of the second
// inlet (endpoint "Reelcatch_txtContentTypeReceiver", same framing and checks) go to the
// offer step. Offers reach the factory after the size probe's answer (streams, and inlet
// texts that name their size, need none). The engine asks no size until it is given its
// probes (OwnProbes): the program's are download facades (session/FacadeSizeProbe.h)
// that send no credentials and no cookies but those of the page's headers an offer
// carries.
class DetectionEngine final : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *ContentTypeEndpointName = detect::ContentTypeEndpointName;

    // endpointFolder: where both endpoints live (see SnifferVC for why tests pass their own).
    explicit DetectionEngine(QObject *parent = nullptr,
        const QString &endpointFolder = UserRuntimeFolder(), Notifier *notifier = nullptr,
        Clock &clock = SystemClock());
    ~DetectionEngine() override;

    detect::DetectionCore &Core() { return m_core; }
    SnifferVC &Sniffer() { return m_sniffer; }
    const FileNamingTables &Tables() const { return m_core.lists; }
    UrlContentTypeLookup &Sockets() { return m_core.sockets; }

    void SetJobWindowFactory(detect::JobWindowFactory *factory)
    {
        m_core.offer.SetJobWindowFactory(factory);
    }
    // The probes the engine keeps and asks with from now on.
    using OwnedProbes
        = std::array<std::unique_ptr<detect::SizeProbe>, detect::DownloadOffer::ProbeCount>;
    void OwnProbes(OwnedProbes probes);
    // Replaces the five probes (each must outlive the engine or be replaced again).
    void SetProbes(
        const std::array<detect::SizeProbe *, detect::DownloadOffer::ProbeCount> &probes);
    // Whether one of the engine's own probes still waits for an answer.
    bool ProbesBusy() const;

    // The settings record detection reads each time it acts: the monitor switch for every
    // captured text, AdFilter and MinimumLength for every size decision (packets, inlet
    // texts and probe answers alike). Must outlive the engine; until set, a record of
    // initial values.
    void ReadSettingsFrom(const rc::Settings &record) { m_core.ReadSettingsFrom(record); }

    void SetStartupFileTypes(const QString &fileTypes);
    void SettingChanged() { m_core.SettingChanged(); }

    // Switches capture on unless it is on already.
    void StartCapture();
    void StopCapture() { m_sniffer.SetSniffing(false); }
    void ReleaseOffer(qint64 windowHandle) { m_core.offer.ReleaseOffer(windowHandle); }

    // The same handling as a captured text / a text of the second inlet.
    void OnPacket(const QByteArray &text);
    void ContentTypeReceived(const QByteArray &text);

    // A size probe's answer (what the probes' DownloadProgress leads to).
    void JudgeFileSize(qint64 size, const QString &url, const QString &playPath);

private:
    detect::DetectionCore m_core;
    SnifferVC m_sniffer;
    FramedEndpoint m_contentTypes;
    OwnedProbes m_ownProbes;
    // Declared after m_core: gone (with its reads) before the offer step it answers.
    std::unique_ptr<detect::StreamShapeReader> m_shapeReader;
};

} // namespace rc
