#pragma once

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
// through the notifier, with the agent's own line of explanation.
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
    QString EndpointPath() const { return m_endpoint.FullPath(); }
    FramedEndpoint &Endpoint() { return m_endpoint; }
    qint64 AgentPid() const;

Q_SIGNALS:
    void OnPacket(const QByteArray &cPacket);
    // The agent is connected and capturing.
    void CaptureStarted();
    // The agent has ended and every text it sent has been delivered. failure is empty for
    // a normal end (a replay that is done, or capture switched off).
    void CaptureEnded(const QString &failure);

private:
    void onAgentFinished(int exitCode, QProcess::ExitStatus status);
    void maybeEnded();
    void reportFailure(const QString &line);

    FramedEndpoint m_endpoint;
    Notifier *m_notifier;
    QProcess *m_agent = nullptr;
    QString m_agentProgram;
    QString m_interface;
    QString m_replayFile;
    QString m_failure;
    bool m_sniffing = false;
    bool m_listening = false;
    bool m_stopping = false;
    bool m_agentDone = false;
    bool m_reported = false;
    bool m_endedSignalled = false;
};

} // namespace rc
