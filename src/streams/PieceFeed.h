#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>

class QSocketNotifier;

namespace rc::streams {

// Hands one track's piece files, in order, to the muxer through a named pipe while the
// rest of the pieces are still being fetched: the muxer joins what has arrived instead of
// reading everything again once the last piece is in. Writes never block the event loop:
// what the pipe cannot take now waits for the muxer to read. The pipe ends (the muxer
// reads its end) after Finish(), once the muxer has read every file queued.
//
// It may live on a thread of its own (moveToThread after Open): Add and Finish may then be
// called from any thread and do their work on the feed's, so that reading pieces never
// holds the caller. A piece file that is not a plain file is refused, never waited on.
class PieceFeed final : public QObject
{
    Q_OBJECT
public:
    explicit PieceFeed(const QString &pipePath, QObject *parent = nullptr);
    ~PieceFeed() override;

    // Makes the pipe (a stale file of that name is replaced) and opens it; the reason why
    // not, or an empty text.
    QString Open();
    // Queues a piece file, after those queued before.
    void Add(const QString &pieceFile);
    // No more pieces: the pipe ends once the queue is written.
    void Finish();

Q_SIGNALS:
    // A queued piece could not be read.
    void Failed(const QString &why);

private:
    void writeMore();
    void closeWhenRead();
    void closePipe();
    void closeCurrent();
    // Opens the next piece file; the reason why not, or empty.
    QString openCurrent(const QString &file);

    QString m_path;
    int m_fd = -1;
    QSocketNotifier *m_writable = nullptr;
    std::deque<QString> m_files;
    int m_current = -1; // the piece file being written into the pipe
    QByteArray m_pending;
    qsizetype m_pendingAt = 0;
    bool m_finishing = false;
};

} // namespace rc::streams
