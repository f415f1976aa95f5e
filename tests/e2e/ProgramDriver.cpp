#include "e2e/ProgramDriver.h"

#include "support/DevTools.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

namespace rc::test {

void StopChild(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(3000);
}

QString ChromiumBinary()
{
    const QString binary = QStringLiteral("/usr/lib/chromium/chromium");
    return QFile::exists(binary) ? binary : QString();
}

bool Program::Start(const QString &work, QString *error,
    const std::vector<std::pair<QString, QString>> &settings, const QProcessEnvironment &env)
{
    m_folder = work + QStringLiteral("/program/");
    m_downloads = work + QStringLiteral("/downloads/");
    m_runtime = work + QStringLiteral("/runtime");
    QDir().mkpath(m_downloads);
    QDir().mkpath(m_runtime);
    QFile::setPermissions(
        m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(work + QStringLiteral("/home"));
    if (RunProgram(QStringLiteral("cp"), { QStringLiteral("-a"), BuiltProgramDir(), m_folder })
        != 0) {
        *error = QStringLiteral("cannot copy the program folder");
        return false;
    }
    QFile ini(m_folder + QStringLiteral("setting.ini"));
    if (!ini.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("no setting.ini in the program folder");
        return false;
    }
    QString text = QString::fromUtf8(ini.readAll());
    ini.close();
    std::vector<std::pair<QString, QString>> values {
        { QStringLiteral("Default location"), m_downloads },
        { QStringLiteral("Download immediately"), QStringLiteral("1") },
        { QStringLiteral("Check for update automatically"), QStringLiteral("3") },
        { QStringLiteral("Max simultaneous jobs"), QStringLiteral("3") },
    };
    values.insert(values.end(), settings.begin(), settings.end());
    for (const auto &[key, value] : values)
        text.replace(QRegularExpression(QStringLiteral("(?m)^") + QRegularExpression::escape(key)
                         + QStringLiteral("=.*$")),
            key + QLatin1Char('=') + value);
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write setting.ini");
        return false;
    }
    ini.write(text.toUtf8());
    ini.close();

    m_control = work + QStringLiteral("/control.sock");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work + QStringLiteral("/home/.config"));
    environment.insert(QStringLiteral("RC_TEST_CONTROL"), m_control);
    environment.insert(env);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(m_folder + QStringLiteral("reelcatch"), {});
    if (!QTest::qWaitFor([&] { return connectControl(); }, 20000)) {
        *error
            = QStringLiteral("no control socket: ") + QString::fromLocal8Bit(m_process.readAll());
        return false;
    }
    return true;
}

std::string Program::Output()
{
    return (QString::fromLocal8Bit(m_process.readAll()) + QStringLiteral("\nwindows: ")
        + QString::fromUtf8(Ask("windows").toJson(QJsonDocument::Compact))
        + QStringLiteral("\nrows: ")
        + QString::fromUtf8(Ask("rows").toJson(QJsonDocument::Compact)))
        .toStdString();
}

QJsonDocument Program::Ask(const QByteArray &line)
{
    m_socket.write(line + '\n');
    m_socket.flush();
    const bool answered = QTest::qWaitFor(
        [&] {
            m_socket.waitForReadyRead(50);
            return m_socket.canReadLine();
        },
        10000);
    return answered ? QJsonDocument::fromJson(m_socket.readLine()) : QJsonDocument();
}

bool Program::Click(const QJsonObject &window, const char *button)
{
    return Ask("click " + window.value(QStringLiteral("id")).toString().toUtf8() + ' ' + button)
        .object()
        .value(QStringLiteral("ok"))
        .toBool();
}

QJsonArray Program::Offers()
{
    QJsonArray offers;
    for (const QJsonValue &w : Ask("windows").array()) {
        if (w.toObject().value(QStringLiteral("title")).toString()
            == QStringLiteral("Creat New Download"))
            offers.append(w);
    }
    return offers;
}

QJsonObject Program::WaitForOffer(const QString &url, int timeoutMs)
{
    QJsonObject found;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            for (const QJsonValue &w : Offers()) {
                if (Control(w.toObject(), "lblURL") == url) {
                    found = w.toObject();
                    return true;
                }
            }
            return false;
        },
        timeoutMs));
    return found;
}

QString Program::Control(const QJsonObject &window, const char *name)
{
    const QJsonValue value
        = window.value(QStringLiteral("controls")).toObject().value(QLatin1String(name));
    return value.isObject() ? value.toObject().value(QStringLiteral("text")).toString()
                            : value.toString();
}

QJsonArray Program::WaitForRow(const QString &name, const QString &status, int timeoutMs)
{
    QJsonArray found;
    static_cast<void>(QTest::qWaitFor(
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
        timeoutMs));
    return found;
}

bool Program::connectControl()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_socket.connectToServer(m_control);
    return m_socket.waitForConnected(200);
}

bool Browser::Start(const QString &profile, const QString &extension, const QStringList &extraArgs,
    const QProcessEnvironment &env)
{
    m_port = FreeLoopbackPort();
    if (!env.isEmpty())
        m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args { QStringLiteral("--headless=new"), QStringLiteral("--disable-gpu"),
        QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--autoplay-policy=no-user-gesture-required"),
        QStringLiteral("--user-data-dir=") + profile,
        QStringLiteral("--remote-debugging-port=%1").arg(m_port) };
    if (!extension.isEmpty())
        args << QStringLiteral("--load-extension=") + extension
             << QStringLiteral("--disable-extensions-except=") + extension;
    if (::geteuid() == 0)
        args << QStringLiteral("--no-sandbox");
    // With the webRequest permission a start page given here never loads: pages are opened
    // through DevTools.
    args << extraArgs << QStringLiteral("about:blank");
    m_process.start(ChromiumBinary(), args);
    return QTest::qWaitFor([&] { return LoopbackPortAnswers(m_port); }, 30000);
}

bool Browser::Open(const QString &url)
{
    return RunProgram(QStringLiteral("curl"),
               { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-X"),
                   QStringLiteral("PUT"),
                   QStringLiteral("http://127.0.0.1:%1/json/new?%2").arg(m_port).arg(url) })
        == 0;
}

bool Browser::ExtensionWorkerRuns()
{
    QByteArray list;
    if (RunProgram(QStringLiteral("curl"),
            { QStringLiteral("-s"), QStringLiteral("-f"),
                QStringLiteral("http://127.0.0.1:%1/json/list").arg(m_port) },
            &list)
        != 0)
        return false;
    return ListsExtensionWorker(list);
}

} // namespace rc::test
