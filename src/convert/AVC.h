#pragma once

#include "convert/ConversionProfiles.h"
#include "convert/ConverterRun.h"
#include "support/RunResult.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace rc {

class CDOSOutputs;
class MediaProbe;
struct ProbedMedia;

// The path as the converter's command line gives it: the path itself when it exists,
// empty when it does not (the converter then fails on its own).
QString ShortPathOf(const QString &path);

// One converter run: turns its settings into the converter's command line, runs the
// converter tool (avformat.dll in the program folder) through CDOSOutputs and reports
// progress and the end as events. One object serves one run.
//
// ConvertMedia starts the run and returns; the events come later from the event loop:
// Converting (per progress sample) ... then exactly one of Complete (the run ended, also
// after CancelConvert) or ErrorEvent (it did not start, the tool could not be executed,
// or the converter failed), which carries the failure's kind and its words. Result() keeps
// how the run ended (Cancelled after CancelConvert) from the moment either is raised.
// A converter that ended well has its output read (ffprobe) before Complete: one that
// lacks the profile's streams or the input's length (within 1 s) ends with ErrorEvent
// ("output invalid"), the file moved to "<destination>.part".
// A failed or cancelled run leaves no half-written output: a destination that was empty
// when the run began is emptied again (the reserved name stays).
class AVC final : public QObject
{
    Q_OBJECT
public:
    explicit AVC(QObject *parent = nullptr);
    ~AVC() override;

    // The settings can only be written; values are passed to the converter verbatim.
    void SetSourceFile(const QString &path) { m_sourceFile = path; }
    void SetDestFile(const QString &path) { m_destFile = path; }
    void SetSetting(ConverterSetting setting, const QString &value);
    void SetVideoCodec(const QString &v) { SetSetting(ConverterSetting::VideoCodec, v); }
    void SetAudioChannels(const QString &v) { SetSetting(ConverterSetting::AudioChannels, v); }
    void SetSameQuality(bool on) { m_settings.SameQuality = on; }
    // Calls the setter of every value the profile names.
    void ApplyProfile(const ConversionProfile &profile) { profile.ApplyTo(m_settings); }

    // Builds the command line from the settings and starts the converter.
    void ConvertMedia(bool OverWrite);
    // Stops this object's running converter; the run then ends with Complete.
    void CancelConvert();

    // The command line of the last ConvertMedia, as text, and the arguments the child was
    // started with (after the program). Empty before a run was built.
    QString CommandLineText() const { return m_commandLine; }
    QStringList Arguments() const { return m_arguments; }
    bool Running() const;
    const RunResult &Result() const { return m_result; }

Q_SIGNALS:
    void Converting(qint32 lDuration, qint32 lProgress);
    void Complete();
    void Cancelled();
    void ErrorEvent(const rc::RunResult &result);

private:
    void onReceiveOutputs(const QString &piece);
    void onCommandOver();
    void report(const std::vector<ConverterEvent> &events);
    void postError(RunFailure kind, const QString &message);
    void setFailed(RunFailure kind, const QString &message);
    void checkOutput();
    void onProbed(const ProbedMedia &media);

    CDOSOutputs *mDosOutputs;
    ConverterSettings m_settings;
    QString m_sourceFile;
    QString m_destFile;
    QString m_commandLine;
    QStringList m_arguments;
    ConverterRun m_run;
    RunResult m_result;
    // The destination was absent or empty (a reserved name) when the run began, so a
    // failed or stopped run may put it back that way.
    bool m_destWasEmpty = false;
    // The output's check: the input is read first, then the output.
    MediaProbe *m_probe = nullptr;
    std::unique_ptr<ProbedMedia> m_probedInput;
};

// Stops every converter run this program has going (the main window's shutdown).
void StopAllConversions();

} // namespace rc
