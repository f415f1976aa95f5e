#include "convert/AVC.h"

#include "convert/ConverterCommand.h"
#include "process/CDOSOutputs.h"
#include "process/MediaProbe.h"
#include "support/FolderFiles.h"
#include "support/ProgramFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace rc {

namespace {

// Every live converter object, so the program can stop all runs when it ends.
QSet<AVC *> &LiveConverters()
{
    static QSet<AVC *> set;
    return set;
}

} // namespace

QString ShortPathOf(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
}

void StopAllConversions()
{
    const auto converters = LiveConverters();
    for (AVC *avc : converters)
        if (LiveConverters().contains(avc) && avc->Running())
            avc->CancelConvert();
}

AVC::AVC(QObject *parent)
    : QObject(parent)
    , mDosOutputs(new CDOSOutputs(this))
{
    connect(mDosOutputs, &CDOSOutputs::ReceiveOutputs, this, &AVC::onReceiveOutputs);
    connect(mDosOutputs, &CDOSOutputs::CommandOver, this, &AVC::onCommandOver);
    LiveConverters().insert(this);
}

AVC::~AVC()
{
    LiveConverters().remove(this);
}

void AVC::checkOutput()
{
    m_probedInput.reset();
    if (!m_probe) {
        m_probe = new MediaProbe(this);
        connect(m_probe, &MediaProbe::Probed, this, &AVC::onProbed);
    }
    m_probe->Start(m_sourceFile);
}

void AVC::onProbed(const ProbedMedia &media)
{
    if (!m_probedInput) {
        m_probedInput = std::make_unique<ProbedMedia>(media);
        if (!media.toolMissing) {
            m_probe->Start(m_destFile);
            return;
        }
    }
    const ProbedMedia input = *m_probedInput;
    m_probedInput.reset();
    if (media.toolMissing) {
        const QString message
            = QStringLiteral("ffprobe could not be started to check ") + m_destFile;
        m_result = RunResult::Failed(RunFailure::ToolMissing, message.toStdString());
        Q_EMIT ErrorEvent(RunResult(m_result));
        return;
    }
    // A profile of sound only (a forced format and no video codec) makes no picture.
    const bool keepsVideo = !(m_settings[ConverterSetting::VideoCodec].empty()
        && !m_settings[ConverterSetting::ForceFormat].empty());
    const std::string why = CheckConvertedOutput(media, input, keepsVideo);
    if (why.empty()) {
        m_result = RunResult::Completed();
        Q_EMIT Complete();
        return;
    }
    // Kept for a look under the .part name, never under the real one; a reserved name goes
    // back to empty, as after any failed run.
    const QString part = m_destFile + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::rename(m_destFile, part))
        QFile::resize(m_destFile, 0);
    else if (m_destWasEmpty) {
        QFile reserved(m_destFile);
        if (reserved.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            reserved.close();
    }
    const QString message = QStringLiteral("output invalid: ") + QString::fromStdString(why);
    m_result = RunResult::Failed(RunFailure::OutputInvalid, message.toStdString());
    Q_EMIT ErrorEvent(RunResult(m_result));
}

void AVC::SetSetting(ConverterSetting setting, const QString &value)
{
    m_settings[setting] = value.toStdString();
}

bool AVC::Running() const
{
    return mDosOutputs->Running() || (m_probe && m_probe->Running());
}

void AVC::setFailed(RunFailure kind, const QString &message)
{
    // A source that is gone explains a failure the converter's words leave open.
    if (kind == RunFailure::Other && !m_sourceFile.isEmpty() && !QFileInfo::exists(m_sourceFile))
        kind = RunFailure::InputMissing;
    m_result = RunResult::Failed(kind, message.toStdString());
}

void AVC::postError(RunFailure kind, const QString &message)
{
    // Reported from the event loop, like every other end of a run, so a host that closes
    // itself on the error never does so inside its own ConvertMedia call.
    QTimer::singleShot(0, this, [this, kind, message] {
        setFailed(kind, message);
        Q_EMIT ErrorEvent(RunResult(m_result));
    });
}

