#pragma once

// HLS playlists (RFC 8216): a master playlist lists the variants and the audio renditions, a
// media playlist lists one track's fragments. Every address comes out resolved and checked.

#include "streams/StreamPlan.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rc::streams {

struct HlsPlaylist
{
    PlanError error;
    bool master = false;
    // A master playlist: its variants (EXT-X-STREAM-INF, EXT-X-I-FRAME-STREAM-INF) and its
    // TYPE=AUDIO renditions, in the order listed.
    std::vector<Variant> variants;
    std::vector<AudioRendition> audio;
    // A media playlist: its fragments (every address, an EXTINF or not, as players take
    // them), in runs where EXT-X-MAP changes; AES-128 keys carry their IV (the one given,
    // else the fragment's sequence number).
    Track track;
};

// text read from playlistUrl (an absolute http or https address). Refuses (error set) a text
// that is not a playlist, over kMaxManifestBytes or kMaxFragments, naming an address that is
// not http or https, or protected by DRM.
HlsPlaylist ReadHlsPlaylist(std::string_view text, std::string_view playlistUrl);

// A live media playlist read again, for what it adds after the fragments already had (those
// up to sequence number after): never a list of every fragment it names.
struct HlsRefresh
{
    // Its error, or whether it is a master playlist; track.fragments holds the new
    // fragments that are kept (at most most of them), in order.
    HlsPlaylist playlist;
    std::int64_t after = 0;
    std::size_t most = 0;
    std::size_t listed = 0; // fragments the playlist names
    std::int64_t firstSequence = 0; // the first one's (when it names any)
    // New fragments past the first most: counted, not kept.
    std::size_t beyond = 0;
    double beyondSeconds = 0;
    // The last new fragment's sequence number, kept or counted (after when none is new).
    std::int64_t lastSequence = 0;
    // A new fragment begins a section of its own (its EXT-X-MAP changes): it and the ones
    // after it are left out.
    bool sectionChanges = false;
};

// text read again from playlistUrl: refused as ReadHlsPlaylist refuses it, else the new
// fragments after sequence number after.
HlsRefresh ReadHlsRefresh(
    std::string_view text, std::string_view playlistUrl, std::int64_t after, std::size_t most);

// The text starts like an HLS playlist (#EXTM3U, after an optional byte order mark).
bool LooksLikeHls(std::string_view text);

} // namespace rc::streams
