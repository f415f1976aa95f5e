/*
 * Drives one conversion through an owned AVC. It resolves a format name to a profile, works out
 * and reserves a free output name, starts AVC, and relays AVC's progress and end as Progress,
 * Status and RunEnded. In conversion mode, m_isBusy blocks a second run and is cleared on
 * Complete, on ErrorEvent, or when no profile matches. In name-only mode (IsGetOutPutFile) the
 * same steps stop once the output name is set, without touching the busy flag or starting the
 * converter.
 */
#include "convert/AVCCTL.h"

#include "convert/AVC.h"
#include "support/FileNaming.h"
#include "support/FolderFiles.h"

#include <QFile>
#include <QFileInfo>

namespace rc {

AVCCTL::AVCCTL(QObject *parent)
    : QObject(parent)
    , AVC1(new AVC(this))
{
    connect(AVC1, &AVC::Converting, this, &AVCCTL::onConverting);
    connect(AVC1, &AVC::Complete, this, &AVCCTL::onComplete);
    connect(AVC1, &AVC::Cancelled, this, &AVCCTL::onCancelled);
    connect(AVC1, &AVC::ErrorEvent, this, &AVCCTL::onErrorEvent);
    m_custom.mono = false; // "Stereo" is selected at start
}

AVCCTL::~AVCCTL() = default;

QStringList AVCCTL::FormatEntries(bool IsAudio)
{
    QStringList out;
    for (const std::string &entry : IsAudio ? AudioFormatList() : FormatList())
        out << QString::fromStdString(entry);
    return out;
}

void AVCCTL::SetOutputDirectory(const QString &folder)
{
    m_outputDirectory = folder;
}

void AVCCTL::SetFormatText(const QString &text)
{
    m_formatText = text;
    Q_EMIT BoxesChanged();
}

bool AVCCTL::CustomControlsEnabled() const
{
    // The match is exact, so any other text, including an empty box, disables the custom controls.
    return m_formatText == QLatin1String(kCustomFormatName.data(), kCustomFormatName.size());
}

void AVCCTL::workOutOutputName(const std::string &extension, const QString &inputName)
{
    const std::string base = NameBeforeFirstDot(inputName.toStdString());
    TargetFileName = QString::fromStdString(
        GetFreeFileName(m_outputDirectory.toStdString(), base, extension, true));
    // No separator is added here, so the folder text must already end in one.
    TargetFile = m_outputDirectory + TargetFileName;
    // The empty file reserves the name until the converter writes it; made new, never
    // through a link someone put under the name.
    if (!TargetFileName.isEmpty())
        ReserveName(QFile::encodeName(TargetFile).toStdString());
}

void AVCCTL::ConvertFLV(const QString &FormatType, const QString &SourceFileName,
    const QString &OutputDirectory, bool IsGetOutPutFile)
{
    // Name-only calls skip the busy guard, so they may run while a conversion is going on.
    if (!IsGetOutPutFile) {
        if (m_isBusy)
            return;
        m_isBusy = true;
    }
    m_inputFile = SourceFileName;
    m_outputDirectory = OutputDirectory;
    Q_EMIT BoxesChanged();
    if (!IsGetOutPutFile)
        Q_EMIT Progress(0, 1);

    const std::string name = FormatType.toStdString();
    ConversionProfile profile;
    // The custom name builds a profile from m_custom; any other name is looked up, and the profile
    // found is copied.
    if (name == kCustomFormatName) {
        profile = CustomFormatProfile(m_custom);
    } else if (const ConversionProfile *named = FindConversionProfile(name)) {
        profile = *named;
    } else {
        // No profile: nothing is converted and no Status follows; no run is going on.
        if (!IsGetOutPutFile)
            m_isBusy = false;
        return;
    }
    // This runs even in name-only mode, so the converter's settings follow the last profile asked
    // for.
    AVC1->ApplyProfile(profile);

    // Only '/' is searched, so "C:/in/clip.flv" gives "clip.flv", and a path without '/' is taken
    // whole.
    const qsizetype slash = m_inputFile.lastIndexOf(QLatin1Char('/'));
    const QString inputName = slash < 0 ? m_inputFile : m_inputFile.mid(slash + 1);

    if (IsGetOutPutFile) {
        workOutOutputName(profile.extension, inputName);
        return;
    }
    // A name preset by the host, or left by an earlier name-only call, is reused here;
    // ConvertFLVStop clears it so the next run works out a fresh one.
    if (TargetFileName.isEmpty())
        workOutOutputName(profile.extension, inputName);
    AVC1->SetSourceFile(m_inputFile);
    AVC1->SetDestFile(m_outputDirectory + TargetFileName);
    AVC1->ConvertMedia(true);
}

void AVCCTL::ConvertFLVStop()
{
    // The flag is set before cancelling, so the Complete that ends the run is reported as
    // Cancelled.
    m_stopRequested = true;
    AVC1->CancelConvert();
    TargetFile.clear();
    TargetFileName.clear();
}

void AVCCTL::CancelFromPanel()
{
    m_stopRequested = true;
    // Unlike ConvertFLVStop, this keeps TargetFile and TargetFileName.
    AVC1->CancelConvert();
}

void AVCCTL::onConverting(qint32 lDuration, qint32 lProgress)
{
    Q_EMIT Progress(lDuration, lProgress);
}

void AVCCTL::onComplete()
{
    m_isBusy = false;
    m_result = m_stopRequested ? RunResult::Cancelled() : RunResult::Completed();
    // A Status handler may destroy this object; the guard keeps RunEnded from being raised on a
    // deleted one.
    const QPointer<AVCCTL> self(this);
    Q_EMIT Status(m_stopRequested ? QStringLiteral("Cancelled") : QStringLiteral("Done"),
        RunResult(m_result));
    if (self)
        Q_EMIT RunEnded();
}

void AVCCTL::onCancelled()
{
    // Output that still arrives after a stop. The run's end reports "Cancelled" once, when
    // the converter has really ended; hosts close on that Status.
}

void AVCCTL::onErrorEvent(const RunResult &result)
{
    m_isBusy = false;
    m_result = result;
    const QPointer<AVCCTL> self(this);
    // The error's detail becomes the Status text, and the result carries its kind.
    Q_EMIT Status(QString::fromStdString(result.detail), result);
    if (self)
        Q_EMIT RunEnded();
}

} // namespace rc
