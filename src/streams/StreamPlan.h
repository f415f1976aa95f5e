#pragma once

// What the manifest readers make of an HLS playlist or a DASH manifest, and what the
// fragment fetcher works from. Every address is absolute (resolved against its manifest)
// and http or https. No Qt here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rc::streams {

// Bytes [offset, offset + length) of a resource; length < 0 is the whole resource.
struct ByteRange
{
    std::int64_t offset = 0;
    std::int64_t length = -1;
    bool Whole() const { return length < 0; }
    bool operator==(const ByteRange &) const = default;
};

// The key a fragment is encrypted with: AES-128-CBC with PKCS#7 padding, the key fetched
// from keyUrl, the IV given or else the fragment's sequence number (big-endian, 16 bytes).
struct FragmentKey
{
    enum class Method { None, Aes128 };
    Method method = Method::None;
    std::string keyUrl;
    std::optional<std::array<std::uint8_t, 16>> iv;
    bool operator==(const FragmentKey &) const = default;
};

// One piece of a track, fetched as it stands (and decrypted with its key).
struct Fragment
{
    std::string url;
    ByteRange range;
    double durationSeconds = 0;
    std::int64_t sequence = 0; // HLS media sequence number; DASH segment number
    FragmentKey key;
    bool discontinuity = false;
    // The playlist gave no length (a URI line without EXTINF): durationSeconds is the target
    // duration, an upper bound of the real one.
    bool durationGuessed = false;
};

// Where a track's initialization section changes (a DASH period with its own, an HLS
// EXT-X-MAP that changes), its fragments play in runs, each behind its own section.
struct TrackRun
{
    std::size_t firstFragment = 0; // the run's first fragment in Track::fragments
    std::optional<Fragment> init;
};

// One media playlist or one DASH representation: an optional initialization section
// (EXT-X-MAP, DASH Initialization) written before the fragments, then the fragments in
// order. A live track (no EXT-X-ENDLIST, or a dynamic MPD) is read again every
// targetDurationSeconds for fragments after the last one seen.
struct Track
{
    std::optional<Fragment> init;
    std::vector<Fragment> fragments;
    bool live = false;
    double targetDurationSeconds = 0;
    // DASH SegmentBase: the track is one resource (its single fragment) whose segment index
    // (sidx) stands at this range; the fetcher may fetch the resource whole, or read the index
    // first to fetch it in pieces.
    std::optional<ByteRange> segmentIndex;
    // The runs after the first (whose section is init), in order; empty while the section
    // never changes.
    std::vector<TrackRun> laterRuns;
    double TotalSeconds() const
    {
        double total = 0;
        for (const Fragment &f : fragments)
            total += f.durationSeconds;
        return total;
    }
};

// A track as it is fetched and joined: its fragments in order, with each later run's
// initialization section standing (as a fragment of no length) before the run's first
// fragment; runStarts holds where each run begins in that row (the first at 0) and
// runSeconds each run's length.
struct FlatTrack
{
    Track track; // laterRuns empty
    std::vector<std::size_t> runStarts;
    std::vector<double> runSeconds;
};
FlatTrack FlattenRuns(const Track &track);

// A quality the manifest offers (an HLS variant stream or a DASH representation).
struct Variant
{
    std::string url; // HLS: the media playlist; DASH: empty (the track is in the MPD)
    std::int64_t bandwidth = 0; // bits per second
    int width = 0;
    int height = 0;
    std::string codecs;
    std::string audioGroup; // HLS: GROUP-ID of its EXT-X-MEDIA audio renditions
    bool iframeOnly = false;
};

// An HLS EXT-X-MEDIA rendition (TYPE=AUDIO only are kept).
struct AudioRendition
{
    std::string groupId;
    std::string name;
    std::string language;
    std::string url; // empty: the audio is inside the variant's own fragments
    bool isDefault = false;
};

// Why a manifest is refused before anything is fetched.
enum class PlanRefusal {
    None,
    NotAManifest,
    TooLarge, // over 16 MiB, or over 200,000 fragments
    SchemeRefused, // an address that is not http or https (file:, data:, ...)
    ProtectedByDrm,
    Malformed,
    Unsupported, // well formed, but asks for something the engine does not do
};

// The short reason a job row shows for a refusal ("protected by DRM"); empty for None.
const char *PlanRefusalText(PlanRefusal refusal);

// A refusal and its details for the log and the job's reason (never a cookie or header;
// an address may appear).
struct PlanError
{
    PlanRefusal refusal = PlanRefusal::None;
    std::string detail;
    explicit operator bool() const { return refusal != PlanRefusal::None; }
};

// The limits of what a manifest may ask for; checked before the large allocations.
inline constexpr std::size_t kMaxManifestBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxFragments = 200000;

} // namespace rc::streams
