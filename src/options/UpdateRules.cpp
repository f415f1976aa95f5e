#include "options/UpdateRules.h"

#include <algorithm>
#include <cctype>

namespace rc {

namespace {
std::string trimmed(const std::string &text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

constexpr std::size_t kMaxValueLength = 254;
} // namespace

PublishedUpdate ReadUpdateSection(const std::string &iniText)
{
    PublishedUpdate result;
    bool inUpdate = false;
    // The first occurrence of a key wins, as with the platform's profile read.
    bool seenVersion = false, seenUrl = false, seenDescription = false, seenSha = false;
    std::size_t pos = 0;
    while (pos <= iniText.size()) {
        std::size_t eol = iniText.find('\n', pos);
        if (eol == std::string::npos)
            eol = iniText.size();
        const std::string line = trimmed(iniText.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            const std::string name
                = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
            inUpdate = lowered(trimmed(name)) == "update";
            continue;
        }
        if (!inUpdate)
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = lowered(trimmed(line.substr(0, eq)));
        std::string value = trimmed(line.substr(eq + 1)).substr(0, kMaxValueLength);
        if (key == "version" && !seenVersion) {
            result.version = value;
            seenVersion = true;
        } else if (key == "downloadurlrcx" && !seenUrl) {
            result.downloadUrl = value;
            seenUrl = true;
        } else if (key == "description" && !seenDescription) {
            result.description = value;
            seenDescription = true;
        } else if (key == "sha256" && !seenSha) {
            result.sha256 = value;
            seenSha = true;
        }
    }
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
    std::string hex = lowered(trimmed(text));
    if (hex.size() != 64)
        return {};
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    }
    return hex;
}

} // namespace rc
