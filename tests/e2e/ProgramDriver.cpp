/*
 * Starts a headless Chromium with its own profile, optional unpacked extension and a free loopback
 * DevTools port, then drives it with curl requests to that port's HTTP endpoints. Start must
 * succeed first, since it sets the port that Open and ExtensionWorkerRuns use.
 */
#include "e2e/ProgramDriver.h"

#include "support/DevTools.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

namespace rc::test {

QString ChromiumBinary()
{
    const QString binary = QStringLiteral("/usr/lib/chromium/chromium");
    return QFile::exists(binary) ? binary : QString();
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
    // Chromium's sandbox does not start under root, so tests run as root switch it off.
    if (::geteuid() == 0)
        args << QStringLiteral("--no-sandbox");
    // With the webRequest permission a start page given here never loads: pages are opened
    // through DevTools.
    args << extraArgs << QStringLiteral("about:blank");
    m_process.start(ChromiumBinary(), args);
    // Start succeeds only once the DevTools port answers, within 30 seconds; a binary that fails
    // to launch also ends here as false.
    return QTest::qWaitFor([&] { return LoopbackPortAnswers(m_port); }, 30000);
}

bool Browser::Open(const QString &url)
{
    // A PUT to /json/new opens url in a new tab; -f makes curl exit non-zero on an HTTP error,
    // which makes Open return false.
    return RunProgram(QStringLiteral("curl"),
               { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-X"),
                   QStringLiteral("PUT"),
                   QStringLiteral("http://127.0.0.1:%1/json/new?%2").arg(m_port).arg(url) })
        == 0;
}

bool Browser::ExtensionWorkerRuns()
{
    QByteArray list;
    // If curl fails or gets an HTTP error, the worker counts as not running.
    if (RunProgram(QStringLiteral("curl"),
            { QStringLiteral("-s"), QStringLiteral("-f"),
                QStringLiteral("http://127.0.0.1:%1/json/list").arg(m_port) },
            &list)
        != 0)
        return false;
    return ListsExtensionWorker(list);
}

} // namespace rc::test
