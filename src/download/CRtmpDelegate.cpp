#include "download/CRtmpDelegate.h"

#include "download/RtmpProgress.h"
#include "support/ProgramFolder.h"

namespace rc {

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
        Q_EMIT DownloadError(QStringLiteral("An RTMP download is already running"));
        return false;
    }
    m_lastAmount = 0;
    m_completionAmount = 0;
    m_sawCompletion = false;
    m_parser.Reset();

    const QString reserveFailure = m_run.Prepare(sFileName);
    if (!reserveFailure.isEmpty()) {
        Q_EMIT DownloadError(reserveFailure);
        return false;
    }
    if (!m_run.Start(CommandLineText(sURL, sFileName, sRtmpPlayPath), ToolPath(),
            Arguments(sURL, PartPath(sFileName), sRtmpPlayPath))) {
        // The runner has shown why; the owner must not wait for a run that never began.
        Q_EMIT DownloadError(QStringLiteral("The RTMP tool could not be started: ") + ToolPath());
        return false;
    }
    return true;
}

void CRtmpDelegate::CancelDownload()
{
    if (m_run.Cancel())
        Q_EMIT DownloadCancelled(LastKBytes());
}

void CRtmpDelegate::onReceiveOutputs(const QString &chunk)
{
    const RtmpChunk parsed = m_parser.Feed(chunk.toStdString());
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

void CRtmpDelegate::onCommandOver()
{
    switch (m_run.Finish()) {
    case PartFileRun::Over::Nothing:
        return;
    case PartFileRun::Over::StartFailed:
        Q_EMIT DownloadError(QStringLiteral("The RTMP tool could not be started: ") + ToolPath());
        return;
    case PartFileRun::Over::Exited:
        break;
    }
    const int exitCode = m_run.objDos().ExitCode();
    if (!m_sawCompletion || exitCode != 0) {
        m_run.Discard();
        Q_EMIT DownloadError(failureText(exitCode));
        return;
    }
    const QString placeFailure = m_run.PutInPlace();
    if (!placeFailure.isEmpty()) {
        Q_EMIT DownloadError(placeFailure);
        return;
    }
    Q_EMIT DownloadComplete(static_cast<double>(m_completionAmount) / 10000.0);
}

} // namespace rc
