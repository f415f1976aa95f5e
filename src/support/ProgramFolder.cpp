/*
 * Finds the folder the program's files lie in, always ending in a slash. A folder set for tests
 * comes first. Otherwise it is the executable's own folder when that holds the marker file, else
 * the installed folder reached from it when that one does. overrideFolder holds the test folder
 * that SetProgramFolderForTesting writes.
 */
#include "support/ProgramFolder.h"

#include "support/InstalledLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace rc {
namespace {
QString &overrideFolder()
{
    static QString folder;
    return folder;
}
QString withSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}
} // namespace

QString ProgramFolder()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    return ProgramFolderOf(QCoreApplication::applicationDirPath());
}

QString ProgramFolderOf(const QString &executableFolder)
{
    const QString own = withSlash(executableFolder);
    const QLatin1String marker(kProgramFolderMarker);
    if (QFileInfo::exists(own + marker))
        return own;
    const QString installed
        = withSlash(QDir::cleanPath(own + QLatin1String(kInstalledProgramFolderFromBin)));
    return QFileInfo::exists(installed + marker) ? installed : own;
}

void SetProgramFolderForTesting(const QString &folder)
{
    overrideFolder() = folder.isEmpty() ? QString() : withSlash(folder);
}
} // namespace rc
