#include "options/ShellActions.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace rc {

namespace {
ShellActions g_realShell;
ShellActions *g_shell = &g_realShell;
} // namespace

bool ShellActions::OpenWithAssociatedProgram(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void ShellActions::ShowInFileManager(const QString &path)
{
    // Selecting the file needs the file manager's D-Bus interface, which this build does
    // not link; opening its folder is the portable half of the same wish.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void ShellActions::EndProgram()
{
    QCoreApplication::exit(0);
}

ShellActions &CurrentShellActions()
{
    return *g_shell;
}

void SetShellActionsForTesting(ShellActions *actions)
{
    g_shell = actions ? actions : &g_realShell;
}

} // namespace rc
