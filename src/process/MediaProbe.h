#pragma once

#include "support/OutputCheck.h"

#include <QObject>
#include <QString>

class QProcess;
class QTimer;

namespace rc {

// Reads a local media file with ffprobe (from PATH, as the converter tool finds ffmpeg)
// without waiting for it: Start returns at once and Probed comes later from the event
// loop, exactly once per Start unless Stop() or the object's end comes first (which end
// the ffprobe it started). A probe silent for a minute is ended and reads as unreadable.
// A container that tells no length is read again for its packets' times.
class MediaProbe final : public QObject
{
    Q_OBJECT
public:
    explicit MediaProbe(QObject *parent = nullptr);
    ~MediaProbe() override;

    void Start(const QString &path);
    void Stop();
    bool Running() const { return m_process != nullptr; }

Q_SIGNALS:
    void Probed(const rc::ProbedMedia &media);

private:
    void start(const QStringList &args);
    void onFinished(int exitCode);
    void readPackets();
    void finish(const ProbedMedia &media);

    QProcess *m_process = nullptr;
    QTimer *m_timeout = nullptr;
    QString m_path;
    // After a first answer without a length: the packets are read for it.
    bool m_packets = false;
    ProbedMedia m_media;
    QByteArray m_partialLine;
    double m_lastEnd = -1;
};

} // namespace rc
