#pragma once
#include <QString>

namespace rc {
// The program folder, always ending in "/": the folder of the running executable in a build,
// <prefix>/lib/reelcatch/ for an installed copy in <prefix>/bin/ (support/InstalledLayout.h).
// Everything the program needs beside itself (setting.ini, the tools, skin/) is found
// relative to it, never to the current directory. Tests may point it elsewhere with
// SetProgramFolderForTesting.
QString ProgramFolder();
// The program folder of an executable in executableFolder: that folder when it holds Core.dll,
// else the installed program folder when that one does, else executableFolder.
QString ProgramFolderOf(const QString &executableFolder);
void SetProgramFolderForTesting(const QString &folder);
} // namespace rc
