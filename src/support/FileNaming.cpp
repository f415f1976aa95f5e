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
