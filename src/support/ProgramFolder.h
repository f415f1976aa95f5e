#pragma once
#include <QString>

namespace rc {
// The folder of the running executable, always ending in "/". Everything the program
// needs beside itself (setting.ini, the tools, skin/) is found relative to it, never to
// the current directory. Tests may point it elsewhere with SetProgramFolderForTesting.
QString ProgramFolder();
void SetProgramFolderForTesting(const QString &folder);
} // namespace rc
