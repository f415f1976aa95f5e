/*
 * Reads and writes INI values by working directly on the file's bytes. SplitLines records each
 * line's byte offsets, Locate finds the wanted section and key, and the read path trims and
 * unquotes the value while the write path splices new text into the bytes. A leading UTF-8
 * byte-order mark is removed before parsing and put back in front when writing. Each write reads
 * the whole file, applies every entry in memory and then replaces the file through a temporary
 * file and a rename. The section and key set by Read and Write are the ones Value and SetValue use
 * later.
 */
#include "settings/cInifile.h"

#include "support/TextRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace rc {
namespace {

// Byte offsets of one line in the text. Edits splice at these exact positions, so every other line
// keeps its bytes and its own line ending.
struct Line
{
    std::size_t begin = 0; // first byte of the line
    std::size_t contentEnd = 0; // end of the text, before "\r\n" or "\n"
    std::size_t end = 0; // after the line ending (== contentEnd for a last line without one)
};

// Steps from one newline to the next. A text without a final newline still yields a last line with
// end == contentEnd, and an empty text yields no lines. Example: "a\r\nb" gives {0,1,3} and
// {3,4,4}.
std::vector<Line> SplitLines(const std::string &text)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        const std::size_t newline = text.find('\n', pos);
        if (newline == std::string::npos) {
            line.contentEnd = line.end = text.size();
        } else {
            // A lone "\r" not followed by "\n" stays part of the content. The newline > pos test
            // keeps an empty first line from indexing before the text.
            line.contentEnd = (newline > pos && text[newline - 1] == '\r') ? newline - 1 : newline;
            line.end = newline + 1;
        }
        lines.push_back(line);
        pos = line.end;
    }
    return lines;
}

// The byte-order mark some editors put before the first line. It belongs to no line: it
// is skipped when reading and kept in front when writing.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Returns 3 or 0. A text shorter than the mark compares fewer bytes and never matches.
std::size_t BomLength(const std::string &text)
{
    return text.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0 ? kUtf8Bom.size() : 0;
}

