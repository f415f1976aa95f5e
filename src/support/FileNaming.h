#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/Notifier.h"

// Text operations every window uses to turn captured addresses into file names, to clean
// names and folders typed by the user and to find free numbered names. Texts are UTF-8
// byte strings; "/" is the path separator. Apart from FileNameFromUrl (which reads the
// detection tables) and the two file-system queries, all are pure functions.
namespace rc {

// The detection lists FileNameFromUrl consults; the main window's detection filter
// builds them once at load.
class FileNamingTables
{
public:
    virtual ~FileNamingTables() = default;
    // Bare media suffixes ("flv", "mp4", ...) tested in this order against a name's end.
    virtual const std::vector<std::string> &RegularSuffixes() const = 0;
    // Content type -> extension without dot; looked up by exact key.
    virtual const std::map<std::string, std::string> &ContentTypeExtensions() const = 0;
};

// The per-socket memory of packet analysis, as far as file naming needs it.
class UrlContentTypeLookup
{
public:
    virtual ~UrlContentTypeLookup() = default;
    // The content type recorded for the socket that asked for url; empty when unknown.
    virtual std::string ContentTypeOfUrl(const std::string &url) = 0;
    // Drops the url and its socket's entries (called once the url has been named).
    virtual void ForgetUrl(const std::string &url) = 0;
};

// Plain tables held by value; for callers (and tests) that just have the lists at hand.
class FixedFileNamingTables final : public FileNamingTables
{
public:
    FixedFileNamingTables() = default;
    FixedFileNamingTables(
        std::vector<std::string> suffixes, std::map<std::string, std::string> extensions)
        : m_suffixes(std::move(suffixes))
        , m_extensions(std::move(extensions))
    {
    }
    const std::vector<std::string> &RegularSuffixes() const override { return m_suffixes; }
    const std::map<std::string, std::string> &ContentTypeExtensions() const override
    {
        return m_extensions;
    }

private:
    std::vector<std::string> m_suffixes;
    std::map<std::string, std::string> m_extensions;
};

// Replaces "：" (U+FF1A), ":", "/", "*", "?", "<", ">", "|" by "_". Backslash and '"' stay.
std::string SanitizeFileName(const std::string &text);

// Replaces "：", "*", "?", "<", ">", "|" by "_" (the separator "/" and ":" stay) and makes
// the result end in "/". An empty text becomes "/".
std::string SanitizeFolderPath(const std::string &text);

// The text without one trailing "/". An empty text is reported through notifier
// (critical, caption "Error in ExcludeBackSlash") and yields the empty text.
std::string ExcludeBackSlash(const std::string &text, Notifier &notifier = DefaultNotifier());

// The part after the last "." in ASCII lower case; the whole text lower-cased when there
// is no dot. On URLs a query after the last dot is part of the result ("mp3?x=1").
std::string ExtensionOf(const std::string &text);

// The part before the first "."; empty when there is no dot.
std::string NameBeforeFirstDot(const std::string &text);

// The longest name a file system takes, in bytes.
constexpr std::size_t kMaxFileNameBytes = 255;
// The longest ending a download adds to its file's name for the files beside it while it
// runs: "<name>.part", and "<name>.part.state" that lets it resume.
inline constexpr std::string_view kLongestCompanionSuffix = ".part.state";
// The longest name a downloaded file may have, so that its companions' names fit too.
constexpr std::size_t kMaxSavedNameBytes = kMaxFileNameBytes - kLongestCompanionSuffix.size();

// name cut to at most maxBytes bytes: the extension (from the last ".") is kept and the
// part before it is shortened without splitting a UTF-8 character.
std::string BoundFileName(const std::string &name, std::size_t maxBytes = kMaxFileNameBytes);

// stem cut, without splitting a UTF-8 character, so that stem + ending has at most
// maxBytes bytes (empty when the ending alone is that long): for names that get an
// ending after the choice of the stem ("(2).mp4").
std::string BoundNameStem(
    const std::string &stem, const std::string &ending, std::size_t maxBytes = kMaxSavedNameBytes);

// A file name for a media URL: the sanitised last path segment when it ends in one of the
// regular suffixes, else that segment + "." + the extension of its socket's content type
// (and the socket memory for url is dropped). Empty when neither gives a name. Control
// characters become "_" and the name is bounded to kMaxSavedNameBytes (BoundFileName).
std::string FileNameFromUrl(
    const std::string &url, const FileNamingTables &tables, UrlContentTypeLookup &sockets);

// text from outside (a page's title, an address's file name) made into the stem of a file
// name that shows what it says: control characters (C0, DEL, C1) and the bidirectional
// formatting characters (U+200E, U+200F, U+061C, U+202A-U+202E, U+2066-U+2069), which can
// make a name display reversed, are removed; SanitizeFileName's characters become "_";
// blanks at either end go; the stem is cut on a character boundary so that stem + ending
// and the download's companions fit (kMaxSavedNameBytes). Empty when no more than dots
// would be left ("." and ".." are no names).
std::string NameStemFromText(const std::string &text, const std::string &ending);

// The file name an address names: its last path segment, query and fragment left out,
// percent-escapes decoded when they decode to UTF-8 (as they are otherwise). Not yet safe
// as a name: see NameStemFromText.
std::string UrlFileName(const std::string &url);

// The first free numbered name "FileName(n)Extension", n = 1, 2, ... in outputDir: only
// existing ordinary files count as taken (folders do not). The number is always added.
// Returns the name with or without the extension; empty on a failure of the file system.
std::string GetFreeFileName(const std::string &outputDir, const std::string &fileName,
    const std::string &extension, bool withExtension);

// The label just before the host's last dot ("www.example.com/x" -> "example"); empty when
// the URL has no "//", no "/" after the host, or fewer than two dots in the host.
std::string SiteNameFromUrl(const std::string &url);

// Free space, in GiB (2^30 bytes), that the user can use on the file system holding path
// (its nearest existing ancestor when path does not exist yet). 0 when it cannot be asked.
double GetDiskFreeSpaceGB(const std::string &path);

} // namespace rc
