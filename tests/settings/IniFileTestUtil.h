/*
 * Test helpers for settings files: a self-removing temporary folder, whole-file byte reads and
 * writes, the source tree's packaged setting.ini, and LF to CRLF conversion.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace rc::test {

// A temporary folder removed with its contents.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "rc-app-XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the writable buffer.
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // The folder, ending in "/".
    std::string Path() const { return m_path + "/"; }

private:
    std::string m_path;
};

inline std::string ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The installed settings file of the source tree.
inline std::string InstalledSettingsText()
{
    const char *source = std::getenv("RC_SOURCE_DIR");
    // Without RC_SOURCE_DIR, the file is looked up under the current folder.
    return ReadBytes(std::string(source ? source : ".") + "/assets/setting.ini");
}

// Adds a CR before each LF, so "a\nb" becomes "a\r\nb"; text already in CRLF would get a second
// CR.
inline std::string ToCrLf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace rc::test
