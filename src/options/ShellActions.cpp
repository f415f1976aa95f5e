/*
 * Carries out desktop requests through QDesktopServices and the session D-Bus, behind a
 * replaceable global instance that defaults to g_realShell. Showing files first tries the file
 * manager's ShowItems call asynchronously. When that fails or there is no bus, it falls back to
 * opening the folder of the first existing file.
 */
#include "options/ShellActions.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace rc {

namespace {
ShellActions g_realShell;
ShellActions *g_shell = &g_realShell;

// A file manager that does not answer within this time is taken as absent, so the folder
// still opens.
constexpr int kFileManagerTimeoutMs = 5000;
} // namespace

bool ShellActions::OpenWithAssociatedProgram(const QString &path)
{
    return OpenUrl(QUrl::fromLocalFile(path));
}

void ShellActions::ShowInFileManager(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    // A folder is opened directly, by its cleaned absolute path, rather than selected in its
    // parent.
    if (info.isDir()) {
        OpenUrl(QUrl::fromLocalFile(QDir::cleanPath(info.absoluteFilePath())));
        return;
    }
    ShowFilesInFileManager({ path });
}

void ShellActions::ShowFilesInFileManager(const QStringList &paths)
{
    QStringList uris;
    QUrl folder;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists() || info.isDir())
            continue;
        // Only the first existing file's folder is kept for the fallback: files in /a and /b fall
        // back to /a.
        if (folder.isEmpty())
            folder = QUrl::fromLocalFile(info.absolutePath());
        uris << QUrl::fromLocalFile(info.absoluteFilePath()).toString();
    }
    // When no path names an existing file, nothing happens, not even the fallback.
    if (!uris.isEmpty())
        ShowItemsOverDBus(uris, [this, folder] { OpenUrl(folder); });
}

void ShellActions::EndProgram()
{
    QCoreApplication::exit(0);
}

bool ShellActions::OpenUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

void ShellActions::ShowItemsOverDBus(const QStringList &fileUris, std::function<void()> failed)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the fallback runs at once, before this method returns.
    if (!bus.isConnected()) {
        failed();
        return;
    }
    QDBusMessage call
        = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << fileUris << QString(); // no start-up notification id
    // The answer comes as an event; the window never waits for the file manager.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [failed = std::move(failed)](QDBusPendingCallWatcher *done) {
            // An error reply covers both a missing file manager service and the 5 s time-out.
            if (done->isError())
                failed();
            done->deleteLater();
        });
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
