#include "detect/DownloadOffer.h"

#include "detect/DetectionLists.h"
#include "detect/PacketText.h"
#include "support/FileNaming.h"
#include "support/SizeText.h"
#include "support/TextRules.h"

#include <algorithm>

namespace rc::detect {
namespace {
constexpr std::int64_t MusicBytesPerSecond = 7168;
constexpr std::int64_t VideoBytesPerSecond = 59733;
constexpr std::int64_t UnfilteredThresholdBytes = 204800;
constexpr std::int64_t RecentWindowMs = 8000;
} // namespace

std::int64_t MinimumLengthTenThousandths(const std::string &text)
{
    // The options window reads the seconds box the same way, so a text means one length.
    return ReadLeadingDecimal(text).tenThousandths;
}

std::int64_t ThresholdTenThousandths(const DetectionSettings &settings, const std::string &url)
{
    if (!settings.AdFilter)
        return UnfilteredThresholdBytes * 10000;
    const std::string extension = ExtensionOf(url);
    const std::int64_t rate
        = (extension == "mp3" || extension == "wma") ? MusicBytesPerSecond : VideoBytesPerSecond;
    return rate * MinimumLengthTenThousandths(settings.MinimumLength);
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

DownloadOffer::DownloadOffer(const DetectionSettings &settings, Clock &clock)
    : m_settings(settings)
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

void DownloadOffer::PopDownloadWindow(const std::string &capturedUrl, const std::string &playPath)
{
    // RTMP addresses go to the tool as they are; only HTTP ones take the escaped form.
    const std::string url = playPath.empty() ? CapturedUrl(capturedUrl) : capturedUrl;
    if (!ProbeableUrl(url, playPath))
        return;
    if (Filter(url))
        return;
    if (IsOfferOpen(url) || IsBeingProbed(url))
        return;
    SizeProbe *probe = m_probes[static_cast<std::size_t>(m_probeIndex)];
    m_probeIndex = m_probeIndex + 1 >= ProbeCount ? 0 : m_probeIndex + 1;
    if (probe)
        probe->GetURLFileSize(url, playPath);
}

void DownloadOffer::JudgeFileSize(
    std::int64_t size, const std::string &url, const std::string &playPath)
{
    const std::int64_t threshold = ThresholdTenThousandths(m_settings, url);
    // size <= threshold, compared in whole bytes: a fraction of a byte is never reached.
    const std::int64_t floorBytes
        = threshold >= 0 ? threshold / 10000 : -((-threshold + 9999) / 10000);
    if (size != -1 && size <= floorBytes)
        return;
    for (long i = 0; i < m_recentSizes.Count(); ++i) {
        const std::int64_t recent = m_recentSizes.Peek(0);
        if (recent == size && m_recentSizes.ElapsedTime() < RecentWindowMs)
            return;
    }
    m_recentSizes.Push(size);
    if (!m_factory)
        return;
    const std::int64_t handle
        = m_factory->OpenJobWindow(JobOffer { url, FileSizeText(size), playPath });
    m_popUrls.emplace_back("Key" + std::to_string(handle), url);
}

void DownloadOffer::ContentTypeReceived(
    const std::string &text, const std::vector<std::string> &contentTypePrefixes)
{
    const std::vector<std::string> pieces = SplitText(text, "\r\n");
    const std::string &url = pieces[0];
    const std::string contentType = pieces.size() > 1 ? pieces[1] : std::string();
    for (const std::string &prefix : contentTypePrefixes) {
        if (contentType.find(prefix) != std::string::npos) {
            PopDownloadWindow(url, {});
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
