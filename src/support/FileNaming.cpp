#include "support/FileNaming.h"

#include "support/TextRules.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>

namespace rc {
namespace {

const std::string kFullWidthColon = "\xEF\xBC\x9A"; // U+FF1A in UTF-8

std::string ReplaceEach(std::string text, const std::vector<std::string> &characters)
{
    for (const std::string &c : characters)
        text = ReplaceAll(std::move(text), c, "_");
    return text;
}

bool EndsWith(const std::string &text, char c)
{
    return !text.empty() && text.back() == c;
}

// The length of the UTF-8 sequence that starts at text[at] and its code point; 1 and the
// byte itself for a byte that starts no valid sequence.
std::size_t NextCharacter(const std::string &text, std::size_t at, char32_t &code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    if (lead < 0x80)
        length = 1;
    else if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    else if ((lead & 0xF8) == 0xF0)
        length = 4;
    code = lead;
    if (length == 0 || at + length > text.size())
        return 1;
    // The lead byte's own bits: 7, 5, 4 or 3 of them.
    code = lead & (0xFF >> (length == 1 ? 1 : length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            code = lead;
            return 1;
        }
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    return length;
}

bool ValidUtf8(const std::string &text)
{
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const std::size_t length = NextCharacter(text, at, code);
        if (length == 1 && code >= 0x80)
            return false;
        at += length;
    }
    return true;
}

// Characters that must not reach a file name from outside: they are invisible, or turn
// the text that follows them around on the screen.
bool HiddenOrReordering(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x200E || code == 0x200F
        || code == 0x061C || (code >= 0x202A && code <= 0x202E)
        || (code >= 0x2066 && code <= 0x2069);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string SanitizeFileName(const std::string &text)
{
    static const std::vector<std::string> kReplaced
        = { kFullWidthColon, ":", "/", "*", "?", "<", ">", "|" };
    return ReplaceEach(text, kReplaced);
}

std::string SanitizeFolderPath(const std::string &text)
{
    static const std::vector<std::string> kReplaced = { kFullWidthColon, "*", "?", "<", ">", "|" };
    std::string result = ReplaceEach(text, kReplaced);
    if (!EndsWith(result, '/'))
        result += '/';
    return result;
}

std::string ExcludeBackSlash(const std::string &text, Notifier &notifier)
{
    if (text.empty()) {
        notifier.ShowMessage(MessageIcon::Critical, "Error in ExcludeBackSlash",
            "Invalid argument: the path is empty.");
        return {};
    }
    if (EndsWith(text, '/'))
        return text.substr(0, text.size() - 1);
    return text;
}

std::string ExtensionOf(const std::string &text)
{
    const auto dot = text.rfind('.');
    if (dot == std::string::npos)
        return LowerAscii(text);
    return LowerAscii(text.substr(dot + 1));
}

std::string NameBeforeFirstDot(const std::string &text)
{
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        return {};
    return text.substr(0, dot);
}

std::string BoundFileName(const std::string &name, std::size_t maxBytes)
{
    if (name.size() <= maxBytes)
        return name;
    const auto dot = name.rfind('.');
    std::string extension = (dot != std::string::npos && dot > 0) ? name.substr(dot) : "";
    if (extension.size() >= maxBytes)
        extension.clear(); // no room for a name before it: cut like any text
    return BoundNameStem(name.substr(0, name.size() - extension.size()), extension, maxBytes)
        + extension;
}

std::string BoundNameStem(const std::string &stem, const std::string &ending, std::size_t maxBytes)
{
    if (stem.size() + ending.size() <= maxBytes)
        return stem;
    if (ending.size() >= maxBytes)
        return {};
    std::size_t keep = maxBytes - ending.size();
    // stem[keep] is the first byte left out; a continuation byte there means a character
    // would be split, so leave out the whole character.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
        --keep;
    return stem.substr(0, keep);
}

std::string NameStemFromText(const std::string &text, const std::string &ending)
{
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const std::size_t length = NextCharacter(text, at, code);
        // A byte that is no UTF-8 goes too: a name is shown as text.
        const bool stray = length == 1 && code >= 0x80;
        if (!stray && !HiddenOrReordering(code))
            kept.append(text, at, length);
        at += length;
    }
    std::string stem = TrimBlanks(SanitizeFileName(kept));
    if (stem.find_first_not_of('.') == std::string::npos)
        return {};
    return TrimBlanks(BoundNameStem(stem, ending));
}

std::string UrlFileName(const std::string &url)
{
    const std::string path = url.substr(0, url.find_first_of("?#"));
    const std::size_t scheme = path.find("://");
    const std::size_t hostEnd
        = scheme == std::string::npos ? std::string::npos : path.find('/', scheme + 3);
    // An address that is only a host names no file.
    if (scheme != std::string::npos && hostEnd == std::string::npos)
        return {};
    const std::string segment = path.substr(path.rfind('/') + 1);
    std::string decoded;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        const int high
            = segment[i] == '%' && i + 2 < segment.size() ? HexValue(segment[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(segment[i + 2]) : -1;
        if (low >= 0) {
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += segment[i];
        }
    }
    return ValidUtf8(decoded) ? decoded : segment;
}

std::string FileNameFromUrl(
    const std::string &url, const FileNamingTables &tables, UrlContentTypeLookup &sockets)
{
    const auto slash = url.rfind('/');
    std::string name = SanitizeFileName(slash == std::string::npos ? url : url.substr(slash + 1));
    // Captured bytes reach us as they were sent; a control character has no place in a name.
    for (char &c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    }

    const std::string lowerName = LowerAscii(name);
    for (const std::string &suffix : tables.RegularSuffixes()) {
        if (lowerName.size() >= suffix.size()
            && lowerName.compare(lowerName.size() - suffix.size(), suffix.size(), suffix) == 0)
            return BoundFileName(name, kMaxSavedNameBytes);
    }

    const std::string contentType = sockets.ContentTypeOfUrl(url);
    const auto &extensions = tables.ContentTypeExtensions();
    const auto found = extensions.find(contentType);
    if (found == extensions.end() || found->second.empty())
        return {};
    sockets.ForgetUrl(url);
    return BoundFileName(name + "." + found->second, kMaxSavedNameBytes);
}

std::string GetFreeFileName(const std::string &outputDir, const std::string &fileName,
    const std::string &extension, bool withExtension)
{
    const std::string dir = EndsWith(outputDir, '/') ? outputDir : outputDir + "/";
    const std::string ext
        = (!extension.empty() && extension.front() == '.') ? extension : "." + extension;

    // The bound only guards against a file system that claims every name exists.
    for (unsigned long n = 1; n < 1000000UL; ++n) {
        const std::string stem = fileName + "(" + std::to_string(n) + ")";
        const std::string candidate = dir + stem + ext;
        struct stat info
        {
        };
        if (::stat(candidate.c_str(), &info) == 0) {
            if (S_ISREG(info.st_mode))
                continue;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            // Unreadable folder, name too long, ...: we cannot know whether the name is free.
            return {};
        }
        return withExtension ? stem + ext : stem;
    }
    return {};
}

std::string SiteNameFromUrl(const std::string &url)
{
    const auto a = url.find("//");
    if (a == std::string::npos)
        return {};
    const auto b = url.find('/', a + 2);
    if (b == std::string::npos)
        return {};
    const std::string host = url.substr(a + 2, b - a - 2);
    const auto d = host.rfind('.');
    if (d == std::string::npos || d == 0)
        return {};
    const auto e = host.rfind('.', d - 1);
    if (e == std::string::npos)
        return {};
    return host.substr(e + 1, d - e - 1);
}

double GetDiskFreeSpaceGB(const std::string &path)
{
    if (path.empty())
        return 0.0;
    std::error_code ec;
    std::filesystem::path probe = std::filesystem::path(path).lexically_normal();
    // The folder a download goes to may not exist yet: measure where it would be created.
    while (!std::filesystem::exists(probe, ec)) {
        std::filesystem::path parent = probe.parent_path();
        if (parent.empty() || parent == probe) {
            probe = probe.is_absolute() ? probe.root_path() : std::filesystem::path(".");
            break;
        }
        probe = std::move(parent);
    }
    struct statvfs info
    {
    };
    if (::statvfs(probe.c_str(), &info) != 0)
        return 0.0;
    const long double bytes
        = static_cast<long double>(info.f_bavail) * static_cast<long double>(info.f_frsize);
    return static_cast<double>(bytes / (1024.0L * 1024.0L * 1024.0L));
}

} // namespace rc
