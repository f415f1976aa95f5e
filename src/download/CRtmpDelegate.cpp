#include "download/CRtmpDelegate.h"

#include "download/RtmpProgress.h"
#include "support/ProgramFolder.h"

namespace rc {

CRtmpDelegate::CRtmpDelegate(QObject *parent)
    : QObject(parent)
{
    connect(&m_objDos, &CDOSOutputs::ReceiveOutputs, this, &CRtmpDelegate::onReceiveOutputs);
    connect(&m_objDos, &CDOSOutputs::CommandOver, this, &CRtmpDelegate::onCommandOver);
}

QString CRtmpDelegate::ToolPath()
{
    return ProgramFolder() + QStringLiteral("rtmp.dll");
}

QString CRtmpDelegate::CommandLineText(
    const QString &sURL, const QString &sFileName, const QString &sRtmpPlayPath)
{
    return ToolPath() + QStringLiteral(" -r ") + sURL + QStringLiteral(" -y ") + sRtmpPlayPath
        + QStringLiteral(" -o ") + sFileName;
}

QStringList CRtmpDelegate::Arguments(
    const QString &sURL, const QString &sFileName, const QString &sRtmpPlayPath)
{
    return { QStringLiteral("-r"), sURL, QStringLiteral("-y"), sRtmpPlayPath, QStringLiteral("-o"),
        sFileName };
}

bool CRtmpDelegate::BeginDownload(
    const QString &sURL, const QString &sFileName, const QString &sRtmpPlayPath)
{
    if (m_objDos.Running()) {
        Q_EMIT DownloadError(QStringLiteral("An RTMP download is already running"));
        return false;
    }
    m_lastAmount = 0;
    m_completed = false;
    m_sawCompletion = false;
    m_cancelled = false;
    m_parser.Reset();
    if (!m_objDos.ExecuteCommand(CommandLineText(sURL, sFileName, sRtmpPlayPath), ToolPath(),
            Arguments(sURL, sFileName, sRtmpPlayPath))) {
        // The runner has shown why; the owner must not wait for a run that never began.
        Q_EMIT DownloadError(QStringLiteral("The RTMP tool could not be started: ") + ToolPath());
        return false;
    }
    return true;
}

void CRtmpDelegate::CancelDownload()
{
    m_cancelled = true;
    m_objDos.StopProcess();
    Q_EMIT DownloadCancelled(LastKBytes());
}

void CRtmpDelegate::onReceiveOutputs(const QString &chunk)
{
    const RtmpChunk parsed = m_parser.Feed(chunk.toStdString());
    m_lastAmount = parsed.kiloTenThousandths;
    m_completed = parsed.completed;
    if (m_completed) {
        m_sawCompletion = true;
        Q_EMIT DownloadComplete(LastKBytes());
    } else {
        Q_EMIT DownloadProgress(LastKBytes());
    }
}

void CRtmpDelegate::onCommandOver()
{
    if (m_cancelled)
        return;
    const int exitCode = m_objDos.ExitCode();
    if (!m_sawCompletion)
        Q_EMIT DownloadError(
            QStringLiteral("The RTMP download ended before it was complete (exit code %1)")
                .arg(exitCode));
    else if (exitCode != 0)
        Q_EMIT DownloadError(QStringLiteral("The RTMP tool ended with exit code %1").arg(exitCode));
}

} // namespace rc
