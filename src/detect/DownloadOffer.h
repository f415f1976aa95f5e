#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/Settings.h"
#include "support/CQueueCurrency.h"
#include "support/Clock.h"
#include "support/RequestHeaders.h"

namespace rc::detect {

// One size probe: asks a URL (or an RTMP stream, with its play path) for its size. The
// answer comes back later, through DownloadOffer::JudgeFileSize, from whoever owns the
// probe. A probe asked again while busy drops the earlier request.
class SizeProbe
{
public:
    virtual ~SizeProbe() = default;
    virtual void GetURLFileSize(const std::string &url, const std::string &playPath) = 0;
    // The page's headers that the next GetURLFileSize sends; the offer step sets them
    // (empty when it has none) before every request.
    virtual void SetRequestHeaders(const RequestHeaders &headers) { (void)headers; }
    // The URL asked about that has had neither an answer nor a failure yet; empty when
    // the probe is idle (or cannot tell). Keeps a URL that is asked about from being asked
    // again: a browser playing one video sends many requests for it.
    virtual std::string Asking() const { return {}; }
};

// What a stream's manifest says of itself: a master playlist names the playlists of its
// qualities and audio, which belong to its one offer.
struct StreamShape
{
    bool master = false;
    std::vector<std::string> parts;
    // For the offer's window, so that it need not read the manifest again: the manifest
    // was read (or its read failed), the quality a download takes ("1280x720, 2.4 Mbit/s";
    // empty for a media playlist), or why it could not be read.
    bool read = false;
    std::string quality;
    std::string problem;
};

// Reads a stream's manifest for its shape; done is called once (master false when it could
// not be read), from the event loop or at once.
class StreamShapeReader
{
public:
    virtual ~StreamShapeReader() = default;
    virtual void ReadShape(const std::string &url, const RequestHeaders &headers,
        std::function<void(StreamShape)> done)
        = 0;
};

// What is known of an address beyond the address itself.
struct OfferContext
{
    RequestHeaders headers; // of the request that fetched it; sent again by probe and download
    PageInfo page; // from the browser inlet
    bool stream = false; // an HLS playlist or DASH manifest (also known by its address)
    std::optional<std::int64_t> knownSize; // bytes, when the sender named them: no probe
    // A stream's manifest as the offer read it (StreamShape's read, quality and problem).
    bool streamRead = false;
    std::string streamQuality;
    std::string streamProblem;
};

// What an offer hands to a new download job window. Keep the whole offer: the headers
// belong to every request of the download, restarts included.
struct JobOffer
{
    std::string url;
    std::string fileSizeText; // "File Size:12.34MB" or "File Size:unknown"
    std::string playPath; // empty for HTTP
    RequestHeaders headers; // memory only: never shown, logged or saved
    PageInfo page;
    bool stream = false; // saved by the converter tool as one file (DownloaderIII::SetStream)
    // The stream's manifest as the offer read it: the window shows the quality, or why it
    // could not be read, without reading it again (else it reads it itself).
    bool streamRead = false;
    std::string streamQuality;
    std::string streamProblem;
    // The same page offered other media as well: its title names none of them alone.
    bool severalOnPage = false;
};

// One message of the browser inlet: "URL" CR LF "content type", then optional "Key: value"
// lines (Referer, User-Agent, Cookie, Title, Size, Frame; keys in any case, the first of
// each counts). Lines that are not of that form, unknown keys, header values that cannot
// be sent (HeaderValueOrEmpty) and a Size that is not a decimal number are ignored.
struct InletMessage
{
    std::string url;
    std::string contentType;
    OfferContext context;
};
InletMessage ParseInletText(const std::string &text);

// Makes the download job window for an offer, shows it (or lets it wait its turn) and
// returns its handle (any positive number unique among open windows), or 0 when the offer
// was dropped; the window later calls DownloadOffer::ReleaseOffer with it when its
// "Download" or "Cancel" is pressed.
class JobWindowFactory
{
public:
    virtual ~JobWindowFactory() = default;
    virtual std::int64_t OpenJobWindow(const JobOffer &offer) = 0;
};

// The number at the start of a MinimumLength text in ten-thousandths (fixed point with four
// decimals, half to even; ReadLeadingDecimal); 0 when the text does not begin with one.
std::int64_t MinimumLengthTenThousandths(const std::string &text);

// The size in bytes at or below which a file is not offered (AdFilter, MinimumLength).
// Returned in ten-thousandths of a byte so "2.5 seconds" keeps its half byte.
std::int64_t ThresholdTenThousandths(const Settings &settings, const std::string &url);

// Whether a probe can do anything with the address: not empty, and for HTTP (no play
// path) an http or https URL naming a host. Anything else only costs a probe the
// request it was running.
bool ProbeableUrl(const std::string &url, const std::string &playPath);

// "File Size:" + "unknown" for -1, else megabytes with two decimals + "MB".
std::string FileSizeText(std::int64_t size);

// The last stage of detection: drops page resources and addresses whose offer is still
// open, hands the rest to the next of five probes in turn, and judges each probe answer
// by its size before opening a job window.
class DownloadOffer
{
public:
    static constexpr int ProbeCount = 5;

