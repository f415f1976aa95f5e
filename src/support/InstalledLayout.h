#pragma once

#include <string_view>

// Where an installed copy keeps its files. The two executables live in <prefix>/bin/; what
// they need beside themselves (the tools, skin/, the packaged setting.ini) lives in
// <prefix>/lib/reelcatch/, the place a package gives programs that users do not start
// themselves. A build keeps all of it in one folder.
namespace rc {

// The installed program folder, relative to the executables' folder.
inline constexpr const char *kInstalledProgramFolderFromBin = "../lib/reelcatch/";
// How an installed program folder's path ends.
inline constexpr const char *kInstalledProgramFolderTail = "/lib/reelcatch/";
// The file that marks a program folder: start-up refuses to run without it.
inline constexpr const char *kProgramFolderMarker = "Core.dll";

// Is programFolder (ending in "/") laid out as an installed copy's: its files are the
// package's, and the package manager alone replaces them.
inline bool IsInstalledLayout(std::string_view programFolder)
{
    return programFolder.ends_with(kInstalledProgramFolderTail);
}

} // namespace rc
