/*
 * Runs one capture agent process at a time and relays what it sends through a framed endpoint.
 * Data frames become OnPacket; control frames carry the agent's error text and counts. The first
 * frame of either kind raises CaptureStarted. When the agent exits, onAgentFinished picks a
 * failure text unless capture was switched off. CaptureEnded is raised only once the agent is done
 * and the endpoint has no open connection left, which may happen there or later on
 * PeerDisconnected.
 */
#include "detect/SnifferVC.h"

#include "support/ProgramFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace rc {

SnifferVC::SnifferVC(QObject *parent, const QString &endpointFolder, Notifier *notifier)
    : QObject(parent)
    , m_notifier(notifier)
{
    // The outcome is only kept here; SetSniffing(true) checks it and reports the endpoint's error
    // text then.
    m_listening = m_endpoint.Listen(endpointFolder, QString::fromLatin1(EndpointName));
    connect(&m_endpoint, &FramedEndpoint::FrameReceived, this, [this](const QByteArray &text) {
        // Marked before the emit, so CaptureStarted precedes the first OnPacket of a run.
        markStarted();
        Q_EMIT OnPacket(text);
    });
    connect(&m_endpoint, &FramedEndpoint::PeerDisconnected, this, &SnifferVC::maybeEnded);
    connect(&m_endpoint, &FramedEndpoint::ControlFrameReceived, this, &SnifferVC::onControlFrame);
}

QString SnifferVC::GroupAccessText(const QString &group, bool listedAsMember, const QString &user)
{
    // Membership counts from the next login on: running the setup again cannot help before.
    if (listedAsMember)
        return QStringLiteral("Capture needs membership in the group %1. You were added; log "
                              "out and in once, then capture starts.")
            .arg(group);
    return QStringLiteral("Capture needs membership in the group %1. An administrator adds you "
                          "with: sudo adduser %2 %1; then log out and in once, and capture "
                          "starts.")
        .arg(group, user);
}

