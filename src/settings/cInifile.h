#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Profile-string (INI) access to one file, the only code that touches setting.ini.
//
// The format: "[Section]" lines open sections, "key=value" lines hold values; section and
// key names match without regard to (ASCII) case and may contain blanks; blanks around
// names and values are not part of them, and one pair of enclosing double quotes around a
// value is dropped on reading; lines starting with ";" are comments. The first of several
// equal sections or keys counts. A UTF-8 byte-order mark before the first line belongs to
// no line; a file that starts with one keeps it.
//
// Every write rewrites the file atomically (a temporary file in the same folder, then a
// rename), so an interrupted write never leaves a half-written settings file. Only the
// written key's line changes; every other line keeps its bytes and line ending.
namespace rc {

class cInifile
{
public:
    // Longest value a read returns, in characters (UTF-8 code points).
    static constexpr std::size_t kMaxValueLength = 254;

    cInifile() = default;
    explicit cInifile(std::string path)
        : m_path(std::move(path))
    {
    }

    const std::string &Path() const { return m_path; }
    // Returned for an absent key (or section, or file).
    const std::string &Default() const { return m_default; }
    void SetDefault(std::string text) { m_default = std::move(text); }

    // Reads Section/Key of Path, cut to kMaxValueLength characters; Default when absent.
    std::string Value() const;
    // Like Value, but tells an absent key (or section, or file) from an empty value.
    std::optional<std::string> Lookup(const std::string &section, const std::string &key) const;
    // The same read over a text held in memory (a downloaded file, for example).
    static std::optional<std::string> LookupInText(
        const std::string &iniText, const std::string &section, const std::string &key);
    // Writes text (NUL, CR and LF removed: they would end the value's line) to Section/Key
    // of Path: replaces the key's line, or adds it at the end of its section, or adds the
    // section at the end of the file; creates the file when missing. Returns Success().
    // A read-only file (no write permission bit) is refused and left as it was.
    bool SetValue(const std::string &text);

    // Several writes in order, as one replacement of the file: all of them are stored or,
    // on a failure, none (Section and Key are left as they were).
    struct Entry
    {
        std::string section;
        std::string key;
        std::string value;
    };
    bool WriteAll(const std::vector<Entry> &entries);

    // Shorthands that set Section and Key first.
    std::string Read(const std::string &section, const std::string &key);
    bool Write(const std::string &section, const std::string &key, const std::string &text);

    // 1 after a successful write, 0 after a failed one (the platform's convention).
    long LastReturnCode() const { return m_lastReturnCode; }
    bool Success() const { return m_lastReturnCode != 0; }
    // Why the last write failed, for a message; empty after a success.
    const std::string &LastError() const { return m_lastError; }

private:
    std::string m_path;
    std::string m_section;
    std::string m_key;
    std::string m_default;
    long m_lastReturnCode = 0;
    std::string m_lastError;
};

} // namespace rc
