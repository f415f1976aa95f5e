/*
 * Checks where ShowInFileManager sends a path, using a private session bus. When a service is
 * registered under the file manager's well-known name, a file path reaches it as a one-item URL
 * list with an empty startup id, and the shell opens nothing. A folder path is opened directly and
 * a missing path is ignored. With no such service on the bus, the file's folder is opened instead.
 * The fixture gives each test an empty file in a fresh temporary folder.
 */
#include "options/ShellActions.h"

#include "support/DesktopStandIns.h"
#include "support/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace rc {
namespace {

using test::StandInFileManager;
using test::UrlRecordingShell;

class ShellActionsTest : public test::SessionBusTest
{
protected:
    void SetUp() override
    {
        SessionBusTest::SetUp();
        // When the base fixture has skipped the test, the folder and file checks below are left
        // out.
        if (IsSkipped())
            return;
        ASSERT_TRUE(dir.isValid());
        // The space in the name makes the path go through URL conversion with a character that is
        // not plain.
        file = dir.path() + QStringLiteral("/clip one.flv");
        QFile f(file);
        // Opening for writing creates the empty file; it is closed when f leaves scope.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The StandInFileManager is exported on a connection of its own, not on the one the shell
    // calls from.
    QDBusConnection FileManagerBus() { return s_bus->Connect(QStringLiteral("file-manager")); }

    QTemporaryDir dir;
    QString file;
    UrlRecordingShell shell;
};

TEST_F(ShellActionsTest, AFileIsShownSelectedByTheFileManager)
{
    StandInFileManager manager;
    QDBusConnection bus = FileManagerBus();
    ASSERT_TRUE(bus.isConnected());
    // ExportScriptableSlots exports only the object's slots marked Q_SCRIPTABLE.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
        QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    shell.ShowInFileManager(file);
    // The call arrives over D-Bus, so the event loop is run for up to 10 s until the manager
    // records it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, 10000));
    EXPECT_EQ(manager.shown[0], QStringList({ QUrl::fromLocalFile(file).toString() }));
    EXPECT_EQ(manager.startupIds[0], QString());
    QTest::qWait(50); // an answer is on its way; it must not open the folder as well
    EXPECT_TRUE(shell.opened.isEmpty());

    // A folder opens itself; a missing path does nothing.
    shell.ShowInFileManager(dir.path() + QLatin1Char('/'));
    shell.ShowInFileManager(dir.path() + QStringLiteral("/gone.flv"));
    // Only the folder was opened; the missing path added nothing here and sent nothing to the
    // manager.
    ASSERT_EQ(shell.opened.size(), 1);
    EXPECT_EQ(shell.opened[0].toString().toStdString(),
        QUrl::fromLocalFile(dir.path()).toString().toStdString());
    EXPECT_EQ(manager.shown.size(), 1);

    // The name and object are released so later tests on the same bus find no file manager.
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

TEST_F(ShellActionsTest, WithoutAFileManagerTheFileSFolderOpens)
{
    // No file manager name is registered here, so the file's containing folder is expected to
    // open.
    shell.ShowInFileManager(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell.opened.isEmpty(); }, 10000));
    EXPECT_EQ(shell.opened, QList<QUrl>({ QUrl::fromLocalFile(dir.path()) }));
}

} // namespace
} // namespace rc
