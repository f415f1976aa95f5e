// libFuzzer target over the DASH manifest reader and the XML reader under it: an MPD from a
// hostile server, then the choice made from what it read, as the stream job does.
#include "streams/DashReader.h"
#include "streams/VariantChoice.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const rc::streams::DashManifest manifest
        = rc::streams::ReadDashManifest(text, "https://media.example/a/b/manifest.mpd");
    const rc::streams::DashChoice choice = rc::streams::ChooseDashRepresentations(manifest);
    if (choice.video)
        (void)rc::streams::QualityText(manifest.representations[*choice.video].variant);
    for (const auto &representation : manifest.representations)
        (void)representation.track.TotalSeconds();
    return 0;
}
