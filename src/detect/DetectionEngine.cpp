/*
 * Connects the capture endpoint, the content-type inlet and a manifest reader to one
 * DetectionCore, turning Qt byte arrays and strings into the standard types the core takes.
 * Packets and content-type frames arrive by signal and are forwarded at once; probes are either
 * owned here or only lent to the offer step.
 */
#include "detect/DetectionEngine.h"

#include "settings/Settings.h"
#include "streams/StreamDownload.h"

namespace rc {
namespace {

// Reads a stream's manifest over the stream engine's road (one try: an offer should not
// wait for retries) to tell a master playlist and the playlists it names, and what its
// window shows: the quality a download takes, or why the manifest could not be read.
class ManifestShapeReader final : public detect::StreamShapeReader
{
public:
    // done gets a shape with read set whether the manifest was read or not; a success fills
    // master, parts and quality, a failure only the problem text.
    void ReadShape(const std::string &url, const RequestHeaders &headers,
        std::function<void(detect::StreamShape)> done) override
    {
        auto *reader = new streams::StreamDownload(&m_reads);
        const auto finish = [reader, done](bool read, const QString &problem) {
            detect::StreamShape shape;
            shape.read = true;
            if (read) {
                shape.master = reader->IsMaster();
                shape.parts = reader->Parts();
                shape.quality = reader->Quality().toStdString();
            } else {
                shape.problem = problem.toStdString();
            }
            // deleteLater, not delete, because finish runs inside one of the reader's own signals.
            reader->deleteLater();
            done(std::move(shape));
        };
        // With m_reads as context, both connections end when this reader object goes, so finish
        // never runs after it.
        QObject::connect(reader, &streams::StreamDownload::FormatsRead, &m_reads,
            [finish] { finish(true, {}); });
        QObject::connect(
            reader, &streams::StreamDownload::Failed, &m_reads, [finish](const RunResult &result) {
                finish(false, QString::fromStdString(result.detail));
            });
        reader->ReadFormats(QString::fromStdString(url), headers, false);
    }

private:
    QObject m_reads; // owns the reads still going
};

} // namespace

DetectionEngine::DetectionEngine(
    QObject *parent, const QString &endpointFolder, Notifier *notifier, Clock &clock)
    : QObject(parent)
    , m_core(clock)
    , m_sniffer(this, endpointFolder, notifier)
{
    connect(&m_sniffer, &SnifferVC::OnPacket, this, &DetectionEngine::OnPacket);
    // If listening fails there is no second inlet, and no content-type text reaches the core.
    if (m_contentTypes.Listen(endpointFolder, QString::fromLatin1(ContentTypeEndpointName)))
        connect(&m_contentTypes, &FramedEndpoint::FrameReceived, this,
            &DetectionEngine::ContentTypeReceived);
    m_shapeReader = std::make_unique<ManifestShapeReader>();
    // The offer step gets a plain pointer; m_shapeReader keeps the reader alive as long as the
    // engine.
    m_core.offer.SetStreamShapeReader(m_shapeReader.get());
}

DetectionEngine::~DetectionEngine() = default;

void DetectionEngine::OwnProbes(OwnedProbes probes)
{
    // The offer step lets go of the old ones before they go.
    std::array<detect::SizeProbe *, detect::DownloadOffer::ProbeCount> asked {};
    for (std::size_t i = 0; i < probes.size(); ++i)
        asked[i] = probes[i].get();
    m_core.offer.SetProbes(asked);
    // Assigning destroys the previously owned probes, after the offer step already points at the
    // new ones.
    m_ownProbes = std::move(probes);
}

void DetectionEngine::SetProbes(
    const std::array<detect::SizeProbe *, detect::DownloadOffer::ProbeCount> &probes)
{
    // Lent probes stay the caller's; ProbesBusy looks only at owned ones, so it does not see
    // these.
    m_core.offer.SetProbes(probes);
}

bool DetectionEngine::ProbesBusy() const
{
    for (const auto &probe : m_ownProbes) {
        if (probe && !probe->Asking().empty())
            return true;
    }
    return false;
}

void DetectionEngine::SetStartupFileTypes(const QString &fileTypes)
{
    m_core.SetStartupFileTypes(fileTypes.toStdString());
}

void DetectionEngine::StartCapture()
{
    if (!m_sniffer.Sniffing())
        m_sniffer.SetSniffing(true);
}

void DetectionEngine::OnPacket(const QByteArray &text)
{
    // The core gets a view of the array's bytes, not a copy.
    m_core.OnPacket(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

void DetectionEngine::ContentTypeReceived(const QByteArray &text)
{
    m_core.ContentTypeReceived(text.toStdString());
}

void DetectionEngine::JudgeFileSize(qint64 size, const QString &url, const QString &playPath)
{
    m_core.offer.JudgeFileSize(size, url.toStdString(), playPath.toStdString());
}

} // namespace rc
