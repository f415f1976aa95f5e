#include "download/CRtmpDelegate.h"

#include "download/RtmpProgress.h"
#include "support/ProgramFolder.h"

#include <QFile>
#include <QPointer>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rc {

CRtmpDelegate::CRtmpDelegate(QObject *parent)
    : QObject(parent)
    , m_objDos(std::make_unique<CDOSOutputs>())
{
    connect(m_objDos.get(), &CDOSOutputs::ReceiveOutputs, this, &CRtmpDelegate::onReceiveOutputs);
    connect(m_objDos.get(), &CDOSOutputs::CommandOver, this, &CRtmpDelegate::onCommandOver);
}

CRtmpDelegate::~CRtmpDelegate()
{
    const bool unfinished = m_objDos->Running();
    m_objDos->disconnect(this);
    // Ends a tool that still runs, and waits for it, so that its file can go with it.
    m_objDos.reset();
    if (unfinished)
        removePart();
}

QString CRtmpDelegate::ToolPath()
{
    return ProgramFolder() + QStringLiteral("rtmp.dll");
}

QString CRtmpDelegate::PartPath(const QString &sFileName)
{
    return sFileName + QStringLiteral(".part");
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
    if (m_objDos->Running()) {
        Q_EMIT DownloadError(QStringLiteral("An RTMP download is already running"));
        return false;
    }
    m_target = sFileName;
    m_lastAmount = 0;
    m_completionAmount = 0;
    m_sawCompletion = false;
    m_cancelled = false;
    m_runOpen = false;
    m_parser.Reset();

    // The name is reserved at once, as for an HTTP download; the tool itself only ever
    // writes the .part file, so an existing target survives a failed or stopped run.
    if (!QFile::exists(sFileName)) {
        QFile target(sFileName);
        if (!target.open(QIODevice::WriteOnly)) {
            Q_EMIT DownloadError(target.errorString() + QStringLiteral(": ") + sFileName);
            return false;
        }
    }
    if (!m_objDos->ExecuteCommand(CommandLineText(sURL, sFileName, sRtmpPlayPath), ToolPath(),
            Arguments(sURL, PartPath(sFileName), sRtmpPlayPath))) {
        // The runner has shown why; the owner must not wait for a run that never began.
        Q_EMIT DownloadError(QStringLiteral("The RTMP tool could not be started: ") + ToolPath());
        return false;
    }
    m_runOpen = true;
    return true;
}

void CRtmpDelegate::CancelDownload()
{
    if (!m_runOpen)
        return;
    m_runOpen = false;
    m_cancelled = true;
    m_objDos->StopProcess();
    // The tool may still hold the file open; it goes for good once the tool has ended.
    removePart();
    Q_EMIT DownloadCancelled(LastKBytes());
}

void CRtmpDelegate::onReceiveOutputs(const QString &chunk)
{
    const RtmpChunk parsed = m_parser.Feed(chunk.toStdString());
    if (!m_runOpen)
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
    if (m_cancelled) {
        removePart();
        return;
    }
    if (!m_runOpen)
        return;
    m_runOpen = false;
    if (m_objDos->StartFailed()) {
        removePart();
        Q_EMIT DownloadError(QStringLiteral("The RTMP tool could not be started: ") + ToolPath());
        return;
    }
    const int exitCode = m_objDos->ExitCode();
    if (!m_sawCompletion || exitCode != 0) {
        removePart();
        Q_EMIT DownloadError(failureText(exitCode));
        return;
    }
    // rename() replaces the target in one step, so the target is never half-written.
    const QByteArray from = QFile::encodeName(PartPath(m_target));
    const QByteArray to = QFile::encodeName(m_target);
    if (std::rename(from.constData(), to.constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        removePart();
        Q_EMIT DownloadError(why + QStringLiteral(": ") + m_target);
        return;
    }
    Q_EMIT DownloadComplete(static_cast<double>(m_completionAmount) / 10000.0);
}

void CRtmpDelegate::removePart()
{
    if (!m_target.isEmpty())
        QFile::remove(PartPath(m_target));
}

} // namespace rc
