#include "detect/SnifferVC.h"

#include "support/ProgramFolder.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace rc {

SnifferVC::SnifferVC(QObject *parent, const QString &endpointFolder, Notifier *notifier)
    : QObject(parent)
    , m_notifier(notifier)
{
    m_listening = m_endpoint.Listen(endpointFolder, QString::fromLatin1(EndpointName));
    connect(&m_endpoint, &FramedEndpoint::FrameReceived, this, &SnifferVC::OnPacket);
    connect(&m_endpoint, &FramedEndpoint::PeerConnected, this, &SnifferVC::CaptureStarted);
    connect(&m_endpoint, &FramedEndpoint::PeerDisconnected, this, &SnifferVC::maybeEnded);
}

SnifferVC::~SnifferVC()
{
    if (m_agent) {
        m_agent->disconnect(this);
        if (m_agent->state() != QProcess::NotRunning) {
            m_agent->terminate();
            if (!m_agent->waitForFinished(2000)) {
                m_agent->kill();
                m_agent->waitForFinished(1000);
            }
        }
    }
}

qint64 SnifferVC::AgentPid() const
{
    return m_agent ? m_agent->processId() : 0;
}

void SnifferVC::SetSniffing(bool on)
{
    m_sniffing = on;
    if (!on) {
        if (m_agent && m_agent->state() != QProcess::NotRunning) {
            m_stopping = true;
            m_agent->terminate(); // SIGTERM to the agent's pid
            QPointer<QProcess> agent = m_agent;
            QTimer::singleShot(3000, this, [agent] {
                if (agent && agent->state() != QProcess::NotRunning)
                    agent->kill();
            });
        }
        return;
    }
    if (!m_listening) {
        const QString failure
            = QStringLiteral("The capture endpoint could not be opened: ") + m_endpoint.ErrorText();
        reportFailure(failure);
        QTimer::singleShot(0, this, [this, failure] { Q_EMIT CaptureEnded(failure); });
        return;
    }
    if (m_agent) {
        if (m_agent->state() != QProcess::NotRunning)
            return; // one agent at a time; a second start would only duplicate every text
        m_agent->deleteLater();
    }
    m_agent = new QProcess(this);
    m_agent->setProcessChannelMode(QProcess::SeparateChannels);
    m_agent->setStandardOutputFile(QProcess::nullDevice());
    m_stopping = false;
    m_agentDone = false;
    m_endedSignalled = false;
    m_failure.clear();
    QStringList args { QStringLiteral("--socket"), m_endpoint.FullPath(), QStringLiteral("--pid"),
        QString::number(QCoreApplication::applicationPid()) };
    if (!m_replayFile.isEmpty())
        args << QStringLiteral("--replay") << m_replayFile;
    else if (!m_interface.isEmpty())
        args << QStringLiteral("--interface") << m_interface;
    connect(m_agent, &QProcess::finished, this, &SnifferVC::onAgentFinished);
    connect(m_agent, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onAgentFinished(-1, QProcess::CrashExit);
    });
    const QString program
        = m_agentProgram.isEmpty() ? ProgramFolder() + QStringLiteral("Core.dll") : m_agentProgram;
    m_agent->start(program, args);
}

void SnifferVC::onAgentFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_agentDone)
        return;
    m_agentDone = true;
    const QString errors = QString::fromLocal8Bit(m_agent->readAllStandardError()).trimmed();
    const QString lastLine = errors.section(QLatin1Char('\n'), -1).trimmed();
    if (!m_stopping && (status != QProcess::NormalExit || exitCode != 0)) {
        if (m_agent->error() == QProcess::FailedToStart)
            m_failure = QStringLiteral("The capture agent could not be started: ")
                + m_agent->errorString();
        else if (!lastLine.isEmpty())
            m_failure = lastLine;
        else
            m_failure = QStringLiteral("The capture agent ended unexpectedly (exit code %1).")
                            .arg(exitCode);
        reportFailure(m_failure);
    }
    maybeEnded();
}

void SnifferVC::maybeEnded()
{
    if (!m_agentDone || m_endedSignalled)
        return;
    // A connection the agent made just before it ended may still wait in the queue.
    m_endpoint.AcceptPending();
    if (m_endpoint.OpenConnections() == 0) {
        m_endedSignalled = true;
        Q_EMIT CaptureEnded(m_failure);
    }
}

void SnifferVC::reportFailure(const QString &line)
{
    if (m_reported)
        return;
    m_reported = true;
    Notifier &notifier = m_notifier ? *m_notifier : DefaultNotifier();
    notifier.ShowMessage(
        MessageIcon::Error, "Reelcatch", "Video capture is not running. " + line.toStdString());
}

} // namespace rc
