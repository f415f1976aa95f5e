#pragma once

// DASH manifests (MPD): each representation becomes a variant with its track, periods joined
// in order. Every address comes out resolved and checked.

#include "streams/StreamPlan.h"

#include <string>
#include <string_view>
#include <vector>

namespace rc::streams {

enum class DashMediaKind { Video, Audio };

struct DashRepresentation
{
    DashMediaKind kind = DashMediaKind::Video;
    std::string id;
    Variant variant; // url empty: the track below is the representation
    // Every period's fragments in order; a later period's first is a discontinuity and
    // begins a run of its own (Track::laterRuns) behind that period's initialization.
    Track track;
};

struct DashManifest
{
    PlanError error;
    bool live = false; // type="dynamic"
    double durationSeconds = 0; // mediaPresentationDuration, else the periods' sum; 0 unknown
    // Video and audio representations of the first period (text and images are left out),
    // each joined with the same id of later periods (else the one of the same rank).
    std::vector<DashRepresentation> representations;
};

// text read from manifestUrl (an absolute http or https address). Refuses (error set) text
// that is not an MPD, over kMaxManifestBytes or kMaxFragments, naming an address that is not
// http or https, or with any ContentProtection.
DashManifest ReadDashManifest(std::string_view text, std::string_view manifestUrl);

} // namespace rc::streams
