#include "jobs/DownloadWindowRules.h"

#include "support/FileNaming.h"
#include "support/Rounding.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace rc::jobs {

namespace {

std::string Lower(std::string text)
{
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
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80)
            ++seen;
    }
    return text.substr(start);
}

void RemoveAll(std::string &text, const std::string &part)
{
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
        base = NameBeforeFirstDot(LastCharacters(fileName, 10));
        out.extension = ExtensionOf(fileName);
    } else {
        base = timeOfDay;
        for (const char *part : { ":", " AM", " PM" })
            RemoveAll(base, part);
        out.extension = "flv";
    }
    if (!out.extension.empty())
        out.formatEntry = OriginalFormatEntry(out.extension);
    out.name = site + "_" + base;
    return out;
}

std::string DiskSpaceText(double freeGigabytes)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", freeGigabytes);
    std::string text = buffer;
    if (text.find_first_of("eE") != std::string::npos) {
        // Tiny or huge amounts: plain decimals, as the text form of a number shows them.
        std::snprintf(buffer, sizeof buffer, "%.6f", freeGigabytes);
        text = buffer;
    }
    if (const std::size_t dot = text.find('.'); dot != std::string::npos)
        text = text.substr(0, std::min(text.size(), dot + 3));
    return "Disk Space:" + text + "GB";
}

std::optional<int> WholePercent(std::int64_t done, std::int64_t total)
{
    if (total <= 0 || done < 0)
        return std::nullopt;
    return static_cast<int>(DivideRoundHalfEven(done * 100, total));
}

int ConversionPercent(std::int32_t grossTime, std::int32_t currentTime)
{
    const std::int64_t total = grossTime > 0 ? grossTime : 120;
    const std::int64_t current = std::clamp<std::int64_t>(currentTime, 0, total);
    // Whole percent, a half rounded away from zero as the "0%" pattern does.
    return static_cast<int>((current * 200 + total) / (2 * total));
}

DownloadEndAction ActionAfterDownload(const std::string &formatText, const std::string &filename)
{
    const std::string format = Lower(formatText);
    const std::string ownExtension = Lower(LastCharacters(filename, 3));
    if (format.find(ownExtension) != std::string::npos)
        return DownloadEndAction::FinishWithButtonRefresh;
    if (formatText.find(kOriginalFormatPrefix) == std::string::npos)
        return DownloadEndAction::Convert;
    return DownloadEndAction::Finish;
}

} // namespace rc::jobs
