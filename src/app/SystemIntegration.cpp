/*
 * Keeps a desktop autostart entry for the running program. SetStartWithWindows finds the
 * executable through /proc/self/exe and names the entry after its file name inside the autostart
 * folder under the config home. It then writes the entry or removes it. WindowsVersionName maps a
 * platform and version numbers to a name. Its argument-less form and AllowWindowMessage return
 * fixed values.
 */
#include "app/SystemIntegration.h"

#include "settings/SettingsLocation.h" // ConfigHomeFolder

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace rc {
namespace {

std::string BaseName(const std::string &path)
{
    // The name is everything after the last slash; a path ending in a slash gives an empty name,
    // and AutostartEntryPath then returns empty.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string RunningProgramPath()
{
    std::string buffer(PATH_MAX, '\0');
    // readlink adds no terminating NUL and returns the byte count; a result that fills the whole
    // buffer may be cut off, so it counts as failure, like an error.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

std::string AutostartFolder()
{
    const std::string config = ConfigHomeFolder();
    return config.empty() ? std::string() : config + "autostart/";
}

std::string AutostartEntryPath(const std::string &programPath)
{
    const std::string folder = AutostartFolder();
    const std::string name = BaseName(programPath);
    // An empty result makes SetStartWithWindows return false before touching the disk.
    if (folder.empty() || name.empty())
        return {};
    return folder + name + ".desktop";
}

std::string AutostartEntryText(const std::string &programPath)
{
    if (programPath.empty())
        return {};
    // Exec is a quoted argument inside a desktop-entry string: first the argument quoting
    // (\" \` \$ \\), then the string escaping of every backslash; "%" starts a field code.
    std::string exec = "\"";
    for (char c : programPath) {
        switch (c) {
        case '\n':
        case '\r':
        case '\0':
            // A line break or NUL cannot be carried in the entry, so the whole text is refused and
            // SetStartWithWindows returns false.
            return {};
        case '"':
        case '`':
        case '$':
            exec += "\\\\";
            exec += c;
            break;
        case '\\':
            exec += "\\\\\\\\";
            break;
        case '%':
            exec += "%%";
            break;
        default:
            exec += c;
        }
    }
    exec += "\"";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Reelcatch\n"
           "Exec="
        + exec
        + "\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
}

bool SetStartWithWindows(bool on, const std::string &programPath)
{
    const std::string entry = AutostartEntryPath(programPath);
    if (entry.empty())
        return false;
    if (!on) {
        if (::unlink(entry.c_str()) == 0)
            return true;
        // Removing an entry that is already absent counts as success; any other unlink failure
        // returns false.
        return errno == ENOENT;
    }

    const std::string text = AutostartEntryText(programPath);
    if (text.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(AutostartFolder(), ec);
    if (ec)
        return false;
    // Written beside the entry and renamed over it, so a session that starts meanwhile
    // never reads half an entry.
    const std::string temp = entry + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        // The stream state covers both the write and the flush; on failure the partial temp file
        // is removed.
        if (!out) {
            ::unlink(temp.c_str());
            return false;
        }
    }
    if (::rename(temp.c_str(), entry.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool SetStartWithWindows(bool on)
{
    const std::string program = RunningProgramPath();
    if (program.empty())
        return false;
    return SetStartWithWindows(on, program);
}

std::string WindowsVersionName(WindowsPlatform platform, std::uint32_t major, std::uint32_t minor,
    const std::string &servicePack)
{
    char first = servicePack.empty() ? '\0' : servicePack.front();
    // Only the first letter of the service pack matters, compared in lower case: Windows9x 4.0
    // with "B" gives "95 OSR2", and 4.10 with "A" gives "98 SE".
    if (first >= 'A' && first <= 'Z')
        first = static_cast<char>(first - 'A' + 'a');

    switch (platform) {
    case WindowsPlatform::NT:
        if (major <= 4)
            return "NT";
        if (major == 5) {
            switch (minor) {
            case 0:
                return "2000";
            case 1:
                return "XP";
            case 2:
                return "Server 2003";
            default:
                // Other NT 5.x minors give an empty name, while NT majors above 6 give "Unknown".
                return {};
            }
        }
        if (major == 6)
            return "Vista";
        return "Unknown";
    case WindowsPlatform::Windows9x:
        if (major != 4)
            return "9x version";
        switch (minor) {
        case 0:
            return (first == 'b' || first == 'c' || first == ',') ? "95 OSR2" : "95";
        case 10:
            return first == 'a' ? "98 SE" : "98";
        case 90:
            return "ME";
        default:
            return {};
        }
    default:
        return {};
    }
}

std::string WindowsVersionName()
{
    // Platform Other falls to the default case, so this form always returns an empty string.
    return WindowsVersionName(WindowsPlatform::Other, 0, 0, {});
}

bool AllowWindowMessage(std::uint32_t, std::uint32_t)
{
    // Refuses every message, whatever the two values.
    return false;
}

} // namespace rc
