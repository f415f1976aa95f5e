#pragma once

#include "process/CDOSOutputs.h"
#include "download/RtmpProgress.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace rc {

class Notifier;

// Saves an RTMP stream by running the RTMP tool ("rtmp.dll" in the program folder) through
// a CDOSOutputs and turning each output chunk into exactly one event. Amounts are
// kilobytes as the tool counts them (1 kB = 1024 bytes), with up to four decimals.
//
// BeginDownload starts the tool and returns; events follow from the event loop. The run
// ends in DownloadComplete (the tool said so) followed by a DownloadProgress(0) for the
// final empty chunk, in DownloadCancelled (from inside CancelDownload), or in
// DownloadError when the tool could not be started, ended without saying the download
// was complete, or ended with a non-zero exit code.
class CRtmpDelegate final : public QObject
{
    Q_OBJECT
public:
    explicit CRtmpDelegate(QObject *parent = nullptr);

    // The command line as shown: ProgramFolder + "rtmp.dll -r URL -y PLAYPATH -o FILE".
    static QString CommandLineText(
        const QString &sURL, const QString &sFileName, const QString &sRtmpPlayPath);
    // The same pieces as the tool's argument vector.
    static QStringList Arguments(
        const QString &sURL, const QString &sFileName, const QString &sRtmpPlayPath);
    static QString ToolPath();

    // Returns false (after DownloadError) when the tool could not be started.
    bool BeginDownload(const QString &sURL, const QString &sFileName, const QString &sRtmpPlayPath);
    void CancelDownload();
    // The size of a stream cannot be asked in advance.
    std::int64_t GetURLFileSize() const { return -1; }

    double LastKBytes() const { return static_cast<double>(m_lastAmount) / 10000.0; }
    bool Running() const { return m_objDos.Running(); }
    CDOSOutputs &objDos() { return m_objDos; }
    void SetNotifier(Notifier *notifier) { m_objDos.SetNotifier(notifier); }

Q_SIGNALS:
    void DownloadProgress(double CurKBytes);
    void DownloadComplete(double MaxKBytes);
    void DownloadCancelled(double CurKBytes);
    void DownloadError(const QString &strError);

private:
    void onReceiveOutputs(const QString &chunk);
    void onCommandOver();

    CDOSOutputs m_objDos;
    RtmpOutputParser m_parser;
    std::int64_t m_lastAmount = 0; // kilobytes in ten-thousandths
    bool m_completed = false; // the latest chunk held the completion text
    bool m_sawCompletion = false; // some chunk of this run held it
    bool m_cancelled = false;
};

} // namespace rc
