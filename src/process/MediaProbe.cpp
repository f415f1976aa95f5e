#include "process/MediaProbe.h"

#include <QProcess>
#include <QTimer>

namespace rc {
namespace {

constexpr int kProbeTimeoutMs = 60000;
// ffprobe's answer for one file is a few lines; more is not an answer.
constexpr qint64 kMaxProbeOutput = 64 * 1024;

QString &ProbeProgram()
{
    static QString program = QStringLiteral("ffprobe");
    return program;
}

} // namespace

void MediaProbe::SetProgramForTesting(const QString &program)
{
    ProbeProgram() = program.isEmpty() ? QStringLiteral("ffprobe") : program;
}

MediaProbe::MediaProbe(QObject *parent)
    : QObject(parent)
    , m_timeout(new QTimer(this))
{
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this, [this] { finish({}); });
}

MediaProbe::~MediaProbe()
{
    Stop();
}

void MediaProbe::Start(const QString &path)
{
    Stop();
    m_process = new QProcess(this);
    QProcess *process = m_process;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardError, process,
        [process] { process->readAllStandardError(); });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process->bytesAvailable() > kMaxProbeOutput)
            finish({});
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart || process != m_process)
            return;
        ProbedMedia missing;
        missing.toolMissing = true;
        finish(missing);
    });
    connect(process, &QProcess::finished, this,
        [this, process](int exitCode, QProcess::ExitStatus status) {
            if (process != m_process)
                return;
            const QByteArray out = process->readAllStandardOutput();
            finish(ReadProbeOutput(std::string_view(out.constData(), std::size_t(out.size())),
                status == QProcess::NormalExit ? exitCode : -1));
        });
    QStringList args;
    for (const std::string &arg : ProbeArguments(path.toStdString()))
        args << QString::fromStdString(arg);
    m_timeout->start(kProbeTimeoutMs);
    process->start(ProbeProgram(), args);
}

void MediaProbe::Stop()
{
    m_timeout->stop();
    if (!m_process)
        return;
    QProcess *process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        // Ended by its id; the object goes once the process is reaped.
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->kill();
        process->setParent(nullptr);
    } else {
        process->deleteLater();
    }
}

void MediaProbe::finish(const ProbedMedia &media)
{
    if (!m_process)
        return;
    Stop();
    Q_EMIT Probed(media);
}

} // namespace rc
