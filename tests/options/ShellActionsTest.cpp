#include "options/ShellActions.h"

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

// The desktop's file manager, as far as the D-Bus call reaches it.
class FakeFileManager final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
    QStringList startupIds;

public Q_SLOTS:
    Q_SCRIPTABLE void ShowItems(const QStringList &uris, const QString &startupId)
    {
        shown << uris;
        startupIds << startupId;
    }
};

// The real D-Bus call; only opening a URL is recorded instead of done.
class UrlRecordingShell final : public ShellActions
{
public:
    bool OpenUrl(const QUrl &url) override
    {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

// A session bus of the test's own: a dbus-daemon it starts and ends, so no desktop's file
// manager ever opens a window.
class ShellActionsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        // No service folders: nothing is ever started on demand, so a missing file manager
        // stays missing.
        s_folder = new QTemporaryDir;
        const QString config = s_folder->path() + QStringLiteral("/session.conf");
        QFile conf(config);
        if (!conf.open(QIODevice::WriteOnly))
            return;
        conf.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                  "Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/"
                                  "busconfig.dtd\">\n<busconfig><type>session</type>"
                                  "<listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" "
                                  "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>\n")
                       .arg(s_folder->path())
                       .toUtf8());
        conf.close();
        s_daemon = new QProcess;
        s_daemon->start(daemon,
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        if (!s_daemon->waitForStarted(5000)
            || !QTest::qWaitFor([] { return s_daemon->canReadLine(); }, 10000))
            return;
        s_address = QString::fromUtf8(s_daemon->readLine()).trimmed();
        // Read once, at the first use of the session bus in this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", s_address.toUtf8());
    }
    static void TearDownTestSuite()
    {
        if (!s_daemon)
            return;
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
        s_daemon->terminate();
        s_daemon->waitForFinished(5000);
        delete s_daemon;
        s_daemon = nullptr;
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        if (s_address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon to run a session bus";
        ASSERT_TRUE(dir.isValid());
        file = dir.path() + QStringLiteral("/clip one.flv");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QDBusConnection FileManagerBus()
    {
        return QDBusConnection::connectToBus(s_address, QStringLiteral("file-manager"));
    }

    static inline QTemporaryDir *s_folder = nullptr;
    static inline QProcess *s_daemon = nullptr;
    static inline QString s_address;
    QTemporaryDir dir;
    QString file;
    UrlRecordingShell shell;
};

TEST_F(ShellActionsTest, AFileIsShownSelectedByTheFileManager)
{
    FakeFileManager manager;
    QDBusConnection bus = FileManagerBus();
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
        QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    shell.ShowInFileManager(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, 10000));
    EXPECT_EQ(manager.shown[0], QStringList({ QUrl::fromLocalFile(file).toString() }));
    EXPECT_EQ(manager.startupIds[0], QString());
    QTest::qWait(50); // an answer is on its way; it must not open the folder as well
    EXPECT_TRUE(shell.opened.isEmpty());

    // A folder opens itself; a missing path does nothing.
    shell.ShowInFileManager(dir.path() + QLatin1Char('/'));
    shell.ShowInFileManager(dir.path() + QStringLiteral("/gone.flv"));
    ASSERT_EQ(shell.opened.size(), 1);
    EXPECT_EQ(shell.opened[0].toString().toStdString(),
        QUrl::fromLocalFile(dir.path()).toString().toStdString());
    EXPECT_EQ(manager.shown.size(), 1);

    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

TEST_F(ShellActionsTest, WithoutAFileManagerTheFileSFolderOpens)
{
    shell.ShowInFileManager(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell.opened.isEmpty(); }, 10000));
    EXPECT_EQ(shell.opened, QList<QUrl>({ QUrl::fromLocalFile(dir.path()) }));
}

} // namespace
} // namespace rc

#include "ShellActionsTest.moc"
