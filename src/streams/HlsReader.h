#pragma once

// HLS playlists (RFC 8216): a master playlist lists the variants and the audio renditions, a
// media playlist lists one track's fragments. Every address comes out resolved and checked.

#include "streams/StreamPlan.h"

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

// The text starts like an HLS playlist (#EXTM3U, after an optional byte order mark).
bool LooksLikeHls(std::string_view text);

} // namespace rc::streams
