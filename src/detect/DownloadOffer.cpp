#include "detect/DownloadOffer.h"

#include "detect/DetectionLists.h"
#include "detect/PacketText.h"
#include "support/FileNaming.h"
#include "support/SizeText.h"
#include "support/StreamRules.h"
#include "support/TextRules.h"

#include <algorithm>

namespace rc::detect {
namespace {
constexpr std::int64_t MusicBytesPerSecond = 7168;
constexpr std::int64_t VideoBytesPerSecond = 59733;
constexpr std::int64_t UnfilteredThresholdBytes = 204800;
constexpr std::int64_t RecentWindowMs = 8000;
// Enough for every stream of a long session; the oldest is forgotten first.
constexpr std::size_t OfferedStreamsKept = 256;
// A title longer than any page's is cut: it only ever becomes a file name.
constexpr std::size_t MaxTitleBytes = 1024;

bool IsHttpAddress(const std::string &url)
{
    const std::string lower = LowerAscii(url.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

std::optional<std::int64_t> ReadSize(const std::string &text)
{
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (!IsAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}
} // namespace

InletMessage ParseInletText(const std::string &text)
{
    const std::vector<std::string> lines = SplitText(text, "\r\n");
    InletMessage message;
    message.url = lines[0];
    message.contentType = lines.size() > 1 ? lines[1] : std::string();
    message.context.page.contentType = message.contentType;
    message.context.page.fromBrowser = true;
    bool seen[6] = {};
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        const std::string key = LowerAscii(line.substr(0, colon));
        const std::string_view value = std::string_view(line).substr(colon + 1);
        static const char *const keys[6]
            = { "referer", "user-agent", "cookie", "title", "size", "frame" };
        int which = -1;
        for (int k = 0; k < 6; ++k) {
            if (key == keys[k])
                which = k;
        }
        if (which < 0 || seen[which])
            continue;
        seen[which] = true;
        RequestHeaders &headers = message.context.headers;
        switch (which) {
        case 0:
            headers.referer = HeaderValueOrEmpty(value);
            break;
        case 1:
            headers.userAgent = HeaderValueOrEmpty(value);
            break;
        case 2:
            headers.cookie = HeaderValueOrEmpty(value);
            break;
        case 3:
            message.context.page.title = TrimBlanks(value.substr(0, MaxTitleBytes));
            break;
        case 4:
            message.context.knownSize = ReadSize(TrimBlanks(value));
            break;
        case 5:
            message.context.page.frameUrl = HeaderValueOrEmpty(value);
            break;
        }
    }
    return message;
}

std::int64_t MinimumLengthTenThousandths(const std::string &text)
{
    // The options window reads the seconds box the same way, so a text means one length.
    return ReadLeadingDecimal(text).tenThousandths;
}

std::int64_t ThresholdTenThousandths(const Settings &settings, const std::string &url)
{
    if (!settings.Get(setting::AdFilter))
        return UnfilteredThresholdBytes * 10000;
    const std::string extension = ExtensionOf(url);
    const std::int64_t rate
        = (extension == "mp3" || extension == "wma") ? MusicBytesPerSecond : VideoBytesPerSecond;
    return rate * MinimumLengthTenThousandths(settings.Get(setting::MinimumLength));
}

bool ProbeableUrl(const std::string &url, const std::string &playPath)
{
    if (url.empty())
        return false;
    if (!playPath.empty())
        return true; // an RTMP stream: the probe answers without asking anyone
    const std::string lower = LowerAscii(url.substr(0, 8));
    std::size_t hostStart;
    if (lower.rfind("http://", 0) == 0)
        hostStart = 7;
    else if (lower.rfind("https://", 0) == 0)
        hostStart = 8;
    else
        return false;
    const std::size_t hostEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
    std::string_view authority(url.data() + hostStart, hostEnd - hostStart);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() == ':')
        return false;
    return authority.find_first_of(" \t%") == std::string_view::npos;
}

std::string FileSizeText(std::int64_t size)
{
    return size == -1 ? "File Size:unknown" : "File Size:" + MegabytesText(size);
}

DownloadOffer::DownloadOffer(const Settings &settings, Clock &clock)
    : m_settings(&settings)
    , m_recentSizes(clock)
{
    m_recentSizes.Create(3);
}

bool DownloadOffer::IsOfferOpen(const std::string &url) const
{
    return std::any_of(
        m_popUrls.begin(), m_popUrls.end(), [&](const auto &item) { return item.second == url; });
}

bool DownloadOffer::IsBeingProbed(const std::string &url) const
{
    return !url.empty() && std::any_of(m_probes.begin(), m_probes.end(), [&](const SizeProbe *p) {
        return p && p->Asking() == url;
    });
}

void DownloadOffer::PopDownloadWindow(
    const std::string &capturedUrl, const std::string &playPath, const OfferContext &context)
{
    // RTMP addresses go to the tool as they are; only HTTP ones take the escaped form.
    const std::string url = playPath.empty() ? CapturedUrl(capturedUrl) : capturedUrl;
    if (!ProbeableUrl(url, playPath))
        return;
    if (Filter(url))
        return;
    if (IsOfferOpen(url) || IsBeingProbed(url))
        return;
    if (playPath.empty() && (context.stream || IsStreamManifestUrl(url))) {
        for (const auto *known : { &m_offeredStreams, &m_streamParts, &m_shapesReading })
            if (std::find(known->begin(), known->end(), url) != known->end())
                return;
        OfferContext streamContext = context;
        streamContext.stream = true;
        if (m_shapeReader) {
            m_shapesReading.push_back(url);
            m_shapeReader->ReadShape(
                url, context.headers, [this, url, streamContext](StreamShape shape) {
                    onStreamShape(url, streamContext, std::move(shape));
                });
            return;
        }
        // A stream's size is unknown until it has been saved, as an RTMP stream's is.
        judge(-1, url, playPath, streamContext);
        return;
    }
    if (context.knownSize) {
        judge(*context.knownSize, url, playPath, context);
        return;
    }
    const auto index = static_cast<std::size_t>(m_probeIndex);
    SizeProbe *probe = m_probes[index];
    m_probeIndex = m_probeIndex + 1 >= ProbeCount ? 0 : m_probeIndex + 1;
    if (!probe)
        return;
    // A probe asked again drops its earlier request, and so does this memory of it.
    m_asked[index] = Asked { url, playPath, context, ++m_askCount };
    probe->SetRequestHeaders(context.headers);
    probe->GetURLFileSize(url, playPath);
}

void DownloadOffer::onStreamShape(
    const std::string &url, const OfferContext &context, StreamShape shape)
{
    std::erase(m_shapesReading, url);
    OfferContext read = context;
    read.streamRead = shape.read;
    read.streamQuality = shape.quality;
    read.streamProblem = shape.problem;
    if (shape.master) {
        for (std::string &part : shape.parts) {
            if (m_streamParts.size() >= OfferedStreamsKept * 16)
                m_streamParts.erase(m_streamParts.begin());
            m_streamParts.push_back(std::move(part));
        }
        judge(-1, url, {}, read);
    } else {
        m_shapesWaiting.emplace_back(url, read);
    }
    // A playlist is offered alone only once no master that may name it is being read.
    if (!m_shapesReading.empty())
        return;
    for (const auto &[waiting, waitingContext] : std::exchange(m_shapesWaiting, {})) {
        if (std::find(m_streamParts.begin(), m_streamParts.end(), waiting) == m_streamParts.end()
            && std::find(m_offeredStreams.begin(), m_offeredStreams.end(), waiting)
                == m_offeredStreams.end())
            judge(-1, waiting, {}, waitingContext);
    }
}

void DownloadOffer::JudgeFileSize(
    std::int64_t size, const std::string &url, const std::string &playPath)
{
    // A probe that failed leaves its ask behind; an address is asked again only once no
    // probe is asking it, so the latest ask of the address is the one answered.
    std::optional<Asked> answered;
    for (std::optional<Asked> &asked : m_asked) {
        if (asked && asked->url == url && asked->playPath == playPath) {
            if (!answered || asked->order > answered->order)
                answered = std::move(asked);
            asked.reset();
        }
    }
    judge(size, url, playPath, answered ? answered->context : OfferContext());
}

void DownloadOffer::judge(std::int64_t size, const std::string &url, const std::string &playPath,
    const OfferContext &context)
{
    const std::int64_t threshold = ThresholdTenThousandths(*m_settings, url);
    // size <= threshold, compared in whole bytes: a fraction of a byte is never reached.
    const std::int64_t floorBytes
        = threshold >= 0 ? threshold / 10000 : -((-threshold + 9999) / 10000);
    if (size != -1 && size <= floorBytes)
        return;
    // The recent-sizes rule tells copies of one file by their size; a stream has none, and
    // two different streams in a row are both offered.
    if (!context.stream) {
        for (long i = 0; i < m_recentSizes.Count(); ++i) {
            const std::int64_t recent = m_recentSizes.Peek(0);
            if (recent == size && m_recentSizes.ElapsedTime() < RecentWindowMs)
                return;
        }
        m_recentSizes.Push(size);
    }
    if (!m_factory)
        return;
    // A stream counts as offered once its window is open, never before: one dropped on the
    // way is offered when it comes again.
    if (context.stream) {
        if (m_offeredStreams.size() >= OfferedStreamsKept)
            m_offeredStreams.erase(m_offeredStreams.begin());
        m_offeredStreams.push_back(url);
    }
    JobOffer offer;
    offer.url = url;
    offer.fileSizeText = FileSizeText(size);
    offer.playPath = playPath;
    offer.headers = context.headers;
    offer.page = context.page;
    offer.stream = context.stream;
    offer.streamRead = context.streamRead;
    offer.streamQuality = context.streamQuality;
    offer.streamProblem = context.streamProblem;
    const std::int64_t handle = m_factory->OpenJobWindow(offer);
    if (handle == 0) {
        // Dropped (too many offers wait): it may be offered when it comes again.
        if (context.stream)
            m_offeredStreams.pop_back();
        return;
    }
    m_popUrls.emplace_back("Key" + std::to_string(handle), url);
}

void DownloadOffer::ContentTypeReceived(
    const std::string &text, const std::vector<std::string> &contentTypePrefixes)
{
    InletMessage message = ParseInletText(text);
    // Only web addresses come this way; anything else would reach the converter tool.
    if (!IsHttpAddress(message.url))
        return;
    if (IsStreamSegment(message.url, message.contentType))
        return;
    if (IsStreamManifestContentType(message.contentType) || IsStreamManifestUrl(message.url)) {
        message.context.stream = true;
        PopDownloadWindow(message.url, {}, message.context);
        return;
    }
    for (const std::string &prefix : contentTypePrefixes) {
        if (message.contentType.find(prefix) != std::string::npos) {
            PopDownloadWindow(message.url, {}, message.context);
            return;
        }
    }
}

void DownloadOffer::ReleaseOffer(std::int64_t windowHandle)
{
    const std::string key = "Key" + std::to_string(windowHandle);
    auto it = std::find_if(
        m_popUrls.begin(), m_popUrls.end(), [&](const auto &item) { return item.first == key; });
    if (it != m_popUrls.end())
        m_popUrls.erase(it);
}

} // namespace rc::detect
