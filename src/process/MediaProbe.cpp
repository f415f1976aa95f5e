/*
 * Runs ffprobe on a file without blocking and reports once through Probed. Start runs a first
 * probe; onFinished reads it and, when the file is readable but tells no duration, starts a second
 * run that lists packets. readPackets consumes that output line by line and keeps the greatest end
 * time. finish stops the child and emits. Every handler compares its process with m_process, so a
 * stopped or replaced child delivers nothing.
 */
#include "process/MediaProbe.h"

#include <QProcess>
#include <QTimer>

#include <algorithm>

namespace rc {
namespace {

constexpr int kProbeTimeoutMs = 60000;
// ffprobe's answer for one file is a few lines; more is not an answer.
constexpr qint64 kMaxProbeOutput = 64 * 1024;

// The converter tool finds ffmpeg on PATH; its prober is found the same way.
constexpr const char *kProbeProgram = "ffprobe";

} // namespace

MediaProbe::MediaProbe(QObject *parent)
    : QObject(parent)
    , m_timeout(new QTimer(this))
{
    m_timeout->setSingleShot(true);
    // A timeout answers with a default ProbedMedia.
    connect(m_timeout, &QTimer::timeout, this, [this] { finish({}); });
}

MediaProbe::~MediaProbe()
{
    Stop();
}

void MediaProbe::Start(const QString &path)
{
    // A second Start drops the running probe; its Probed never comes.
    Stop();
    m_path = path;
    m_packets = false;
    m_media = {};
    QStringList args;
    for (const std::string &arg : ProbeArguments(path.toStdString()))
        args << QString::fromStdString(arg);
    start(args);
}

void MediaProbe::start(const QStringList &args)
{
    m_process = new QProcess(this);
    QProcess *process = m_process;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Standard error is read and discarded, so it does not pile up in the process buffer.
    connect(process, &QProcess::readyReadStandardError, process,
        [process] { process->readAllStandardError(); });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process != m_process)
            return;
        m_timeout->start(kProbeTimeoutMs); // silence is what times out, not a long answer
        if (m_packets)
            readPackets();
        else if (process->bytesAvailable() > kMaxProbeOutput)
            finish({});
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart || process != m_process)
            return;
        // ffprobe could not be started, for example when it is not on PATH.
        ProbedMedia missing;
        missing.toolMissing = true;
        finish(missing);
    });
    connect(process, &QProcess::finished, this,
        [this, process](int exitCode, QProcess::ExitStatus status) {
            // A crashed child is passed on as exit code -1.
            if (process == m_process)
                onFinished(status == QProcess::NormalExit ? exitCode : -1);
        });
    m_timeout->start(kProbeTimeoutMs);
    process->start(QString::fromLatin1(kProbeProgram), args);
}

void MediaProbe::onFinished(int exitCode)
{
    if (m_packets) {
        readPackets();
        if (!m_partialLine.isEmpty())
            m_lastEnd = std::max(m_lastEnd,
                PacketEndSeconds(std::string_view(
                    m_partialLine.constData(), std::size_t(m_partialLine.size()))));
        ProbedMedia media = m_media;
        // The packet duration is used only after a clean exit and at least one parsed end;
        // otherwise the first answer goes out without a length.
        if (exitCode == 0 && m_lastEnd >= 0)
            media.durationSeconds = m_lastEnd;
        finish(media);
        return;
    }
    const QByteArray out = m_process->readAllStandardOutput();
    const ProbedMedia media
        = ReadProbeOutput(std::string_view(out.constData(), std::size_t(out.size())), exitCode);
    if (!media.readable || media.durationSeconds >= 0) {
        finish(media);
        return;
    }
    // Read again, for the end of its last packet.
    m_media = media;
    m_packets = true;
    m_partialLine.clear();
    m_lastEnd = -1;
    // The first child is detached before the second starts, so its late signals cannot reach
    // onFinished again.
    QProcess *done = m_process;
    m_process = nullptr;
    done->disconnect(this);
    done->deleteLater();
    QStringList args;
    for (const std::string &arg : PacketProbeArguments(m_path.toStdString()))
        args << QString::fromStdString(arg);
    start(args);
}

void MediaProbe::readPackets()
{
    // Line by line as they come: a long file lists many packets, and only the last end
    // is kept.
    m_partialLine += m_process->readAllStandardOutput();
    qsizetype from = 0;
    for (qsizetype end = m_partialLine.indexOf('\n'); end >= 0;
         end = m_partialLine.indexOf('\n', from)) {
        // With ends 4.0, 9.5 and 9.2 on three lines, m_lastEnd becomes 9.5.
        m_lastEnd = std::max(m_lastEnd,
            PacketEndSeconds(
                std::string_view(m_partialLine.constData() + from, std::size_t(end - from))));
        from = end + 1;
    }
    m_partialLine.remove(0, from);
    // A line over 64 KiB with no newline yet is dropped, keeping memory bounded.
    if (m_partialLine.size() > kMaxProbeOutput)
        m_partialLine.clear();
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
        // With no parent, destroying this probe does not destroy the QProcess while its child
        // still runs.
        process->setParent(nullptr);
    } else {
        process->deleteLater();
    }
}

void MediaProbe::finish(const ProbedMedia &media)
{
    // No process means the run already ended, so Probed comes at most once per run.
    if (!m_process)
        return;
    // Stop comes before the signal, so a handler that calls Start begins from a clean state.
    Stop();
    Q_EMIT Probed(media);
}

} // namespace rc
