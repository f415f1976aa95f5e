/*
 * Picks the default quality of a stream and formats it for display. ChooseVariant and
 * ChooseDashRepresentations rank candidates with Better, ChooseAudioRendition picks within one
 * audio group, and QualityText renders a variant's picture size and bandwidth. Each function
 * depends only on its arguments.
 */
#include "streams/VariantChoice.h"

#include "support/Rounding.h"

namespace rc::streams {
namespace {

// a is a better quality than b: more pixels, then more bits per second.
bool Better(const Variant &a, const Variant &b)
{
    // The pixel counts are computed in 64 bits, so a large width times height cannot overflow.
    const std::int64_t pixelsA = std::int64_t(a.width) * a.height;
    const std::int64_t pixelsB = std::int64_t(b.width) * b.height;
    if (pixelsA != pixelsB)
        return pixelsA > pixelsB;
    // When both pixels and bandwidth are equal the result is false, so neither candidate counts as
    // better.
    return a.bandwidth > b.bandwidth;
}

} // namespace

std::optional<std::size_t> ChooseVariant(const std::vector<Variant> &variants)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < variants.size(); ++i)
        if (!variants[i].iframeOnly && (!best || Better(variants[i], variants[*best])))
            best = i;
    return best;
}

std::optional<std::size_t> ChooseAudioRendition(
    const std::vector<AudioRendition> &renditions, const std::string &groupId)
{
    if (groupId.empty())
        return std::nullopt;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < renditions.size(); ++i) {
        if (renditions[i].groupId != groupId)
            continue;
        // A default rendition wins at once, even when a non-default one of the group came before
        // it.
        if (renditions[i].isDefault)
            return i;
        if (!first)
            first = i;
    }
    return first;
}

DashChoice ChooseDashRepresentations(const DashManifest &manifest)
{
    DashChoice choice;
    const auto &all = manifest.representations;
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::optional<std::size_t> &best
            = all[i].kind == DashMediaKind::Video ? choice.video : choice.audio;
        if (!best || Better(all[i].variant, all[*best].variant))
            best = i;
    }
    return choice;
}

std::string QualityText(const Variant &variant)
{
    std::string text;
    if (variant.width > 0 && variant.height > 0)
        text = std::to_string(variant.width) + "x" + std::to_string(variant.height);
    if (variant.bandwidth > 0) {
        if (!text.empty())
            text += ", ";
        // Rounded to whole kilobits first: 800000 gives 800 kbit/s, and 999400 gives 999 kbit/s.
        const std::int64_t kilobits = DivideRoundHalfEven(variant.bandwidth, 1000);
        if (kilobits < 1000) {
            text += std::to_string(kilobits) + " kbit/s";
        } else {
            // Rounded to tenths of a megabit: 2400000 gives 24 tenths, printed as "2.4 Mbit/s".
            // Likewise 12345678 gives 123 tenths, printed as "12.3".
            const std::int64_t tenths = DivideRoundHalfEven(variant.bandwidth, 100'000);
            text += std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " Mbit/s";
        }
    }
    return text;
}

} // namespace rc::streams
