#include "support/StreamRules.h"

#include "support/FileNaming.h"
#include "support/TextRules.h"

#include <array>

namespace rc {
namespace {
// The path part of an address, lower-cased: what a file extension is read from.
std::string LowerPathOf(std::string_view url)
{
    const std::size_t end = url.find_first_of("?#");
    return LowerAscii(url.substr(0, end));
}

bool EndsWithAny(const std::string &text, const auto &endings)
{
    for (std::string_view ending : endings) {
        if (text.size() >= ending.size()
            && text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
            return true;
    }
    return false;
}

// The media type alone: parameters and blanks gone, lower case.
std::string MediaTypeOf(std::string_view contentType)
{
    return LowerAscii(TrimBlanks(contentType.substr(0, contentType.find(';'))));
}
} // namespace

bool IsStreamManifestUrl(std::string_view url)
{
    static constexpr std::array<std::string_view, 2> endings = { ".m3u8", ".mpd" };
    return EndsWithAny(LowerPathOf(url), endings);
}

bool IsStreamManifestContentType(std::string_view contentType)
{
    static constexpr std::array<std::string_view, 5> types = { "application/vnd.apple.mpegurl",
        "application/x-mpegurl", "audio/mpegurl", "audio/x-mpegurl", "application/dash+xml" };
    const std::string type = MediaTypeOf(contentType);
    for (std::string_view t : types) {
        if (type == t)
            return true;
    }
    return false;
}

bool IsStreamSegment(std::string_view url, std::string_view contentType)
{
    static constexpr std::array<std::string_view, 5> endings
        = { ".ts", ".m4s", ".cmfv", ".cmfa", ".m4f" };
    static constexpr std::array<std::string_view, 3> types
        = { "video/mp2t", "video/iso.segment", "audio/iso.segment" };
    if (EndsWithAny(LowerPathOf(url), endings))
        return true;
    const std::string type = MediaTypeOf(contentType);
    for (std::string_view t : types) {
        if (type == t)
            return true;
    }
    return false;
}

std::string StreamFileBaseName(const std::string &pageTitle, const std::string &fallbackName)
{
    // Bounded with its extension, so "<title>.mp4" and the files beside it while it
    // downloads are names the file system takes.
    const std::string name = NameStemFromText(pageTitle, std::string(".") + kStreamExtension);
    return name.empty() ? fallbackName : name;
}

} // namespace rc
