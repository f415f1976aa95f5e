#include "download/CStreamDelegate.h"

#include "convert/ConverterCommand.h"
#include "download/StreamRemux.h"
#include "support/ExtraCaCertificates.h"
#include "support/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QTemporaryFile>

namespace rc {
namespace {
QStringList toQStringList(const std::vector<std::string> &items)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(items.size()));
    for (const std::string &item : items)
        list << QString::fromStdString(item);
    return list;
}

// The system's certificates and the extra ones in one PEM file: the tool takes a single
// file, and that file replaces its default trust rather than adding to it.
std::unique_ptr<QTemporaryFile> trustBundle()
{
    const ExtraCaCertificates extra = ReadExtraCaCertificates();
    if (extra.certificates.isEmpty())
        return nullptr;
    auto file = std::make_unique<QTemporaryFile>(
        QDir::tempPath() + QStringLiteral("/reelcatch-ca-XXXXXX.pem"));
    if (!file->open())
        return nullptr;
    for (const QSslCertificate &certificate :
        QSslConfiguration::systemCaCertificates() + extra.certificates)
        file->write(certificate.toPem());
    file->close();
    return file;
}
} // namespace

CStreamDelegate::CStreamDelegate(QObject *parent)
    : QObject(parent)
    , m_run(this)
{
    connect(
        &m_run.objDos(), &CDOSOutputs::ReceiveOutputs, this, &CStreamDelegate::onReceiveOutputs);
    connect(&m_run.objDos(), &CDOSOutputs::CommandOver, this, &CStreamDelegate::onCommandOver);
}

CStreamDelegate::~CStreamDelegate() = default;

QString CStreamDelegate::ToolPath()
{
    return ProgramFolder() + QLatin1String(kConverterToolName);
}

std::int64_t CStreamDelegate::EstimatedSize() const
{
    const std::int32_t duration = DurationSeconds();
    if (duration <= 0 || m_secondsDone <= 0 || m_bytes <= 0)
        return 0;
    return m_bytes * duration / m_secondsDone;
}

std::int64_t CStreamDelegate::partSize() const
{
    const QFileInfo part(PartPath(m_target));
    return part.exists() ? part.size() : 0;
}

bool CStreamDelegate::BeginDownload(
    const QString &url, const QString &target, const RequestHeaders &headers)
{
    if (m_run.objDos().Running()) {
        Q_EMIT DownloadError(QStringLiteral("A stream download is already running"));
        return false;
    }
    m_target = target;
    m_parser = ConverterProgressParser();
    m_diagnostics = ConverterDiagnostics();
    m_messages = StreamToolMessages();
    m_secondsDone = 0;
    m_bytes = 0;

    const QString reserveFailure = m_run.Prepare(target);
    if (!reserveFailure.isEmpty()) {
        Q_EMIT DownloadError(reserveFailure);
        return false;
    }
    m_trust = trustBundle();
    StreamRemuxRequest request;
    request.url = url.toStdString();
    request.outputFile = PartPath(target).toStdString();
    request.headers = headers;
    if (m_trust)
        request.caFile = m_trust->fileName().toStdString();
    const std::vector<std::string> args = StreamRemuxArguments(request);
    const QString text
        = QString::fromStdString(StreamRemuxCommandText(ToolPath().toStdString(), args));
    if (!m_run.Start(text, ToolPath(), toQStringList(args))) {
        m_trust.reset();
        Q_EMIT DownloadError(
            QStringLiteral("The converter tool could not be started: ") + ToolPath());
        return false;
    }
    return true;
}

void CStreamDelegate::CancelDownload()
{
    if (m_run.Cancel())
        Q_EMIT DownloadCancelled(m_bytes);
}

void CStreamDelegate::onReceiveOutputs(const QString &chunk)
{
    const std::string piece = chunk.toStdString();
    m_diagnostics.Feed(piece);
    m_messages.Feed(piece);
    const std::vector<std::int32_t> samples = m_parser.Feed(piece);
    if (!m_run.Open())
        return;
    if (!samples.empty())
        m_secondsDone = samples.back();
    m_bytes = partSize();
    Q_EMIT DownloadProgress(m_bytes);
}

void CStreamDelegate::onCommandOver()
{
    m_trust.reset();
    switch (m_run.Finish()) {
    case PartFileRun::Over::Nothing:
        return;
    case PartFileRun::Over::StartFailed:
        Q_EMIT DownloadError(
            QStringLiteral("The converter tool could not be started: ") + ToolPath());
        return;
    case PartFileRun::Over::Exited:
        break;
    }
    const int exitCode = m_run.objDos().ExitCode();
    if (exitCode != 0) {
        m_run.Discard();
        QString text = QStringLiteral("The stream download failed (exit code %1)").arg(exitCode);
        const std::string cause = m_messages.Cause();
        const std::string last = m_diagnostics.LastLine();
        if (!cause.empty() && last.find(cause) == std::string::npos)
            text += QStringLiteral(": ") + QString::fromStdString(cause);
        if (!last.empty())
            text += QStringLiteral(": ") + QString::fromStdString(last);
        Q_EMIT DownloadError(text);
        return;
    }
    m_bytes = partSize();
    const QString placeFailure = m_run.PutInPlace();
    if (!placeFailure.isEmpty()) {
        Q_EMIT DownloadError(placeFailure);
        return;
    }
    Q_EMIT DownloadComplete(m_bytes);
}

} // namespace rc
