/*
 * Derives a download window's defaults and texts from plain strings and numbers. Private helpers
 * give a lowercase copy, a tail cut on whole UTF-8 characters, and a table that maps media types
 * to extensions. Both save-name functions end by building the format list's top entry from the
 * extension they chose. The percent functions turn byte counts and converter times into whole
 * numbers, and ActionAfterDownload compares the chosen format text with the file name's last three
 * characters.
 */
#include "jobs/DownloadWindowRules.h"

#include "support/FileNaming.h"
#include "support/Rounding.h"
#include "support/TextRules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace rc::jobs {

namespace {

std::string Lower(std::string text)
{
    // Each byte goes through unsigned char because std::tolower needs a value in that range.
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The last count characters of a UTF-8 text (a character is a lead byte and its
// continuation bytes), so a cut never splits one.
std::string LastCharacters(const std::string &text, std::size_t count)
{
    std::size_t start = text.size();
    std::size_t seen = 0;
    while (start > 0 && seen < count) {
        --start;
        // Bytes 10xxxxxx continue a character and are not counted. Example: "aé" (61 C3 A9) with
        // count 1 steps back past A9 to C3 and yields "é".
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80)
            ++seen;
    }
    // A text with fewer characters than count runs start down to 0 and comes back whole.
    return text.substr(start);
}

// Media types a browser names, and the extension a file of that type has.
struct MediaType
{
    const char *type;
    const char *extension;
};
// Several types share an extension (flv, mp3, m4a, wav); IsMediaExtension accepts an extension
// found in any row.
constexpr MediaType kMediaTypes[] = {
    { "video/mp4", "mp4" },
    { "video/x-m4v", "m4v" },
    { "video/webm", "webm" },
    { "video/x-matroska", "mkv" },
    { "video/quicktime", "mov" },
    { "video/x-flv", "flv" },
    { "video/flv", "flv" },
    { "video/ogg", "ogv" },
    { "video/x-msvideo", "avi" },
    { "video/x-ms-wmv", "wmv" },
    { "video/x-ms-asf", "asf" },
    { "video/3gpp", "3gp" },
    { "video/3gpp2", "3g2" },
    { "video/mpeg", "mpg" },
    { "audio/mpeg", "mp3" },
    { "audio/mp3", "mp3" },
    { "audio/mp4", "m4a" },
    { "audio/x-m4a", "m4a" },
    { "audio/aac", "aac" },
    { "audio/ogg", "ogg" },
    { "audio/opus", "opus" },
    { "audio/wav", "wav" },
    { "audio/x-wav", "wav" },
    { "audio/flac", "flac" },
    { "audio/x-ms-wma", "wma" },
    { "audio/webm", "weba" },
};
// Extensions of media files beyond those the types above give.
constexpr const char *kOtherMediaExtensions[]
    = { "f4v", "rm", "rmvb", "mpeg", "mpe", "oga", "mka", "m4b" };

bool IsMediaExtension(const std::string &extension)
{
    for (const MediaType &media : kMediaTypes) {
        if (extension == media.extension)
            return true;
    }
    for (const char *other : kOtherMediaExtensions) {
        if (extension == other)
            return true;
    }
    return false;
}

std::string ExtensionOfType(const std::string &contentType)
{
    // Parameters after ';' are dropped and the rest trimmed and lowercased, so "Video/MP4;
    // codecs=avc1" gives "mp4"; an unknown type gives an empty extension.
    const std::string bare = Lower(TrimBlanks(contentType.substr(0, contentType.find(';'))));
    for (const MediaType &media : kMediaTypes) {
        if (bare == media.type)
            return media.extension;
    }
    return {};
}

void RemoveAll(std::string &text, const std::string &part)
{
    // The next search starts at the removal point itself, so a match joined by the erase is found
    // too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
}

} // namespace

std::string OriginalFormatEntry(const std::string &extension)
{
    return std::string(kOriginalFormatPrefix) + "(*." + extension + ")";
}

bool IsAudioUrl(const std::string &url)
{
    // Only the last four characters are compared, lowercased: "X.MP3" counts, "x.mp3?a=1" does
    // not.
    if (url.size() < 4)
        return false;
    const std::string tail = Lower(url.substr(url.size() - 4));
    return tail == ".mp3" || tail == ".wma";
}

SaveNameDefaults DeriveSaveName(
    const std::string &fileName, const std::string &site, const std::string &timeOfDay)
{
    SaveNameDefaults out;
    std::string base;
    if (!fileName.empty()) {
        // The extension is taken from the whole file name, while the base uses only its last 10
        // characters.
        base = NameBeforeFirstDot(LastCharacters(fileName, 10));
        out.extension = ExtensionOf(fileName);
    } else {
        base = timeOfDay;
        // Example: "10:35:12 PM" becomes the base "103512".
        for (const char *part : { ":", " AM", " PM" })
            RemoveAll(base, part);
        out.extension = "flv";
    }
    // An empty extension leaves formatEntry empty, so the format list gets no entry at its top.
    if (!out.extension.empty())
        out.formatEntry = OriginalFormatEntry(out.extension);
    out.name = site + "_" + base;
    return out;
}

SaveNameDefaults DeriveBrowserSaveName(const std::string &title, const std::string &url,
    const std::string &contentType, bool severalOnPage, const SaveNameDefaults &wire)
{
    const std::string urlName = UrlFileName(url);
    const std::size_t dot = urlName.rfind('.');
    const std::string urlExtension
        = dot == std::string::npos ? std::string() : Lower(urlName.substr(dot + 1));
    // Starting from wire means any part derived here as empty keeps wire's value.
    SaveNameDefaults out = wire;
    // The address's extension wins when it is a known media one, then the content type's, then
    // wire's.
    if (IsMediaExtension(urlExtension))
        out.extension = urlExtension;
    else if (const std::string typed = ExtensionOfType(contentType); !typed.empty())
        out.extension = typed;
    const std::string ending = "." + out.extension;

    // With several media on the page the title is not used, and the address's name is tried
    // instead.
    std::string name = severalOnPage ? std::string() : NameStemFromText(title, ending);
    if (name.empty()) {
        // The address's name without the extension the file gets; any other dots stay.
        const bool ownExtension = !out.extension.empty() && urlExtension == out.extension;
        // Example: "watch.php" served as video/mp4 keeps its whole name, while "a.b.mp4" is passed
        // as "a.b".
        name = NameStemFromText(ownExtension ? urlName.substr(0, dot) : urlName, ending);
    }
    // An empty stem keeps wire's name.
    if (!name.empty())
        out.name = name;
    if (!out.extension.empty())
        out.formatEntry = OriginalFormatEntry(out.extension);
    return out;
}

std::string DiskSpaceText(double freeGigabytes)
{
    char buffer[64];
    // Up to 15 significant digits without trailing zeros: 12.5 gives "12.5". A tiny value such as
    // 1e-7 comes out in exponent form and is redone below.
    std::snprintf(buffer, sizeof buffer, "%.15g", freeGigabytes);
    std::string text = buffer;
    if (text.find_first_of("eE") != std::string::npos) {
        // Tiny or huge amounts: plain decimals, as the text form of a number shows them.
        std::snprintf(buffer, sizeof buffer, "%.6f", freeGigabytes);
        text = buffer;
    }
    // The cut keeps at most two decimals: "12.3456" becomes "12.34", "12.5" and "12" stay as they
    // are.
    if (const std::size_t dot = text.find('.'); dot != std::string::npos)
        text = text.substr(0, std::min(text.size(), dot + 3));
    return "Disk Space:" + text + "GB";
}

std::optional<int> WholePercent(std::int64_t done, std::int64_t total)
{
    // A negative done count, or a total of zero or less, gives no percent.
    if (total <= 0 || done < 0)
        return std::nullopt;
    // Example: 1 of 8 is 12.5 and gives 12; 3 of 8 is 37.5 and gives 38.
    return static_cast<int>(DivideRoundHalfEven(done * 100, total));
}

int ConversionPercent(std::int32_t grossTime, std::int32_t currentTime)
{
    // A converter that reports no duration (zero or negative) is measured against 120 seconds.
    const std::int64_t total = grossTime > 0 ? grossTime : 120;
    // Clamping keeps the result between 0 and 100. Example: 61 of 120 gives (12200+120)/240 = 51,
    // and 3 of 8 gives 608/16 = 38.
    const std::int64_t current = std::clamp<std::int64_t>(currentTime, 0, total);
    // Whole percent, a half rounded away from zero as the "0%" pattern does.
    return static_cast<int>((current * 200 + total) / (2 * total));
}

DownloadEndAction ActionAfterDownload(const std::string &formatText, const std::string &filename)
{
    const std::string format = Lower(formatText);
    // Checked first, so "Original Format(No Conversion)(*.mp4)" for "clip.mp4" also refreshes. An
    // empty file name gives "", which find always matches.
    const std::string ownExtension = Lower(LastCharacters(filename, 3));
    if (format.find(ownExtension) != std::string::npos)
        return DownloadEndAction::FinishWithButtonRefresh;
    // The prefix is searched in its original case; any other format text counts as a conversion
    // profile.
    if (formatText.find(kOriginalFormatPrefix) == std::string::npos)
        return DownloadEndAction::Convert;
    return DownloadEndAction::Finish;
}

} // namespace rc::jobs
