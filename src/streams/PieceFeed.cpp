#include "streams/PieceFeed.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rc::streams {
namespace {
constexpr qint64 kChunk = 256 * 1024;
constexpr int kDrainCheckMs = 20;
} // namespace

PieceFeed::PieceFeed(const QString &pipePath, QObject *parent)
    : QObject(parent)
    , m_path(pipePath)
{
}

PieceFeed::~PieceFeed()
{
    closePipe();
    QFile::remove(m_path);
}

QString PieceFeed::Open()
{
    const QByteArray path = QFile::encodeName(m_path);
    QFile::remove(m_path);
    if (::mkfifo(path.constData(), 0600) != 0)
        return QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + m_path;
    // Read and write: the open never waits for the muxer, and the muxer's own open never
    // waits for us. The pipe ends for the muxer only when this descriptor closes.
    m_fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + m_path;
    m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &PieceFeed::writeMore);
    return {};
}

void PieceFeed::Add(const QString &pieceFile)
{
    m_files.push_back(pieceFile);
    ++m_queued;
    writeMore();
}

void PieceFeed::Finish()
{
    m_finishing = true;
    writeMore();
}

void PieceFeed::writeMore()
{
    while (m_fd >= 0) {
        if (m_pendingAt >= m_pending.size()) {
            m_pending.clear();
            m_pendingAt = 0;
            if (!m_current.isOpen()) {
                if (m_files.empty()) {
                    m_writable->setEnabled(false);
                    if (m_finishing)
                        closeWhenRead();
                    return;
                }
                m_current.setFileName(m_files.front());
                m_files.pop_front();
                if (!m_current.open(QIODevice::ReadOnly)) {
                    const QString why
                        = m_current.errorString() + QStringLiteral(": ") + m_current.fileName();
                    closePipe();
                    Q_EMIT Failed(why);
                    return;
                }
            }
            m_pending = m_current.read(kChunk);
            if (m_pending.isEmpty()) {
                m_current.close();
                continue;
            }
        }
        const ssize_t written = ::write(m_fd, m_pending.constData() + m_pendingAt,
            static_cast<std::size_t>(m_pending.size() - m_pendingAt));
        if (written > 0) {
            m_pendingAt += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            closePipe();
            Q_EMIT Failed(why + QStringLiteral(": ") + m_path);
            return;
        }
        // Full (the muxer has not read yet): wait until it has.
        m_writable->setEnabled(true);
        return;
    }
}

void PieceFeed::closeWhenRead()
{
    // Closing ends the pipe for the muxer, but what it has not read yet would go with it,
    // and a muxer that has not opened the pipe yet would wait for a writer for ever: the
    // pipe closes only once the muxer has read everything in it.
    int unread = 0;
    if (::ioctl(m_fd, FIONREAD, &unread) != 0 || unread == 0) {
        closePipe();
        return;
    }
    QTimer::singleShot(kDrainCheckMs, this, &PieceFeed::writeMore);
}

void PieceFeed::closePipe()
{
    if (m_fd < 0)
        return;
    // This may run inside the notifier's own signal.
    m_writable->setEnabled(false);
    m_writable->deleteLater();
    m_writable = nullptr;
    ::close(m_fd);
    m_fd = -1;
    m_current.close();
}

} // namespace rc::streams