QString SnifferVC::AgentAccessProblem(const QString &agentProgram)
{
    const QByteArray path = QFile::encodeName(agentProgram);
    struct stat info
    {
    };
    // An executable file, or one that cannot be inspected, gives no problem to explain.
    if (access(path.constData(), X_OK) == 0 || stat(path.constData(), &info) != 0)
        return {};
    // Only a file that its group may run, and others may not, is a capture group's.
    if ((info.st_mode & S_IXGRP) == 0 || (info.st_mode & S_IXOTH) != 0)
        return {};
    const gid_t fileGroup = info.st_gid;
    if (getegid() == fileGroup)
        return {};
    // getgroups(0, nullptr) returns how many supplementary groups there are, and std::max turns a
    // -1 failure into 0. Only the count that the second call returns is scanned.
    std::vector<gid_t> groups(std::size_t(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(int(groups.size()), groups.data());
    for (int i = 0; i < count; ++i) {
        if (groups[std::size_t(i)] == fileGroup)
            return {};
    }
    const group *entry = getgrgid(fileGroup);
    const QString groupName
        = entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(fileGroup);
    bool listed = false;
    QString userName = QStringLiteral("USER");
    // Without a passwd entry the text names "USER" and not listed. Otherwise the user counts as
    // listed when the group is their primary group or their name is in its member list.
    if (const passwd *user = getpwuid(getuid())) {
        userName = QString::fromLocal8Bit(user->pw_name);
        listed = user->pw_gid == fileGroup;
        for (char **member = entry ? entry->gr_mem : nullptr; member && *member && !listed;
             ++member)
            listed = std::strcmp(*member, user->pw_name) == 0;
    }
    return GroupAccessText(groupName, listed, userName);
}

QString SnifferVC::agentProgram() const
{
    return m_agentProgram.isEmpty() ? ProgramFolder() + QStringLiteral("Core.dll") : m_agentProgram;
}

void SnifferVC::markStarted()
{
    // The agent sends its first counts once its capture is open and filtered; connecting
    // alone does not mean it captures.
    if (m_startedSignalled)
        return;
    m_startedSignalled = true;
    Q_EMIT CaptureStarted();
}

void SnifferVC::onControlFrame(int type, const QByteArray &body)
{
    if (type == int(detect::FrameType::AgentError)) {
        // Kept so that onAgentFinished can prefer it to the agent's standard error when the run
        // fails.
        m_agentError = QString::fromUtf8(body).trimmed();
    } else if (type == int(detect::FrameType::AgentCounts)) {
        markStarted();
        m_counts = detect::DecodeAgentCounts(
            std::string_view(body.constData(), std::size_t(body.size())));
        Q_EMIT AgentCountsChanged();
    }
}

SnifferVC::~SnifferVC()
{
    if (m_agent) {
        // Disconnected first, so the agent's finished signal cannot reach onAgentFinished while
        // this object is destroyed. The waits block for up to three seconds.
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
            // Makes onAgentFinished treat the coming exit as a normal end, so CaptureEnded carries
            // an empty failure.
            m_stopping = true;
            m_agent->terminate(); // SIGTERM to the agent's pid
            // The QPointer becomes null if the process is deleted before the timer fires, for
            // example by a later start's deleteLater. The timer is dropped if this object is
            // destroyed first.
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
        m_sniffing = false;
        reportFailure(failure);
        // Raised from the event loop, so the caller sees it only after SetSniffing has returned.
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
    m_agentError.clear();
    m_startedSignalled = false;
    QStringList args { QStringLiteral("--socket"), m_endpoint.FullPath(), QStringLiteral("--pid"),
        QString::number(QCoreApplication::applicationPid()) };
    if (!m_replayFile.isEmpty())
        args << QStringLiteral("--replay") << m_replayFile;
    else if (!m_interface.isEmpty())
        args << QStringLiteral("--interface") << m_interface;
    connect(m_agent, &QProcess::finished, this, &SnifferVC::onAgentFinished);
    // A process that fails to start emits no finished signal, so this routes it into the same
    // handling. The m_agentDone guard keeps one run from being handled twice.
    connect(m_agent, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onAgentFinished(-1, QProcess::CrashExit);
    });
    m_agent->start(agentProgram(), args);
}

void SnifferVC::onAgentFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_agentDone)
        return;
    m_agentDone = true;
    const QString errors = QString::fromLocal8Bit(m_agent->readAllStandardError()).trimmed();
    const QString lastLine = errors.section(QLatin1Char('\n'), -1).trimmed();
    if (!m_stopping && (status != QProcess::NormalExit || exitCode != 0)) {
        // The failure text is chosen in order: the group-access explanation for a program that
        // failed to start, then the start error, the agent's error frame, its last stderr line,
        // and finally the exit code.
        const QString access = AgentAccessProblem(agentProgram());
        if (m_agent->error() == QProcess::FailedToStart && !access.isEmpty())
            m_failure = access;
        else if (m_agent->error() == QProcess::FailedToStart)
            m_failure = QStringLiteral("The capture agent could not be started: ")
                + m_agent->errorString() + QLatin1Char('.');
        else if (!m_agentError.isEmpty())
            m_failure = m_agentError;
        else if (!lastLine.isEmpty())
            m_failure = lastLine;
        else
            m_failure = QStringLiteral("The capture agent ended unexpectedly (exit code %1).")
                            .arg(exitCode);
        m_sniffing = false; // nothing captures now; switching on again retries
        reportFailure(m_failure);
    }
    // Reached on a requested stop too, so switching capture off also leads to CaptureEnded.
    maybeEnded();
}

void SnifferVC::maybeEnded()
{
    if (!m_agentDone || m_endedSignalled)
        return;
    // A connection the agent made just before it ended may still wait in the queue.
    m_endpoint.AcceptPending();
    // While a connection is still open, the end waits until PeerDisconnected calls this again.
    if (m_endpoint.OpenConnections() == 0) {
        m_endedSignalled = true;
        Q_EMIT CaptureEnded(m_failure);
    }
}

void SnifferVC::reportFailure(const QString &line)
{
    // m_reported is never cleared, so only the first failure in this object's life reaches the
    // notifier.
    if (m_reported)
        return;
    m_reported = true;
    Notifier &notifier = m_notifier ? *m_notifier : DefaultNotifier();
    notifier.ShowMessage(
        MessageIcon::Error, "Reelcatch", "Video capture is not running. " + line.toStdString());
}

} // namespace rc