// The section name of a "[name]" line, or nothing for any other line.
std::optional<std::string> SectionName(const std::string &trimmed)
{
    // A missing "]" makes the rest of the line the name, so "[Main" names section Main. Text after
    // the first "]" is ignored.
    if (trimmed.empty() || trimmed.front() != '[')
        return std::nullopt;
    const std::size_t close = trimmed.find(']');
    return TrimBlanks(
        trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

struct KeyLine
{
    std::string name;
    std::size_t equalsOffset; // within the line's text
};

// Comments and headers are rejected before the "=" search, so "; a=b" is not a key. The offset is
// taken in the untrimmed line, so callers can index the raw bytes. "=x" yields an empty name.
std::optional<KeyLine> ParseKeyLine(const std::string &lineText)
{
    const std::string trimmed = TrimBlanks(lineText);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[')
        return std::nullopt;
    const std::size_t equals = lineText.find('=');
    if (equals == std::string::npos)
        return std::nullopt;
    return KeyLine { TrimBlanks(lineText.substr(0, equals)), equals };
}

struct Located
{
    std::optional<std::size_t> sectionLine; // index of the "[Section]" line
    std::optional<std::size_t> keyLine; // index of the key's line inside that section
    std::size_t lastFilledLine = 0; // last non-blank line of the section (the header at least)
};

// Only the first matching section counts, because the scan stops at the next header after it. A
// key in a later duplicate section is therefore never read or written. The scan also stops at the
// first matching key. lastFilledLine counts comment lines as filled, so a key added later lands
// after a section's trailing comment. With no matching section, lastFilledLine stays 0.
Located Locate(const std::string &text, const std::vector<Line> &lines, const std::string &section,
    const std::string &key)
{
    Located found;
    const std::string wantedSection = TrimBlanks(section);
    const std::string wantedKey = TrimBlanks(key);
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string lineText
            = text.substr(lines[i].begin, lines[i].contentEnd - lines[i].begin);
        const std::string trimmed = TrimBlanks(lineText);
        if (const auto name = SectionName(trimmed)) {
            // Any later header ends the section, even one with the same name.
            if (inSection)
                break; // the section ends here
            if (EqualNoCaseAscii(*name, wantedSection)) {
                inSection = true;
                found.sectionLine = i;
                found.lastFilledLine = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!trimmed.empty())
            found.lastFilledLine = i;
        if (const auto keyLine = ParseKeyLine(lineText);
            keyLine && EqualNoCaseAscii(keyLine->name, wantedKey)) {
            found.keyLine = i;
            break;
        }
    }
    return found;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so a cut never splits a
// character. Example: with a limit of 2, "aéb" (a, C3 A9, b) returns "aé", because the byte of b
// is reached after two characters have been counted.
std::string CutToCharacters(const std::string &text, std::size_t maxCharacters)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (!continuation) {
            if (characters == maxCharacters)
                return text.substr(0, i);
            ++characters;
        }
    }
    return text;
}

// Gives nothing when the file cannot be opened; Lookup treats that like an absent key.
std::optional<std::string> ReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string ErrnoText(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

// Replaces path with content through a temporary file in the same folder, keeping the
// old file's permissions. Returns an error description, empty on success.
std::string ReplaceFileAtomically(
    const std::string &path, const std::string &content, const struct stat *old)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder
        = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file sits in the target's own folder, so the rename stays on one filesystem
    // and replaces the file in one step. A bare name gets "./." in front, for example
    // "./.setting.ini.XXXXXX", and mkstemp replaces the six X in place.
    std::string temp = folder + (folder.back() == '/' ? "" : "/") + "." + name + ".XXXXXX";

    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return ErrnoText("Cannot create a file in " + folder, errno);

    std::string error;
    std::size_t written = 0;
    // Loops because write may store fewer bytes than asked. EINTR is retried; a zero return counts
    // as an error, so the loop cannot spin forever.
    while (written < content.size() && error.empty()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = ErrnoText("Cannot write " + path, errno);
        else
            written += static_cast<std::size_t>(n);
    }
    // An existing file keeps all its mode bits (07777), including setuid, setgid and sticky. A new
    // file gets 0666 minus the umask. The umask can only be read by setting it, so it is set to 0
    // and restored at once.
    mode_t mode = 0;
    if (old) {
        mode = old->st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (error.empty() && ::fchmod(fd, mode) != 0)
        error = ErrnoText("Cannot set the permissions of " + path, errno);
    // fsync runs before the rename, so the new bytes are on disk before the name points at them.
    if (error.empty() && ::fsync(fd) != 0)
        error = ErrnoText("Cannot write " + path, errno);
    // close runs even after an earlier error, so the descriptor is always released; its own error
    // is reported only when nothing failed before.
    if (::close(fd) != 0 && error.empty())
        error = ErrnoText("Cannot write " + path, errno);
    if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0)
        error = ErrnoText("Cannot replace " + path, errno);
    // The rename is the last step, so on any failure the original file is untouched and only the
    // temporary file is removed.
    if (!error.empty())
        ::unlink(temp.c_str());
    return error;
}

// Sets section/key to text (NUL, CR and LF removed) inside the file's bytes: replaces the
// key's value, or adds the key after the last filled line of its section, or adds the
// section at the end. New lines take the file's own line ending.
void SetInLines(std::string &content, const std::string &section, const std::string &key,
    const std::string &text)
{
    std::string value;
    value.reserve(text.size());
    for (char c : text) {
        if (c != '\0' && c != '\r' && c != '\n')
            value += c;
    }

    const std::vector<Line> lines = SplitLines(content);
    // The first line that has an ending decides the ending of new lines ("\r\n" or "\n"). A file
    // with no ending anywhere uses "\n".
    std::string eol = "\n";
    for (const Line &line : lines) {
        if (line.end > line.contentEnd) {
            eol = content.substr(line.contentEnd, line.end - line.contentEnd);
            break;
        }
    }

    const Located found = Locate(content, lines, section, key);
    if (found.keyLine) {
        const Line &line = lines[*found.keyLine];
        const std::string lineText = content.substr(line.begin, line.contentEnd - line.begin);
        // The value runs from just after the first "=" to the end of the content, so blanks and
        // quotes around the old value are replaced while the key's spelling is kept. Example: "Key
        // = old\r\n" becomes "Key =new\r\n".
        const std::size_t valueStart = line.begin + ParseKeyLine(lineText)->equalsOffset + 1;
        content.replace(valueStart, line.contentEnd - valueStart, value);
    } else if (found.sectionLine) {
        // Inserting after the last non-blank line keeps trailing blank lines between this section
        // and the next one. The key is written as given, untrimmed.
        const Line &after = lines[found.lastFilledLine];
        std::string insert = key + "=" + value + eol;
        if (after.end == after.contentEnd)
            insert = eol + insert; // the section's last line is the file's last, without an ending
        content.insert(after.end, insert);
    } else {
        // A new section at the end is preceded by a blank line when the last line has text, and a
        // missing final ending is added first. Example: "[A]\nx=1" plus B/k=v gives
        // "[A]\nx=1\n\n[B]\nk=v\n". An empty file gives just "[B]\nk=v\n".
        const bool lastLineFilled = !lines.empty()
            && !TrimBlanks(
                content.substr(lines.back().begin, lines.back().contentEnd - lines.back().begin))
                    .empty();
        if (!content.empty() && content.back() != '\n')
            content += eol;
        if (lastLineFilled)
            content += eol;
        content += "[" + section + "]" + eol + key + "=" + value + eol;
    }
}

// Line offsets are computed after the mark, and the same leading bytes are put back unchanged.
void SetInText(std::string &content, const std::string &section, const std::string &key,
    const std::string &text)
{
    const std::size_t bom = BomLength(content);
    std::string lines = content.substr(bom);
    SetInLines(lines, section, key, text);
    content = content.substr(0, bom) + lines;
}

} // namespace

std::optional<std::string> cInifile::LookupInText(
    const std::string &iniText, const std::string &section, const std::string &key)
{
    const std::string text = iniText.substr(BomLength(iniText));
    const std::vector<Line> lines = SplitLines(text);
    const Located found = Locate(text, lines, section, key);
    if (!found.keyLine)
        return std::nullopt;
    const Line &line = lines[*found.keyLine];
    const std::string lineText = text.substr(line.begin, line.contentEnd - line.begin);
    std::string value = TrimBlanks(lineText.substr(ParseKeyLine(lineText)->equalsOffset + 1));
    // One matching pair of enclosing quotes is removed, double or single: "  'ab'  " gives "ab".
    // The length cut comes afterwards, so only characters inside the quotes count. An empty value
    // is returned as an empty string, not as nothing.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
        && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return CutToCharacters(value, kMaxValueLength);
}

// Uses the section and key last set by Read or Write. An unreadable file falls back to the
// default, just like an absent key.
std::string cInifile::Value() const
{
    return Lookup(m_section, m_key).value_or(m_default);
}

std::optional<std::string> cInifile::Lookup(
    const std::string &section, const std::string &key) const
{
    // Each lookup reads the file afresh, so it sees writes made since the last read.
    const auto text = ReadWholeFile(m_path);
    if (!text)
        return std::nullopt;
    return LookupInText(*text, section, key);
}

bool cInifile::SetValue(const std::string &text)
{
    // A single entry goes through WriteAll and gets the same checks and the same one-step
    // replacement.
    return WriteAll({ { m_section, m_key, text } });
}

// Resolves links, refuses non-regular and read-only files, then reads the current bytes (or starts
// empty when the file is absent). It applies each entry in order and replaces the file once. Every
// failure returns before the rename. LastReturnCode and LastError are set either way.
bool cInifile::WriteAll(const std::vector<Entry> &entries)
{
    auto fail = [this](std::string why) {
        m_lastReturnCode = 0;
        m_lastError = std::move(why);
        return false;
    };

    // Write through a symbolic link to the file it names, instead of replacing the link.
    std::string path = m_path;
    // realpath fails for a file that does not exist yet, which leaves the path as given so the
    // file can be created there.
    if (char *resolved = ::realpath(m_path.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }

    struct stat old
    {
    };
    const bool exists = ::stat(path.c_str(), &old) == 0;
    // errno is saved right after stat, because later calls may overwrite it. Only ENOENT lets a
    // missing file be created.
    const int statError = errno;
    if (exists && (!S_ISREG(old.st_mode)))
        return fail(path + " is not a file");
    // A file with no write bit at all is refused even when access would allow writing.
    if (exists && ((old.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0))
        return fail(path + " is read-only");

    std::string content;
    if (exists) {
        auto bytes = ReadWholeFile(path);
        if (!bytes)
            return fail(ErrnoText("Cannot read " + path, errno));
        content = std::move(*bytes);
    } else if (statError != ENOENT) {
        return fail(ErrnoText("Cannot open " + path, statError));
    }

    // All entries work on one buffer in order. A later entry for the same key overwrites an
    // earlier one, and a later entry can land in a section that an earlier entry created.
    for (const Entry &entry : entries)
        SetInText(content, entry.section, entry.key, entry.value);

    // Only an existing file passes its stat, so its mode is kept.
    const std::string error = ReplaceFileAtomically(path, content, exists ? &old : nullptr);
    if (!error.empty())
        return fail(error);
    m_lastReturnCode = 1;
    m_lastError.clear();
    return true;
}

std::string cInifile::Read(const std::string &section, const std::string &key)
{
    // The section and key remain set for later Value and SetValue calls.
    m_section = section;
    m_key = key;
    return Value();
}

bool cInifile::Write(const std::string &section, const std::string &key, const std::string &text)
{
    m_section = section;
    m_key = key;
    return SetValue(text);
}

} // namespace rc
