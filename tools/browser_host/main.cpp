// reelcatch-browser-host: the native messaging host the browser extension talks to. The
// browser starts it and writes the extension's messages to its standard input; it forwards
// each media item to the program's browser inlet ("Reelcatch_txtContentTypeReceiver" in the
// user's runtime folder, or in $REELCATCH_INLET_DIR) as one text frame of the capture
// protocol. It never writes to standard output (the browser would read that as a reply),
// notes problems on standard error without any value of a message, and ends when its
// standard input closes.
//
// While the program is not running, items are dropped: an item is delivered when the program
// listens at the moment it arrives. The host keeps trying to connect once a second, so a
// program that restarts is found again.
#include "InletMessage.h"
#include "NativeMessageReader.h"

#include "detect/CaptureFrame.h"
#include "support/RuntimeFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rc::browser {
namespace {

constexpr int RetryMs = 1000;
// Frames waiting for a connection that is being made: a few, and never more than 2 MiB.
constexpr int MaxQueuedFrames = 32;
constexpr qint64 MaxQueuedBytes = 2 * 1024 * 1024;
// Unsent bytes a slow program may leave with us before new items are dropped.
constexpr qint64 MaxBacklogBytes = 4 * 1024 * 1024;
// How long the host waits, after the browser closed its side, for the last bytes to leave.
constexpr int FlushOnExitMs = 2000;

void Note(const char *text)
{
    std::fprintf(stderr, "reelcatch-browser-host: %s\n", text);
}

QString InletPath()
{
    QString folder = qEnvironmentVariable("REELCATCH_INLET_DIR");
    if (folder.isEmpty())
        folder = UserRuntimeFolder();
    return QDir(folder).filePath(QString::fromLatin1(detect::ContentTypeEndpointName));
}

// The connection to the program's inlet: a plain local stream socket, so the host needs
// nothing of Qt but its event loop.
class BrowserHost final : public QObject
{
public:
    explicit BrowserHost(QCoreApplication &app)
        : m_app(app)
        , m_path(QFile::encodeName(InletPath()))
        , m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        connect(&m_input, &QSocketNotifier::activated, this, &BrowserHost::readInput);
        m_retry.setSingleShot(true);
        m_retry.setInterval(RetryMs);
        connect(&m_retry, &QTimer::timeout, this, &BrowserHost::connectToInlet);
        m_exitGuard.setSingleShot(true);
        connect(&m_exitGuard, &QTimer::timeout, &m_app, [this] { m_app.exit(0); });
        connectToInlet();
    }
    ~BrowserHost() override { closeSocket(); }

private:
    void readInput()
    {
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n > 0) {
                m_reader.Feed(chunk, std::size_t(n));
                NativeMessageReader::Item item;
                while (m_reader.Next(item))
                    handle(item);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // End of input (or a broken one): the browser is done with this host.
            m_input.setEnabled(false);
            m_inputClosed = true;
            m_exitGuard.start(FlushOnExitMs);
            maybeFinish();
            return;
        }
    }

    void handle(const NativeMessageReader::Item &item)
    {
        if (item.oversized) {
            Note("skipped a message longer than 1 MiB");
            return;
        }
        const InletMessage message
            = InletMessageFromJson(QByteArray(item.body.data(), qsizetype(item.body.size())));
        if (message.text.isEmpty()) {
            std::fprintf(stderr, "reelcatch-browser-host: skipped a message: %s\n",
                qPrintable(message.refusal));
            return;
        }
        const std::string frame = detect::EncodeFrame(detect::FrameType::Text,
            std::string_view(message.text.constData(), std::size_t(message.text.size())));
        send(QByteArray(frame.data(), qsizetype(frame.size())));
    }

    void send(const QByteArray &frame)
    {
        if (m_fd >= 0) {
            if (m_out.size() + frame.size() > MaxBacklogBytes) {
                Note("the program is not reading; an item was dropped");
                return;
            }
            m_out += frame;
            flush();
            return;
        }
        if (m_queued.size() >= MaxQueuedFrames || m_queuedBytes + frame.size() > MaxQueuedBytes)
            return;
        m_queued.push_back(frame);
        m_queuedBytes += frame.size();
        // The program may have come back since the last try: look now rather than later.
        connectToInlet();
    }

    void connectToInlet()
    {
        m_retry.stop();
        if (m_fd >= 0)
            return;
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (m_path.size() >= qsizetype(sizeof address.sun_path)) {
            Note("the inlet's path is too long");
            connectFailed();
            return;
        }
        std::memcpy(address.sun_path, m_path.constData(), std::size_t(m_path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            connectFailed();
            return;
        }
        // A local stream socket connects at once or not at all (a full backlog says EAGAIN:
        // the program is busy, so the next try comes a second later).
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            connectFailed();
            return;
        }
        // The folder can be chosen through the environment: make sure the listener is this
        // user's own program before handing it cookies.
        ucred peer {};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
            || peer.uid != ::geteuid()) {
            if (!m_refusedNoted)
                Note("the inlet belongs to another user; nothing is sent there");
            m_refusedNoted = true;
            ::close(fd);
            dropQueued();
            scheduleRetry();
            return;
        }
        m_fd = fd;
        // The program never writes to us: readable means it went away.
        m_readable = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_readable.get(), &QSocketNotifier::activated, this, &BrowserHost::peerReadable);
        m_writable = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
        m_writable->setEnabled(false);
        connect(m_writable.get(), &QSocketNotifier::activated, this, &BrowserHost::flush);
        m_dropNoted = false;
        for (const QByteArray &frame : std::as_const(m_queued))
            m_out += frame;
        dropQueued();
        flush();
    }

    // A connection that could not be made: the program is not there, so what waited for it
    // is dropped.
    void connectFailed()
    {
        if (!m_queued.isEmpty() && !m_dropNoted) {
            Note("the program is not running; items are dropped until it is");
            m_dropNoted = true;
        }
        dropQueued();
        scheduleRetry();
    }

    void flush()
    {
        while (m_fd >= 0 && !m_out.isEmpty()) {
            const ssize_t n
                = ::send(m_fd, m_out.constData(), std::size_t(m_out.size()), MSG_NOSIGNAL);
            if (n > 0) {
                m_out.remove(0, qsizetype(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                m_writable->setEnabled(true);
                return;
            }
            disconnected();
            return;
        }
        if (m_writable)
            m_writable->setEnabled(false);
        maybeFinish();
    }

    void peerReadable()
    {
        char sink[4096];
        const ssize_t n = ::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            disconnected();
    }

    void disconnected()
    {
        closeSocket();
        scheduleRetry();
        maybeFinish();
    }

    void closeSocket()
    {
        m_readable.reset();
        m_writable.reset();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_out.clear();
    }

    void scheduleRetry()
    {
        if (m_inputClosed) {
            maybeFinish();
            return;
        }
        if (!m_retry.isActive())
            m_retry.start();
    }

    void dropQueued()
    {
        m_queued.clear();
        m_queuedBytes = 0;
    }

    void maybeFinish()
    {
        if (m_inputClosed && (m_fd < 0 || m_out.isEmpty()))
            m_app.exit(0);
    }

    QCoreApplication &m_app;
    const QByteArray m_path;
    QSocketNotifier m_input;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    QByteArray m_out; // accepted for the program, not yet taken by the socket
    QTimer m_retry;
    QTimer m_exitGuard;
    NativeMessageReader m_reader;
    QList<QByteArray> m_queued;
    qint64 m_queuedBytes = 0;
    bool m_inputClosed = false;
    bool m_refusedNoted = false;
    bool m_dropNoted = false; // once per time the program is away
};

} // namespace
} // namespace rc::browser

int main(int argc, char *argv[])
{
    // The program may end while an item is being written: the write fails, the host goes on.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    rc::browser::BrowserHost host(app);
    return app.exec();
}
