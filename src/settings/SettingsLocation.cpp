#include "settings/SettingsLocation.h"

#include "settings/Settings.h" // HomeFolderOfUser
#include "support/InstalledLayout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rc {
namespace {

constexpr const char *kFileName = "setting.ini";
constexpr const char *kConfigSubfolder = "reelcatch/";

std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// mkdir -p with mode 0700 for the folders it makes.
bool MakeFolders(const std::string &folder)
{
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info
    {
    };
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::string ConfigHomeFolder()
{
    // Relative values are invalid by the base-directory rules and are ignored.
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return WithSlash(config);
    const std::string home = HomeFolderOfUser();
    return home.empty() ? std::string() : WithSlash(home) + ".config/";
}

bool IsInstalledProgramFolder(const std::string &programFolder)
{
    const std::string folder = WithSlash(programFolder);
    return IsInstalledLayout(folder) || ::access(folder.c_str(), W_OK) != 0;
}

std::string SettingsFilePath(const std::string &programFolder)
{
    const std::string folder = WithSlash(programFolder);
    if (!IsInstalledProgramFolder(folder))
        return folder + kFileName;
    const std::string config = ConfigHomeFolder();
    // Without a home there is no user's folder: the packaged file is read, and never written
    // since this user may not.
    return config.empty() ? folder + kFileName : config + kConfigSubfolder + kFileName;
}

bool CreateSettingsFileFromDefaults(const std::string &programFolder)
{
    const std::string packaged = WithSlash(programFolder) + kFileName;
    const std::string path = SettingsFilePath(programFolder);
    if (path == packaged || ::access(path.c_str(), F_OK) == 0)
        return ::access(path.c_str(), F_OK) == 0;
    std::ifstream in(packaged, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream defaults;
    defaults << in.rdbuf();
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (!MakeFolders(folder))
        return false;
    // A second start at the same moment finds either no file or a whole one.
    const std::string partial = path + ".part" + std::to_string(::getpid());
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << defaults.str();
        out.flush();
        if (!out) {
            std::remove(partial.c_str());
            return false;
        }
    }
    // link() never replaces a file another start created meanwhile.
    const bool made = ::link(partial.c_str(), path.c_str()) == 0 || errno == EEXIST;
    std::remove(partial.c_str());
    return made && ::access(path.c_str(), F_OK) == 0;
}

} // namespace rc
