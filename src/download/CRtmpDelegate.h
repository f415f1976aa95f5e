#pragma once

#include "convert/ToolFailure.h"
#include "download/PartFileRun.h"
#include "download/RtmpProgress.h"
#include "process/CDOSOutputs.h"
#include "support/RunResult.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace rc {

class Notifier;

// Saves an RTMP stream by running the RTMP tool ("rtmp.dll" in the program folder) through
// a CDOSOutputs. Amounts are kilobytes as the tool counts them (1 kB = 1024 bytes), with
// up to four decimals.
//
// BeginDownload starts the tool and returns; every output chunk then raises one
// DownloadProgress (the final empty chunk gives 0). A run ends with exactly one of:
//   DownloadComplete  - after the tool has ended with exit code 0 having written the
//                       completion text; carries the amount of the chunk that held it
//   DownloadCancelled - from inside CancelDownload; nothing follows it
//   DownloadError     - the tool could not be started or executed, ended without the
//                       completion text or with a non-zero exit code, or the file could
//                       not be put in place
// DownloadError carries the failure as a typed value, and Result() keeps how the run ended,
// valid from the moment one of these is raised: a failure's kind comes from the tool's words
// (stream not found, connection refused, ...), a tool that is not there, or a full disk where the
// tool only says it could not write. The tool writes "<target>.part", which replaces the target
// only on completion; a failed or cancelled run removes it and leaves the target as it was. A
// target that does not exist is created empty at the start, reserving its name.
class CRtmpDelegate final : public QObject
{
    Q_OBJECT
public:
    explicit CRtmpDelegate(QObject *parent = nullptr);
    ~CRtmpDelegate() override;

    // The command line as shown: ProgramFolder + "rtmp.dll -r URL -y PLAYPATH -o FILE".
    static QString CommandLineText(
        const QString &sURL, const QString &sFileName, const QString &sRtmpPlayPath);
    // The tool's argument vector: the same pieces, with the file the tool writes.
    static QStringList Arguments(
        const QString &sURL, const QString &sToolFile, const QString &sRtmpPlayPath);
    static QString ToolPath();
    // Where the tool writes while the run is going.
    static QString PartPath(const QString &sFileName);

    // Returns false (after DownloadError) when the tool could not be started.
    bool BeginDownload(const QString &sURL, const QString &sFileName, const QString &sRtmpPlayPath);
    // Stops the running tool and raises DownloadCancelled; nothing when no run is going.
    void CancelDownload();
    // The size of a stream cannot be asked in advance.
    std::int64_t GetURLFileSize() const { return -1; }

    const RunResult &Result() const { return m_result; }
    double LastKBytes() const { return static_cast<double>(m_lastAmount) / 10000.0; }
    bool Running() const { return m_run.objDos().Running(); }
    CDOSOutputs &objDos() { return m_run.objDos(); }
    void SetNotifier(Notifier *notifier) { m_run.objDos().SetNotifier(notifier); }

Q_SIGNALS:
    void DownloadProgress(double CurKBytes);
    void DownloadComplete(double MaxKBytes);
    void DownloadCancelled(double CurKBytes);
    void DownloadError(const rc::RunResult &result);

private:
    void onReceiveOutputs(const QString &chunk);
    void onCommandOver();
    QString failureText(int exitCode) const;
    RunFailure failureKind(int exitCode) const;
    void fail(const RunResult &result);

    PartFileRun m_run;
    RtmpOutputParser m_parser;
    ToolCauses m_causes;
    RunResult m_result;
    std::int64_t m_lastAmount = 0; // kilobytes in ten-thousandths
    std::int64_t m_completionAmount = 0; // of the chunk that held the completion text
    bool m_sawCompletion = false; // some chunk of this run held the completion text
};

} // namespace rc
