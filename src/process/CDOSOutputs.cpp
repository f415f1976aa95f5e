#include "process/CDOSOutputs.h"

#include "process/CommandLineText.h"
#include "process/ParentDeath.h"
#include "support/Notifier.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace rc {
namespace {
constexpr qsizetype kChunkBytes = 256;
// A child that ignores the polite request to end is killed after this long.
constexpr int kKillAfterMs = 3000;
// The exit code of a child whose parent ended before it could be tied to it.
constexpr int kOrphanedExit = 125;
const char kProgramTitle[] = "Reelcatch";

// The full path of an executable file named by program, or empty when there is none.
QString findExecutable(const QString &program)
{
    if (program.isEmpty())
        return {};
    if (!program.contains(QLatin1Char('/')))
        return QStandardPaths::findExecutable(program);
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}
} // namespace

CDOSOutputs::CDOSOutputs(QObject *parent)
    : QObject(parent)
{
}

CDOSOutputs::~CDOSOutputs()
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(2000);
        delete m_process;
        m_process = nullptr;
    }
}

void CDOSOutputs::showFailure(const QString &text)
{
    Notifier &notifier = m_notifier ? *m_notifier : DefaultNotifier();
    notifier.ShowMessage(MessageIcon::Error, kProgramTitle, text.toStdString());
}

bool CDOSOutputs::ExecuteCommand(const QString &commandLineText)
{
    if (!commandLineText.isEmpty())
        m_commandLine = commandLineText;
    if (m_commandLine.isEmpty()) {
        showFailure(QStringLiteral("Command Line empty"));
        return false;
    }
    for (const CommandLineCandidate &candidate : ProgramCandidates(m_commandLine.toStdString())) {
        const QString program = findExecutable(QString::fromStdString(candidate.program));
        if (program.isEmpty())
            continue;
        QStringList arguments;
        for (const std::string &arg : SplitArguments(candidate.remainder))
            arguments << QString::fromStdString(arg);
        return ExecuteCommand(QString(), program, arguments);
    }
    showFailure(QStringLiteral("File or command not found"));
    return false;
}

bool CDOSOutputs::ExecuteCommand(
    const QString &commandLineText, const QString &program, const QStringList &arguments)
{
    if (!commandLineText.isEmpty())
        m_commandLine = commandLineText;
    if (m_commandLine.isEmpty()) {
        showFailure(QStringLiteral("Command Line empty"));
        return false;
    }
    if (m_process)
        return false; // one child at a time
    const QString resolved = findExecutable(program);
    if (resolved.isEmpty()) {
        showFailure(QStringLiteral("File or command not found"));
        return false;
    }

    auto *process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyRead, this, &CDOSOutputs::onReadyRead);
    connect(process, &QProcess::finished, this, &CDOSOutputs::onFinished);
    m_process = process;
    m_outputs.clear();
    m_exitCode = -1;
    m_stopped = false;
    m_startFailed = false;
    m_decoder = std::make_unique<QStringDecoder>(QStringDecoder::System);
    // A child outlives a program that is killed (it cannot stop it any more): the kernel
    // ends it then. SIGTERM, not SIGKILL, so that our tool wrappers can end their own tool
    // and remove its unfinished file.
    const pid_t parent = ::getpid();
    const int inherited = m_inheritedFd;
    process->setChildProcessModifier([parent, inherited] {
        if (!DieWithParent(parent, SIGTERM))
            ::_exit(kOrphanedExit);
        // Descriptors are opened close-on-exec; this one alone is let through.
        if (inherited >= 0 && ::fcntl(inherited, F_SETFD, 0) != 0)
            ::_exit(kOrphanedExit);
    });
    errno = 0;
    process->start(resolved, arguments);
    const int startErrno = errno;
    if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
        // Pipes and the fork are made inside start(); an exec failure is reported later
        // through errorOccurred.
        // Out of descriptors (or a pipe error by name): the pipe could not be made.
        const bool pipeFailure = startErrno == EMFILE || startErrno == ENFILE
            || process->errorString().contains(QLatin1String("pipe"), Qt::CaseInsensitive);
        releaseProcess();
        showFailure(pipeFailure
                ? QStringLiteral("CreatePipe failed. Error: ") + QString::number(startErrno)
                : QStringLiteral("File or command not found"));
        return false;
    }
    // Connected only now: failures inside start() are judged above, once; a program that
    // cannot be executed is reported later through this signal.
    connect(process, &QProcess::errorOccurred, this, &CDOSOutputs::onErrorOccurred);
    m_active = true;
    return true;
}

void CDOSOutputs::StopProcess()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_active = false;
    m_stopped = true;
    m_process->terminate();
    QPointer<QProcess> process = m_process;
    QTimer::singleShot(kKillAfterMs, m_process, [process] {
        if (process && process->state() != QProcess::NotRunning)
            process->kill();
    });
}

void CDOSOutputs::deliver(const QByteArray &bytes)
{
    QPointer<CDOSOutputs> self(this);
    for (qsizetype offset = 0; offset < bytes.size(); offset += kChunkBytes) {
        // A handler may stop the run (or end this object) between two chunks.
        if (m_stopped || !m_process)
            return;
        const QString text = m_decoder->decode(bytes.mid(offset, kChunkBytes));
        m_outputs += text;
        Q_EMIT ReceiveOutputs(text);
        if (!self)
            return;
    }
}

void CDOSOutputs::onReadyRead()
{
    if (!m_process)
        return;
    const QByteArray bytes = m_process->readAll();
    if (!m_stopped)
        deliver(bytes);
}

void CDOSOutputs::onFinished()
{
    if (!m_process)
        return;
    QPointer<CDOSOutputs> self(this);
    const QByteArray rest = m_process->readAll();
    if (!m_stopped)
        deliver(rest);
    if (!self || !m_process)
        return;
    const bool normal = m_process->exitStatus() == QProcess::NormalExit;
    m_exitCode = normal && !m_stopped ? m_process->exitCode() : -1;
    releaseProcess();
    endRun();
}

void CDOSOutputs::onErrorOccurred(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || !m_process)
        return;
    // The program was found but could not be executed. The run has begun for the owner
    // (ExecuteCommand said so), so it must end like any other, or its owner would wait
    // for ever.
    m_startFailed = true;
    m_exitCode = -1;
    releaseProcess();
    QPointer<CDOSOutputs> self(this);
    showFailure(QStringLiteral("File or command not found"));
    if (self)
        endRun();
}

void CDOSOutputs::endRun()
{
    QPointer<CDOSOutputs> self(this);
    Q_EMIT ReceiveOutputs(QString());
    if (!self)
        return;
    Q_EMIT CommandOver();
}

void CDOSOutputs::releaseProcess()
{
    if (!m_process)
        return;
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
}

} // namespace rc
