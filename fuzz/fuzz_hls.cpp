// libFuzzer target over the HLS playlist reader: master and media playlists from a hostile
// server, then the choice made from what it read, as the stream job does.
#include "streams/HlsReader.h"
#include "streams/VariantChoice.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const rc::streams::HlsPlaylist playlist
        = rc::streams::ReadHlsPlaylist(text, "https://media.example/a/b/index.m3u8?t=1");
    if (const auto chosen = rc::streams::ChooseVariant(playlist.variants)) {
        (void)rc::streams::QualityText(playlist.variants[*chosen]);
        (void)rc::streams::ChooseAudioRendition(
            playlist.audio, playlist.variants[*chosen].audioGroup);
    }
    (void)playlist.track.TotalSeconds();
    return 0;
}
