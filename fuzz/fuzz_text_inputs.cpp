// Fuzz target for the parsers of text that comes from outside the program other than
// captured traffic: the converter's and the RTMP tool's output as it arrives through the
// pipe, and the version.ini the update server publishes.
#include "convert/ConverterProgress.h"
#include "download/RtmpProgress.h"
#include "options/UpdateRules.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t selector = data[0];
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

    switch (selector % 3) {
    case 0: {
        // Pipe reads are not aligned to anything: cut the text where the next byte says.
        rc::ConverterProgressParser parser;
        const std::size_t step = 1 + (selector / 3) % 64;
        for (std::size_t at = 0; at < text.size(); at += step)
            (void)parser.Feed(text.substr(at, step));
        (void)parser.Finish();
        (void)parser.DurationSeconds();
        break;
    }
    case 1:
        // The RTMP tool's output comes in chunks of at most 256 bytes.
        for (std::size_t at = 0; at < text.size(); at += 256)
            (void)rc::ParseRtmpChunk(text.substr(at, 256));
        break;
    default: {
        const rc::PublishedUpdate update = rc::ReadUpdateSection(std::string(text));
        (void)rc::IsOfferedVersion(update.version, "1.0.0");
        (void)rc::LastUrlSegment(update.downloadUrl);
        break;
    }
    }
    return 0;
}