void AVC::ConvertMedia(bool OverWrite)
{
    QString folder = ProgramFolder();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');

    m_result = RunResult::Completed();
    if (m_sourceFile.isEmpty()) {
        postError(RunFailure::InputMissing, QStringLiteral("No source filename defined"));
        return;
    }
    if (m_destFile.isEmpty()) {
        postError(RunFailure::NameRefused, QStringLiteral("No destination filename defined"));
        return;
    }

    const std::string optionText = ConverterOptionText(m_settings, OverWrite);

    m_destWasEmpty = QFileInfo(m_destFile).size() == 0;
    // Made new, never through a link someone put under the name.
    ReserveName(QFile::encodeName(m_destFile).toStdString());

    const QString toolName = QString::fromLatin1(kConverterToolName);
    const QString tool = ShortPathOf(folder + toolName);
    const QString source = ShortPathOf(m_sourceFile);
    const QString dest = ShortPathOf(m_destFile);
    m_commandLine = QString::fromStdString(ConverterCommandLine(
        tool.toStdString(), source.toStdString(), optionText, dest.toStdString()));
    m_arguments.clear();
    for (const std::string &a :
        ConverterArguments(m_settings, OverWrite, source.toStdString(), dest.toStdString()))
        m_arguments << QString::fromStdString(a);

    if (!QFileInfo(folder + toolName).isFile()) {
        postError(RunFailure::ToolMissing, QStringLiteral("Unable to locate ") + toolName);
        return;
    }

    if (!mDosOutputs->ExecuteCommand(m_commandLine, tool, m_arguments)) {
        // The runner has told the user why; the run is over all the same, and the host must
        // hear of it so that it does not wait for a run that never began.
        postError(RunFailure::ToolFailed, QStringLiteral("Unable to start ") + toolName);
    }
}

void AVC::CancelConvert()
{
    m_run.Cancel();
    if (m_probe && m_probe->Running()) {
        // Stopped while its output was being checked: the run ends as a stopped one.
        m_probe->Stop();
        m_probedInput.reset();
        if (m_destWasEmpty)
            QFile::resize(m_destFile, 0);
        m_result = RunResult::Cancelled();
        QTimer::singleShot(0, this, [this] { Q_EMIT Complete(); });
        return;
    }
    mDosOutputs->StopProcess();
}

void AVC::report(const std::vector<ConverterEvent> &events)
{
    const QPointer<AVC> self(this);
    for (const ConverterEvent &e : events) {
        switch (e.kind) {
        case ConverterEvent::Kind::Converting:
            Q_EMIT Converting(e.duration, e.progress);
            break;
        case ConverterEvent::Kind::Cancelled:
            Q_EMIT Cancelled();
            break;
        case ConverterEvent::Kind::Complete:
            if (m_run.CancelRequested() || mDosOutputs->Stopped()) {
                m_result = RunResult::Cancelled();
                Q_EMIT Complete();
                break;
            }
            // Ended well by its own word: Complete (or ErrorEvent) once the output is read.
            checkOutput();
            break;
        case ConverterEvent::Kind::Error:
            setFailed(e.failure, QString::fromStdString(e.message));
            Q_EMIT ErrorEvent(RunResult(m_result));
            break;
        }
        if (!self)
            return; // a handler ended this object
    }
}

void AVC::onReceiveOutputs(const QString &piece)
{
    report(m_run.Feed(piece.toStdString()));
}

void AVC::onCommandOver()
{
    const int exitCode = mDosOutputs->ExitCode();
    const bool stopped = mDosOutputs->Stopped();
    if ((m_run.CancelRequested() || stopped || exitCode != 0) && m_destWasEmpty)
        QFile::resize(m_destFile, 0);
    if (mDosOutputs->StartFailed() && !m_run.CancelRequested() && !stopped) {
        // The tool is there but could not be executed: the same end as a tool that could
        // not be started at all.
        const QString message
            = QStringLiteral("Unable to start ") + QString::fromLatin1(kConverterToolName);
        setFailed(RunFailure::ToolFailed, message);
        Q_EMIT ErrorEvent(RunResult(m_result));
        return;
    }
    report(m_run.End(exitCode, stopped));
}

} // namespace rc
