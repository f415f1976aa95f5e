#pragma once

#include "convert/ConverterProgress.h"
#include "convert/ToolFailure.h"
#include "download/PartFileRun.h"
#include "download/StreamRemux.h"
#include "process/CDOSOutputs.h"
#include "support/RequestHeaders.h"
#include "support/RunResult.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QTemporaryFile;

namespace rc {

class Notifier;

// Saves an adaptive stream (an HLS playlist or DASH manifest address) as one MP4 by
// running the converter tool ("avformat.dll" in the program folder) as a remux through a
// CDOSOutputs (StreamRemuxArguments). Amounts are bytes of the file written so far.
//
// BeginDownload starts the tool and returns; output then raises DownloadProgress(bytes).
// Progress in time: SecondsDone() of DurationSeconds() (0 for a live stream, which names
// none), and EstimatedSize() from the two. A run ends with exactly one of:
//   DownloadComplete(bytes) - the tool ended with exit code 0 and the file is in place
//   DownloadCancelled(bytes) - from inside CancelDownload; nothing follows it
//   DownloadError(text)     - the tool could not be started, ended otherwise, or the
//                             file could not be put in place
// Result() tells how the run ended, valid from the moment one of these is raised; a
// failure's kind comes from the tool's words (HTTP status, host not found, ...).
// The tool writes "<target>.part", which replaces the target only on a clean end; a failed
// or cancelled run removes it and leaves the target as it was. A target that does not
// exist is created empty at the start, reserving its name. With REELCATCH_EXTRA_CA_CERTS
// the tool verifies https against the system's certificates and those.
class CStreamDelegate final : public QObject
{
    Q_OBJECT
public:
    explicit CStreamDelegate(QObject *parent = nullptr);
    ~CStreamDelegate() override;

    static QString ToolPath();
    static QString PartPath(const QString &target) { return PartFileRun::PartPath(target); }

    // Returns false (after DownloadError) when the run could not be started.
    bool BeginDownload(const QString &url, const QString &target, const RequestHeaders &headers);
    // Stops the running tool and raises DownloadCancelled; nothing when no run is going.
    void CancelDownload();

    bool Running() const { return m_run.Open(); }
    const RunResult &Result() const { return m_result; }
    std::int32_t DurationSeconds() const { return m_parser.DurationSeconds(); }
    std::int32_t SecondsDone() const { return m_secondsDone; }
    // The whole file's size as the part written so far promises it; 0 while unknown.
    std::int64_t EstimatedSize() const;
    std::int64_t BytesWritten() const { return m_bytes; }
    CDOSOutputs &objDos() { return m_run.objDos(); }
    void SetNotifier(Notifier *notifier) { m_run.objDos().SetNotifier(notifier); }

Q_SIGNALS:
    void DownloadProgress(qint64 bytes);
    void DownloadComplete(qint64 bytes);
    void DownloadCancelled(qint64 bytes);
    void DownloadError(const QString &text);

private:
    void onReceiveOutputs(const QString &chunk);
    void onCommandOver();
    std::int64_t partSize() const;
    void fail(const RunResult &result);

    // Declared before m_run, so it outlives the tool that reads it.
    std::unique_ptr<QTemporaryFile> m_trust; // the CA bundle of the running tool
    PartFileRun m_run;
    ConverterProgressParser m_parser;
    ConverterDiagnostics m_diagnostics;
    StreamToolMessages m_messages;
    ToolCauses m_causes;
    RunResult m_result;
    QString m_target;
    std::int32_t m_secondsDone = 0;
    std::int64_t m_bytes = 0;
};

} // namespace rc
