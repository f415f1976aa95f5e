/*
 * Pure string rules for the update check: reading the Update section's four keys from profile
 * text, deciding whether a published version is offered, naming the download from its URL, and
 * reducing a checksum to one canonical form. None keeps state, so they can be called in any order.
 */
#include "options/UpdateRules.h"

#include "settings/cInifile.h"
#include "support/TextRules.h"

#include <cctype>

namespace rc {

PublishedUpdate ReadUpdateSection(const std::string &iniText)
{
    const auto read = [&iniText](const char *key) {
        return cInifile::LookupInText(iniText, "Update", key).value_or(std::string());
    };
    PublishedUpdate result;
    result.version = read("version");
    result.downloadUrl = read("DownloadURLRCX");
    result.description = read("Description");
    result.sha256 = read("SHA256");
    return result;
}

bool IsOfferedVersion(const std::string &published, const std::string &running)
{
    return !published.empty() && published != running;
}

std::string LastUrlSegment(const std::string &url)
{
    const std::size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::string NormalizedSha256(const std::string &text)
{
    // A value pasted from elsewhere may still carry its line ending.
    std::string hex = LowerAscii(TrimBlanks(ReplaceAll(ReplaceAll(text, "\r", ""), "\n", "")));
    // A SHA-256 digest is 32 bytes, which is 64 hex digits; a 63-digit paste gives the empty text.
    if (hex.size() != 64)
        return {};
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    }
    return hex;
}

} // namespace rc
