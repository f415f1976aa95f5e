#pragma once

// A session bus of the test's own: a dbus-daemon it starts and ends by its process, with no
// service folders (nothing is started on demand, so a missing service stays missing). The
// process's session bus is pointed at it; Qt reads that address once, at the first use of
// the session bus, so start it before anything touches D-Bus.

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace rc::test {

class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !m_folder.isValid())
            return;
        const QString config = m_folder.path() + QStringLiteral("/session.conf");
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
                       .arg(m_folder.path())
                       .toUtf8());
        conf.close();
        m_daemon.start(daemon,
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        if (!m_daemon.waitForStarted(5000)
            || !QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, 10000))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }
    ~PrivateSessionBus()
    {
        for (const QString &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate(); // by its process id
            m_daemon.waitForFinished(5000);
        }
    }
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    // Empty when no dbus-daemon could run.
    QString Address() const { return m_address; }
    // A connection of its own to the bus, for a stand-in service; closed with the bus.
    QDBusConnection Connect(const QString &name)
    {
        m_connections << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

// Tests that share one private session bus for their suite; each is skipped where no
// dbus-daemon can run. A fixture's own SetUp calls this one first and returns when skipped.
class SessionBusTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_bus = new PrivateSessionBus; }
    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }
    void SetUp() override
    {
        if (s_bus->Address().isEmpty())
            GTEST_SKIP() << "no dbus-daemon to run a session bus";
    }

    static inline PrivateSessionBus *s_bus = nullptr;
};

} // namespace rc::test
