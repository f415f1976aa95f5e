#pragma once

// The built program as the end-to-end tests run it: a copy of the program folder in the
// test's own folder, offscreen, with every desktop folder it writes (runtime, settings, data)
// inside that folder too, driven through its test-control socket, which only clicks the
// windows' own controls and reads the list's rows.

#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include <utility>
#include <vector>

namespace rc::test {

inline void StopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(3000);
}

class ProgramUnderTest
{
public:
    using Settings = std::vector<std::pair<QString, QString>>;

    ~ProgramUnderTest() { StopProcess(m_process); }

    // Installs the copy in work/program (saving into work/downloads/, with settings'
    // keys replaced in its setting.ini) and runs it.
    // env is added to the program's environment.
    bool Start(const QString &work, QString *error, const Settings &settings = {},
        const QProcessEnvironment &env = {})
    {
        m_extraEnv = env;
        return Install(work, settings, error) && Run(error);
    }

    bool Install(const QString &work, const Settings &settings, QString *error)
    {
        m_work = work;
        m_folder = work + QStringLiteral("/program/");
        m_downloads = work + QStringLiteral("/downloads/");
        QDir().mkpath(m_downloads);
        QDir().mkpath(RuntimeFolder());
        QFile::setPermissions(RuntimeFolder(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(work + QStringLiteral("/home"));
        if (RunProgram(QStringLiteral("cp"), { QStringLiteral("-a"), BuiltProgramDir(), m_folder })
            != 0) {
            *error = QStringLiteral("cannot copy the program folder");
            return false;
        }
        QFile ini(m_folder + QStringLiteral("setting.ini"));
        if (!ini.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("no setting.ini in the copy");
            return false;
        }
        QString text = QString::fromUtf8(ini.readAll());
        ini.close();
        Settings all { { QStringLiteral("Default location"), m_downloads },
            { QStringLiteral("Download immediately"), QStringLiteral("1") },
            { QStringLiteral("Check for update automatically"), QStringLiteral("3") },
            { QStringLiteral("Max simultaneous jobs"), QStringLiteral("3") } };
        all.insert(all.end(), settings.begin(), settings.end());
        for (const auto &[key, value] : all) {
            text.replace(QRegularExpression(QStringLiteral("(?m)^")
                             + QRegularExpression::escape(key) + QStringLiteral("=.*$")),
                key + QLatin1Char('=') + value);
        }
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = QStringLiteral("cannot write setting.ini");
            return false;
        }
        ini.write(text.toUtf8());
        return true;
    }

    // Runs the installed copy (again) and connects to its control socket.
    bool Run(QString *error)
    {
        m_socket.abort();
        m_control = m_work + QStringLiteral("/control.sock");
        m_process.setProcessEnvironment(Environment());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(m_folder + QStringLiteral("reelcatch"), {});
        if (!QTest::qWaitFor([&] { return Connect(); }, 20000)) {
            *error = QStringLiteral("no control socket: ")
                + QString::fromLocal8Bit(m_process.readAll());
            return false;
        }
        return true;
    }

    // Offscreen, the desktop's folders inside the test's folder.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), RuntimeFolder());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_work + QStringLiteral("/home/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), DataFolder());
        env.insert(QStringLiteral("RC_TEST_CONTROL"), m_control);
        env.insert(m_extraEnv);
        return env;
    }

    // Ends the program as a crash or a power cut would: SIGKILL, no chance to write.
    void Kill()
    {
        m_socket.abort();
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    QString ProgramFile() const { return m_folder + QStringLiteral("reelcatch"); }
    QString Downloads() const { return m_downloads; }
    QString RuntimeFolder() const { return m_work + QStringLiteral("/runtime"); }
    QString DataFolder() const { return m_work + QStringLiteral("/data"); }
    bool Running() const { return m_process.state() != QProcess::NotRunning; }

    // What the program printed and the windows it shows, for a failure's message.
    std::string Output()
    {
        return (QString::fromLocal8Bit(m_process.readAll()) + QStringLiteral("\nwindows: ")
            + QString::fromUtf8(Ask("windows").toJson(QJsonDocument::Compact)))
            .toStdString();
    }

    QJsonDocument Ask(const QByteArray &line)
    {
        m_socket.write(line + '\n');
        m_socket.flush();
        (void)QTest::qWaitFor(
            [&] {
                m_socket.waitForReadyRead(50);
                return m_socket.canReadLine();
            },
            10000);
        return QJsonDocument::fromJson(m_socket.readLine());
    }
    bool Ok(const QByteArray &line)
    {
        return Ask(line).object().value(QStringLiteral("ok")).toBool();
    }
    // Clicks a button of a window, by the window's id and the button's object name.
    bool Click(const QJsonObject &window, const char *button)
    {
        return Ok("click " + window.value(QStringLiteral("id")).toString().toUtf8() + ' ' + button);
    }
    // The visible offer windows ("Creat New Download").
    QJsonArray Offers()
    {
        QJsonArray offers;
        for (const QJsonValue &w : Ask("windows").array())
            if (w.toObject().value(QStringLiteral("title")).toString()
                == QStringLiteral("Creat New Download"))
                offers.append(w);
        return offers;
    }

    // The first visible window whose description passes `match`, once there is one.
    template <typename Match> QJsonObject WaitForWindow(Match match, int timeoutMs)
    {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QJsonValue &w : Ask("windows").array()) {
                    if (match(w.toObject())) {
                        found = w.toObject();
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    // The offer window whose hidden URL box holds url, once it is open.
    QJsonObject WaitForOffer(const QString &url, int timeoutMs)
    {
        return WaitForWindow(
            [&](const QJsonObject &window) {
                return window.value(QStringLiteral("title")).toString()
                    == QStringLiteral("Creat New Download")
                    && Control(window, "lblURL") == url;
            },
            timeoutMs);
    }

    static QString Control(const QJsonObject &window, const char *name)
    {
        const QJsonValue value
            = window.value(QStringLiteral("controls")).toObject().value(QLatin1String(name));
        return value.isObject() ? value.toObject().value(QStringLiteral("text")).toString()
                                : value.toString();
    }

    // The row whose Name is name, once its Status holds status (or an error shows).
    QJsonArray WaitForRow(const QString &name, const QString &status, int timeoutMs)
    {
        QJsonArray found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QJsonValue &r : Ask("rows").array()) {
                    const QJsonArray row = r.toArray();
                    if (row.at(0).toString() == name
                        && (row.at(3).toString() == status
                            || row.at(3).toString().startsWith(QStringLiteral("Error")))) {
                        found = row;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

private:
    bool Connect()
    {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        m_socket.connectToServer(m_control);
        return m_socket.waitForConnected(200);
    }

    QProcess m_process;
    QLocalSocket m_socket;
    QString m_work;
    QString m_folder;
    QString m_downloads;
    QString m_control;
    QProcessEnvironment m_extraEnv;
};

} // namespace rc::test
