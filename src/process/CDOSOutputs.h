#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <memory>

namespace rc {

class Notifier;

// Runs one console program at a time as a hidden child and hands its merged standard
// output and standard error to the owner in chunks. The child gets SIGTERM when this
// program ends without stopping it (killed, crashed).
//
// Usage (the owner keeps the object alive until CommandOver):
//
//   auto *dos = new CDOSOutputs(this);
//   connect(dos, &CDOSOutputs::ReceiveOutputs, this, &Owner::onChunk);   // <= 256 bytes each
//   connect(dos, &CDOSOutputs::CommandOver, this, &Owner::onOver);       // then ExitCode()
//   // Show/keep the text as built, start the child from the same pieces (no shell):
//   dos->ExecuteCommand(text, program, {"-i", input, ..., output});
//
// ExecuteCommand starts the child and returns at once; the events come later from the
// event loop: every chunk of output in the order written, then one empty chunk, then
// CommandOver, exactly once per started run. When no child can be made (no such program,
// no pipe) the notifier shows why and no event comes (ExecuteCommand returns false). A
// program that is there but cannot be executed (its interpreter is missing, say) is only
// known after the start: the notifier shows "File or command not found" and the run ends
// with the empty chunk and CommandOver, StartFailed() true. StopProcess terminates a
// running child; the run still ends with the empty chunk and CommandOver. After
// CommandOver, ExitCode() tells whether the child succeeded.
class CDOSOutputs final : public QObject
{
    Q_OBJECT
public:
    explicit CDOSOutputs(QObject *parent = nullptr);
    ~CDOSOutputs() override;

    QString CommandLine() const { return m_commandLine; }
    // Everything the current run has delivered so far; emptied when a child starts.
    QString Outputs() const { return m_outputs; }
    // True from a start until StopProcess (a run that ends by itself leaves it true).
    bool Active() const { return m_active; }
    // True between a successful start and CommandOver.
    bool Running() const { return m_process != nullptr; }

    // The child's exit code when it exited by itself; -1 when it was stopped, killed by a
    // signal or has not ended. Read it in the CommandOver handler or later.
    int ExitCode() const { return m_exitCode; }
    // True when the last run ended through StopProcess.
    bool Stopped() const { return m_stopped; }
    // True when the last run's program was started but could not be executed.
    bool StartFailed() const { return m_startFailed; }

    // Messages ("Command Line empty", "File or command not found", ...) go here; the
    // default is rc::DefaultNotifier(). The notifier must outlive this object.
    void SetNotifier(Notifier *notifier) { m_notifier = notifier; }
    // The next child inherits this open descriptor under its own number (it reaches it as
    // "/dev/fd/<fd>"); -1: none. The caller keeps it open until the child has started.
    void SetInheritedDescriptor(int fd) { m_inheritedFd = fd; }

    // Keeps commandLineText as CommandLine (when not empty) and starts program with
    // arguments. Returns true when the child was started (events will follow).
    bool ExecuteCommand(
        const QString &commandLineText, const QString &program, const QStringList &arguments);
    // Text-only form: the program is found as an unquoted command line names it (shortest
    // prefix that is an executable file first) and the rest is split like a console
    // program's runtime splits it. Nothing goes through a shell.
    bool ExecuteCommand(const QString &commandLineText = QString());

    // Terminates the running child; nothing when no child runs.
    void StopProcess();

Q_SIGNALS:
    void ReceiveOutputs(const QString &CommandOutputs);
    void CommandOver();

private:
    void onReadyRead();
    void onFinished();
    void onErrorOccurred(QProcess::ProcessError error);
    void deliver(const QByteArray &bytes);
    void showFailure(const QString &text);
    void releaseProcess();
    void endRun();

    QString m_commandLine;
    QString m_outputs;
    bool m_active = false;
    bool m_stopped = false;
    bool m_startFailed = false;
    int m_exitCode = -1;
    Notifier *m_notifier = nullptr;
    QProcess *m_process = nullptr;
    int m_inheritedFd = -1;
    std::unique_ptr<QStringDecoder> m_decoder;
};

} // namespace rc
