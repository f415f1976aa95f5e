#include "streams/PieceFeed.h"

#include <QFile>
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
constexpr int kPipeBytes = 1024 * 1024;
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
    // Room for a few chunks at once: the feed and the muxer take turns far less often than
    // with the pipe's default 64 KiB. Where the system allows less, the pipe stays as it is.
    (void)::fcntl(m_fd, F_SETPIPE_SZ, kPipeBytes);
    return {};
}

void PieceFeed::Add(const QString &pieceFile)
{
    QMetaObject::invokeMethod(
        this,
        [this, pieceFile] {
            m_files.push_back(pieceFile);
            writeMore();
        },
        Qt::QueuedConnection);
}

void PieceFeed::Finish()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_finishing = true;
            writeMore();
        },
        Qt::QueuedConnection);
}

QString PieceFeed::openCurrent(const QString &file)
{
    // Without waiting: a pipe or a device put in a piece's place would otherwise hold the
    // feed for as long as nobody writes to it.
    m_current = ::open(
        QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (m_current < 0)
        return QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + file;
    struct stat st
    {
    };
    if (::fstat(m_current, &st) != 0 || !S_ISREG(st.st_mode)) {
        closeCurrent();
        return QStringLiteral("not a plain file: ") + file;
    }
    return {};
}

void PieceFeed::closeCurrent()
{
    if (m_current >= 0)
        ::close(m_current);
    m_current = -1;
}

void PieceFeed::writeMore()
{
    if (m_fd >= 0 && !m_writable) {
        // Made here, on the feed's own thread.
        m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        m_writable->setEnabled(false);
        connect(m_writable, &QSocketNotifier::activated, this, &PieceFeed::writeMore);
    }
    while (m_fd >= 0) {
        if (m_pendingAt >= m_pending.size()) {
            m_pending.clear();
            m_pendingAt = 0;
            if (m_current < 0) {
                if (m_files.empty()) {
                    m_writable->setEnabled(false);
                    if (m_finishing)
                        closeWhenRead();
                    return;
                }
                const QString file = m_files.front();
                m_files.pop_front();
                if (const QString why = openCurrent(file); !why.isEmpty()) {
                    closePipe();
                    Q_EMIT Failed(why);
                    return;
                }
            }
            m_pending.resize(kChunk);
            ssize_t got = -1;
            do
                got = ::read(m_current, m_pending.data(), static_cast<std::size_t>(kChunk));
            while (got < 0 && errno == EINTR);
            if (got < 0) {
                const QString why = QString::fromLocal8Bit(std::strerror(errno));
                closePipe();
                Q_EMIT Failed(why);
                return;
            }
            m_pending.resize(got);
            if (m_pending.isEmpty()) {
                closeCurrent();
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
    if (m_writable) {
        m_writable->setEnabled(false);
        m_writable->deleteLater();
        m_writable = nullptr;
    }
    ::close(m_fd);
    m_fd = -1;
    closeCurrent();
}

} // namespace rc::streams
