/*
 * Downloads a stream by running the converter tool through a PartFileRun, which reserves the
 * target, has the tool write "<target>.part" and puts that file in place at the end. Each output
 * chunk feeds the progress parser and three diagnostic readers, and progress is reported as the
 * part file's size. When the tool ends, a non-zero exit code becomes a typed failure built from
 * those readers; otherwise the part is moved into place. A temporary certificate bundle is held
 * while the tool runs.
 */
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

// The exit code of our tool wrapper when the tool it runs is not installed.
constexpr int kToolNotInstalled = 127;

RunResult toolStartFailure()
{
    const QString tool = CStreamDelegate::ToolPath();
    return RunResult::Failed(
        QFileInfo(tool).isFile() ? RunFailure::ToolFailed : RunFailure::ToolMissing,
        (QStringLiteral("The converter tool could not be started: ") + tool).toStdString());
}

// The system's certificates and the extra ones in one PEM file: the tool takes a single
// file, and that file replaces its default trust rather than adding to it.
std::unique_ptr<QTemporaryFile> trustBundle()
{
    const ExtraCaCertificates extra = ReadExtraCaCertificates();
    // Without extra certificates no file is made, and the tool keeps its default trust.
    if (extra.certificates.isEmpty())
        return nullptr;
    auto file = std::make_unique<QTemporaryFile>(
        QDir::tempPath() + QStringLiteral("/reelcatch-ca-XXXXXX.pem"));
    // If the file cannot be opened, the tool likewise runs with its default trust.
    if (!file->open())
        return nullptr;
    for (const QSslCertificate &certificate :
        QSslConfiguration::systemCaCertificates() + extra.certificates)
        file->write(certificate.toPem());
    // Closed so the contents are written out, but the object is kept: a QTemporaryFile removes its
    // file when destroyed, so the caller holds it until the tool is done.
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
    // A linear extrapolation: 5,000,000 bytes after 10 of 120 seconds gives 60,000,000. The result
    // is 0 whenever any of the three values is unknown.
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
        fail(RunResult::Failed(RunFailure::Other, "A stream download is already running"));
        return false;
    }
    // The target, readers and counters are reset before Prepare, so nothing from an earlier run
    // leaks into this one's progress or failure text.
    m_target = target;
    m_parser = ConverterProgressParser();
    m_diagnostics = ConverterDiagnostics();
    m_messages = StreamToolMessages();
    m_causes = ToolCauses();
    m_result = RunResult::Completed();
    m_secondsDone = 0;
    m_bytes = 0;

    const RunResult reserved = m_run.Prepare(target);
    if (reserved.IsFailed()) {
        fail(reserved);
        return false;
    }
    // Made after the target is reserved, so a failed reservation leaves no temporary file behind.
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
        // No tool runs, so the bundle is released here.
        m_trust.reset();
        fail(toolStartFailure());
        return false;
    }
    return true;
}

void CStreamDelegate::CancelDownload()
{
    if (!m_run.Cancel())
        return;
    m_result = RunResult::Cancelled();
    Q_EMIT DownloadCancelled(m_bytes);
}

void CStreamDelegate::fail(const RunResult &result)
{
    m_result = result;
    Q_EMIT DownloadError(QString::fromStdString(result.detail));
}

void CStreamDelegate::onReceiveOutputs(const QString &chunk)
{
    // The readers are fed before the Open check, so a cancelled run's diagnostics stay complete;
    // only the progress report is skipped.
    const std::string piece = chunk.toStdString();
    m_diagnostics.Feed(piece);
    m_messages.Feed(piece);
    m_causes.Feed(piece);
    const std::vector<std::int32_t> samples = m_parser.Feed(piece);
    if (!m_run.Open())
        return;
    // Only the latest time sample counts; without one, the previous value stays.
    if (!samples.empty())
        m_secondsDone = samples.back();
    m_bytes = partSize();
    Q_EMIT DownloadProgress(m_bytes);
}

void CStreamDelegate::onCommandOver()
{
    // Released first, on every outcome, since the tool has ended.
    m_trust.reset();
    switch (m_run.Finish()) {
    case PartFileRun::Over::Nothing:
        return;
    case PartFileRun::Over::StartFailed:
        fail(RunResult::Failed(RunFailure::ToolFailed, toolStartFailure().detail));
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
        // The named cause is added only when the last diagnostic line does not already contain it,
        // so it is not shown twice.
        if (!cause.empty() && last.find(cause) == std::string::npos)
            text += QStringLiteral(": ") + QString::fromStdString(cause);
        if (!last.empty())
            text += QStringLiteral(": ") + QString::fromStdString(last);
        const ToolCause named = m_causes.First();
        // kToolNotInstalled wins over any cause the output names. Otherwise the first recognised
        // cause decides, and anything else is Other.
        const RunFailure kind = exitCode == kToolNotInstalled ? RunFailure::ToolMissing
            : named.Known()                                   ? named.kind
                                                              : RunFailure::Other;
        fail(RunResult::Failed(kind, text.toStdString(), named.httpStatus));
        return;
    }
    // Measured before PutInPlace, because once the part has moved, partSize finds no file and
    // would give 0.
    m_bytes = partSize();
    const RunResult placed = m_run.PutInPlace();
    if (placed.IsFailed()) {
        fail(placed);
        return;
    }
    m_result = RunResult::Completed();
    Q_EMIT DownloadComplete(m_bytes);
}

} // namespace rc
