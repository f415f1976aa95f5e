#include "download/CRtmpDelegate.h"

#include "download/RtmpProgress.h"
#include "support/ProgramFolder.h"

#include <QFileInfo>

#include <sys/statvfs.h>

namespace rc {
namespace {
// The RTMP tool writes the stream in pieces of this size at most.
constexpr unsigned long long kToolWriteBytes = 64 * 1024;
// The exit code of our tool wrapper when the tool it runs is not installed.
constexpr int kToolNotInstalled = 127;

// The tool says only that a write failed; a file system without room for another of its
// writes is the reason.
bool NoRoomBeside(const QString &path)
{
    struct statvfs info
    {
    };
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::statvfs(folder.constData(), &info) == 0
        && static_cast<unsigned long long>(info.f_bavail) * info.f_frsize < kToolWriteBytes;
}

QString toolStartFailure()
{
    return QStringLiteral("The RTMP tool could not be started: ") + CRtmpDelegate::ToolPath();
}

RunFailure toolStartKind()
{
    return QFileInfo(CRtmpDelegate::ToolPath()).isFile() ? RunFailure::ToolFailed
                                                         : RunFailure::ToolMissing;
}
} // namespace

CRtmpDelegate::CRtmpDelegate(QObject *parent)
    : QObject(parent)
    , m_run(this)
{
    connect(&m_run.objDos(), &CDOSOutputs::ReceiveOutputs, this, &CRtmpDelegate::onReceiveOutputs);
    connect(&m_run.objDos(), &CDOSOutputs::CommandOver, this, &CRtmpDelegate::onCommandOver);
}

CRtmpDelegate::~CRtmpDelegate() = default;

QString CRtmpDelegate::ToolPath()
{
    return ProgramFolder() + QStringLiteral("rtmp.dll");
}

QString CRtmpDelegate::PartPath(const QString &sFileName)
{
    return PartFileRun::PartPath(sFileName);
}

QString CRtmpDelegate::CommandLineText(
    const QString &sURL, const QString &sFileName, const QString &sRtmpPlayPath)
{
    return ToolPath() + QStringLiteral(" -r ") + sURL + QStringLiteral(" -y ") + sRtmpPlayPath
        + QStringLiteral(" -o ") + sFileName;
}

QStringList CRtmpDelegate::Arguments(
    const QString &sURL, const QString &sToolFile, const QString &sRtmpPlayPath)
{
    return { QStringLiteral("-r"), sURL, QStringLiteral("-y"), sRtmpPlayPath, QStringLiteral("-o"),
        sToolFile };
}

bool CRtmpDelegate::BeginDownload(
    const QString &sURL, const QString &sFileName, const QString &sRtmpPlayPath)
{
    if (m_run.objDos().Running()) {
        fail(RunResult::Failed(RunFailure::Other, "An RTMP download is already running"));
        return false;
    }
    m_lastAmount = 0;
    m_completionAmount = 0;
    m_sawCompletion = false;
    m_parser.Reset();
    m_causes = ToolCauses();
    m_result = RunResult::Completed();

    const RunResult reserved = m_run.Prepare(sFileName);
    if (reserved.IsFailed()) {
        fail(reserved);
        return false;
    }
    if (!m_run.Start(CommandLineText(sURL, sFileName, sRtmpPlayPath), ToolPath(),
            Arguments(sURL, PartPath(sFileName), sRtmpPlayPath))) {
        // The runner has shown why; the owner must not wait for a run that never began.
        fail(RunResult::Failed(toolStartKind(), toolStartFailure().toStdString()));
        return false;
    }
    return true;
}

void CRtmpDelegate::CancelDownload()
{
    if (!m_run.Cancel())
        return;
    m_result = RunResult::Cancelled();
    Q_EMIT DownloadCancelled(LastKBytes());
}

void CRtmpDelegate::fail(const RunResult &result)
{
    m_result = result;
    Q_EMIT DownloadError(RunResult(m_result));
}

void CRtmpDelegate::onReceiveOutputs(const QString &chunk)
{
    const std::string piece = chunk.toStdString();
    const RtmpChunk parsed = m_parser.Feed(piece);
    m_causes.Feed(piece);
    if (!m_run.Open())
        return; // cancelled: the owner has heard the end already
    m_lastAmount = parsed.kiloTenThousandths;
    if (parsed.completed) {
        // Only the tool's end tells whether the download really succeeded.
        m_sawCompletion = true;
        m_completionAmount = m_lastAmount;
    }
    Q_EMIT DownloadProgress(LastKBytes());
}

QString CRtmpDelegate::failureText(int exitCode) const
{
    QString text = m_sawCompletion
        ? QStringLiteral("The RTMP tool ended with exit code %1").arg(exitCode)
        : QStringLiteral("The RTMP download ended before it was complete (exit code %1)")
              .arg(exitCode);
    const std::string why = m_parser.LastError();
    if (!why.empty())
        text += QStringLiteral(": ") + QString::fromStdString(why);
    return text;
}

RunFailure CRtmpDelegate::failureKind(int exitCode) const
{
    if (exitCode == kToolNotInstalled && !m_sawCompletion)
        return RunFailure::ToolMissing;
    // Asked before the part goes: it is what fills the disk.
    if (m_run.objDos().Outputs().contains(QLatin1String("Failed writing")))
        return NoRoomBeside(PartPath(m_run.Target())) ? RunFailure::DiskFull : RunFailure::Other;
    if (const ToolCause cause = m_causes.First(); cause.Known())
        return cause.kind;
    // The tool names no cause when the server just stops sending.
    return m_sawCompletion ? RunFailure::Other : RunFailure::ConnectionLost;
}

void CRtmpDelegate::onCommandOver()
{
    switch (m_run.Finish()) {
    case PartFileRun::Over::Nothing:
        return;
    case PartFileRun::Over::StartFailed:
        fail(RunResult::Failed(RunFailure::ToolFailed, toolStartFailure().toStdString()));
        return;
    case PartFileRun::Over::Exited:
        break;
    }
    const int exitCode = m_run.objDos().ExitCode();
    if (!m_sawCompletion || exitCode != 0) {
        const RunFailure kind = failureKind(exitCode);
        m_run.Discard();
        fail(RunResult::Failed(kind, failureText(exitCode).toStdString()));
        return;
    }
    const RunResult placed = m_run.PutInPlace();
    if (placed.IsFailed()) {
        fail(placed);
        return;
    }
    m_result = RunResult::Completed();
    Q_EMIT DownloadComplete(static_cast<double>(m_completionAmount) / 10000.0);
}

} // namespace rc
