#pragma once

// Which quality a stream job takes when the user has not chosen, and how it is shown.

#include "streams/DashReader.h"
#include "streams/StreamPlan.h"

#include <optional>
#include <string>
#include <vector>

namespace rc::streams {

// The index of the best variant: the largest picture (width x height), then the highest
// bandwidth; the first listed of equals. Never an I-frame-only one; nullopt when none is left.
std::optional<std::size_t> ChooseVariant(const std::vector<Variant> &variants);

// The index of the audio rendition of group groupId: its default one, else its first;
// nullopt when the group is empty or has none (the audio is inside the variant).
std::optional<std::size_t> ChooseAudioRendition(
    const std::vector<AudioRendition> &renditions, const std::string &groupId);

// The best video and best audio representation (indices into manifest.representations).
struct DashChoice
{
    std::optional<std::size_t> video;
    std::optional<std::size_t> audio;
};
DashChoice ChooseDashRepresentations(const DashManifest &manifest);

// "1280x720, 2.4 Mbit/s": the picture size when known, then the bandwidth in Mbit/s with one
// decimal from 1 Mbit/s on, else in whole kbit/s ("640x360, 800 kbit/s"); halves go to the
// even neighbour. Empty when neither is known.
std::string QualityText(const Variant &variant);

} // namespace rc::streams
