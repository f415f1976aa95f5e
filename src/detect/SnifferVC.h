#pragma once

#include "detect/CaptureFrame.h"
#include "detect/FramedEndpoint.h"
#include "support/Notifier.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

namespace rc {

// The capture control. Switching Sniffing on starts the capture agent Core.dll from the
// program folder (argument vector: the endpoint path, this program's pid and the capture
// source); switching it off stops the agent by its pid. Every text the agent sends arrives
// as one OnPacket.
//
// The endpoint "PSnifferVC_SnifferVC_frmMessage" lives in the user's runtime folder
// (user-only). A program and its tests must not share it: tests (and the command line)
// pass their own folder to the constructor, e.g. a QTemporaryDir; the program uses
// UserRuntimeFolder(), where only one instance of the program runs.
//
// An agent that cannot start, or ends while capture is on, is reported to the user once
// through the notifier, with the agent's own explanation (its error frame, else its last
// line on standard error). After such a failure Sniffing reads false, so switching capture
// on again tries anew.
class SnifferVC final : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *EndpointName = "PSnifferVC_SnifferVC_frmMessage";

    explicit SnifferVC(QObject *parent = nullptr,
        const QString &endpointFolder = UserRuntimeFolder(), Notifier *notifier = nullptr);
    ~SnifferVC() override;

    bool Sniffing() const { return m_sniffing; }
    void SetSniffing(bool on);

    // Capture source: a live interface (empty: all) or a saved capture to replay.
    void SetInterface(const QString &name) { m_interface = name; }
    void SetReplayFile(const QString &file) { m_replayFile = file; }
    // The agent program (default: ProgramFolder() + "Core.dll").
    void SetAgentProgram(const QString &program) { m_agentProgram = program; }

    bool EndpointListening() const { return m_listening; }
    qint64 AgentPid() const;
    // The agent's latest counts (kernel drops, ownership lookups), zero before the first.
    const detect::AgentCounts &AgentCounts() const { return m_counts; }

    // Why this user may not run the agent file, when the file belongs to a capture group
    // this process is not in; empty otherwise.
    static QString AgentAccessProblem(const QString &agentProgram);
    // The text for a user outside the capture group: listedAsMember when the group's
    // member list already names the user (added, but this session began before that);
    // user is the login name the administrator's command names.
    static QString GroupAccessText(
        const QString &group, bool listedAsMember, const QString &user = QStringLiteral("USER"));

Q_SIGNALS:
    void OnPacket(const QByteArray &cPacket);
    // The agent's capture is open (its first frame arrived).
    void CaptureStarted();
    // The agent has ended and every text it sent has been delivered. failure is empty for
    // a normal end (a replay that is done, or capture switched off).
    void CaptureEnded(const QString &failure);
    // New counts from the agent (see AgentCounts()).
    void AgentCountsChanged();

private:
    void onAgentFinished(int exitCode, QProcess::ExitStatus status);
    void maybeEnded();
    void reportFailure(const QString &line);
    void onControlFrame(int type, const QByteArray &body);
    void markStarted();
    QString agentProgram() const;

    FramedEndpoint m_endpoint;
    Notifier *m_notifier;
    QProcess *m_agent = nullptr;
    QString m_agentProgram;
    QString m_interface;
    QString m_replayFile;
    QString m_failure;
    QString m_agentError; // the agent's own error frame, when it sent one
    detect::AgentCounts m_counts;
    bool m_sniffing = false;
    bool m_listening = false;
    bool m_stopping = false;
    bool m_agentDone = false;
    bool m_reported = false;
    bool m_endedSignalled = false;
    bool m_startedSignalled = false;
};

} // namespace rc
