#pragma once

#include "convert/ConversionProfiles.h"
#include "support/RunResult.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace rc {

class AVC;

// The reusable conversion control: picks a profile, names the output file, runs one
// conversion through its converter object and reports Progress and Status to its host.
// One instance serves one conversion.
//
// ConvertFLV (conversion mode) raises Progress(0, 1) at once and returns; the rest of the
// conversion's events come from the event loop, ending with exactly one Status: its text
// ("Done", "Cancelled" once the stopped converter has ended, or the converter's error
// text) and the same end as a typed value, which Result() keeps from then on.
// The optional panel (AVCCTLPanel) is a view of this object's box values.
class AVCCTL final : public QObject
{
    Q_OBJECT
public:
    explicit AVCCTL(QObject *parent = nullptr);
    ~AVCCTL() override;

    // Full path (output folder + TargetFileName) and name of the output file; hosts read
    // and may preset both.
    QString TargetFile;
    QString TargetFileName;

    bool IsBusy() const { return m_isBusy; }
    bool StopRequested() const { return m_stopRequested; }
    const RunResult &Result() const { return m_result; }

    // The entries InitialParam puts into a host's list: the audio list or the format list.
    static QStringList FormatEntries(bool IsAudio);
    // Fills a host's list box (anything with clear() and addItem(QString)).
    template <typename ListBox> void InitialParam(ListBox &AllConvertType, bool IsAudio)
    {
        AllConvertType.clear();
        for (const QString &entry : FormatEntries(IsAudio))
            AllConvertType.addItem(entry);
    }

    void ConvertFLV(const QString &FormatType, const QString &SourceFileName,
        const QString &OutputDirectory, bool IsGetOutPutFile = false);
    void ConvertFLVStop();
    // The panel's Cancel button: stops the run but keeps the output names.
    void CancelFromPanel();

    // The panel's boxes: input file (txtInputFile), output folder (txtOutPutDir), the
    // format box's text (cboFormat) and the custom profile's values.
    QString InputFile() const { return m_inputFile; }
    QString OutputDirectory() const { return m_outputDirectory; }
    void SetOutputDirectory(const QString &folder);
    QString FormatText() const { return m_formatText; }
    void SetFormatText(const QString &text);
    const CustomFormatValues &CustomValues() const { return m_custom; }
    void SetCustomValues(const CustomFormatValues &values) { m_custom = values; }
    // The custom-setting controls are enabled exactly while "Custom Format" is chosen.
    bool CustomControlsEnabled() const;

    // The converter object of this control (for hosts that show its command line).
    AVC *Converter() const { return AVC1; }

Q_SIGNALS:
    void Progress(qint32 GrossTime, qint32 CurrentTime);
    void Status(const QString &StatusText, const rc::RunResult &result);
    // For the panel: the boxes changed, or a run ended (buttons go back to idle).
    void BoxesChanged();
    void RunEnded();

private:
    void onConverting(qint32 lDuration, qint32 lProgress);
    void onComplete();
    void onCancelled();
    void onErrorEvent(const RunResult &result);
    void workOutOutputName(const std::string &extension, const QString &inputName);

    AVC *AVC1;
    bool m_isBusy = false;
    bool m_stopRequested = false;
    RunResult m_result;
    QString m_inputFile;
    QString m_outputDirectory;
    QString m_formatText;
    CustomFormatValues m_custom;
};

} // namespace rc