    // settings: the record the size decision reads each time it judges (must outlive this).
    DownloadOffer(const Settings &settings, Clock &clock = SystemClock());
    void ReadSettingsFrom(const Settings &settings) { m_settings = &settings; }

    void SetProbes(const std::array<SizeProbe *, ProbeCount> &probes) { m_probes = probes; }
    void SetJobWindowFactory(JobWindowFactory *factory) { m_factory = factory; }
    // With a reader, a stream is offered once its manifest is read: the playlists a master
    // names are parts of its offer, never offered alone. Without one, every stream address
    // is offered as it comes.
    void SetStreamShapeReader(StreamShapeReader *reader) { m_shapeReader = reader; }

    // An HTTP address is taken in its captured-URL form (see CapturedUrl), the form the
    // open-offer check, the probe and the job window all see. A stream (context.stream or
    // a manifest address) is offered once per address, with the size unknown and no probe;
    // a known size is judged without a probe; any other address is probed with the
    // context's headers.
    void PopDownloadWindow(
        const std::string &url, const std::string &playPath, const OfferContext &context = {});
    // A probe answer: size in bytes, -1 when no size is available (every RTMP stream).
    void JudgeFileSize(std::int64_t size, const std::string &url, const std::string &playPath);
    // The second inlet (ParseInletText): an http or https address whose content type holds
    // one of the prefixes, or that is a stream manifest by type or address, is offered with
    // the message's headers and page; a segment of a stream never is.
    void ContentTypeReceived(
        const std::string &text, const std::vector<std::string> &contentTypePrefixes);
    // The job window of handle has been answered with "Download" or "Cancel".
    void ReleaseOffer(std::int64_t windowHandle);

    int ProbeIndex() const { return m_probeIndex; }
    bool IsOfferOpen(const std::string &url) const;
    // Whether one of the probes is still asking about the URL.
    bool IsBeingProbed(const std::string &url) const;

private:
    void judge(std::int64_t size, const std::string &url, const std::string &playPath,
        const OfferContext &context);

    // The request each probe is answering, so its answer opens an offer with its context.
    struct Asked
    {
        std::string url;
        std::string playPath;
        OfferContext context;
        std::uint64_t order = 0; // later asks are larger
    };

    const Settings *m_settings;
    std::array<SizeProbe *, ProbeCount> m_probes {};
    JobWindowFactory *m_factory = nullptr;
    int m_probeIndex = 0;
    std::vector<std::pair<std::string, std::string>> m_popUrls; // "Key" + handle -> URL
    CQueueCurrency m_recentSizes; // the recent-sizes window, 3 slots
    std::array<std::optional<Asked>, ProbeCount> m_asked;
    std::uint64_t m_askCount = 0;
    // Manifests already offered: a live playlist is fetched again every few seconds.
    std::vector<std::string> m_offeredStreams;
    void onStreamShape(const std::string &url, const OfferContext &context, StreamShape shape);
    StreamShapeReader *m_shapeReader = nullptr;
    std::vector<std::string> m_streamParts; // playlists named by the masters offered
    std::vector<std::string> m_shapesReading;
    // Playlists read meanwhile that a master still being read may name.
    std::vector<std::pair<std::string, OfferContext>> m_shapesWaiting;
};

} // namespace rc::detect
