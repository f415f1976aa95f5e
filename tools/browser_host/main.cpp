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
#include "detect/DetectionEngine.h"
#include "detect/FramedEndpoint.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rc::browser {
namespace {

constexpr int RetryMs = 1000;
// Frames waiting for a connection that is being made: a few, and never more than 2 MiB.
constexpr int MaxQueuedFrames = 32;
constexpr qint64 MaxQueuedBytes = 2 * 1024 * 1024;
// Unsent bytes a slow program may leave in the socket before new items are dropped.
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
    return QDir(folder).filePath(QString::fromLatin1(DetectionEngine::ContentTypeEndpointName));
}

class BrowserHost final : public QObject
{
public:
    explicit BrowserHost(QCoreApplication &app)
        : m_app(app)
        , m_path(InletPath())
        , m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        connect(&m_input, &QSocketNotifier::activated, this, &BrowserHost::readInput);
        m_retry.setSingleShot(true);
        m_retry.setInterval(RetryMs);
        connect(&m_retry, &QTimer::timeout, this, &BrowserHost::connectToInlet);
        m_exitGuard.setSingleShot(true);
        connect(&m_exitGuard, &QTimer::timeout, &m_app, [this] { m_app.exit(0); });
        connect(&m_socket, &QLocalSocket::connected, this, &BrowserHost::onConnected);
        connect(&m_socket, &QLocalSocket::disconnected, this, &BrowserHost::onDisconnected);
        connect(&m_socket, &QLocalSocket::errorOccurred, this, &BrowserHost::onError);
        connect(&m_socket, &QLocalSocket::bytesWritten, this, &BrowserHost::maybeFinish);
        connectToInlet();
    }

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
        if (m_socket.state() == QLocalSocket::ConnectedState && m_peerChecked) {
            if (m_socket.bytesToWrite() + frame.size() > MaxBacklogBytes) {
                Note("the program is not reading; an item was dropped");
                return;
            }
            m_socket.write(frame);
            return;
        }
        if (m_queued.size() >= MaxQueuedFrames || m_queuedBytes + frame.size() > MaxQueuedBytes)
            return;
        m_queued.push_back(frame);
        m_queuedBytes += frame.size();
        // The program may have come back since the last try: look now rather than later.
        if (m_socket.state() == QLocalSocket::UnconnectedState)
            connectToInlet();
    }

    void connectToInlet()
    {
        m_retry.stop();
        if (m_socket.state() != QLocalSocket::UnconnectedState)
            return;
        m_peerChecked = false;
        m_socket.connectToServer(m_path);
    }

    void onConnected()
    {
        // The folder can be chosen through the environment: make sure the listener is this
        // user's own program before handing it cookies.
        ucred peer {};
        socklen_t length = sizeof peer;
        const int fd = int(m_socket.socketDescriptor());
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
            || peer.uid != ::geteuid()) {
            if (!m_refusedNoted)
                Note("the inlet belongs to another user; nothing is sent there");
            m_refusedNoted = true;
            dropQueued();
            m_socket.abort();
            return;
        }
        m_peerChecked = true;
        m_dropNoted = false;
        for (const QByteArray &frame : m_queued)
            m_socket.write(frame);
        dropQueued();
        maybeFinish();
    }

    void onError(QLocalSocket::LocalSocketError)
    {
        // A connection that could not be made: the program is not there, so what waited for
        // it is dropped. A connection that broke ends in onDisconnected.
        if (m_socket.state() != QLocalSocket::ConnectedState) {
            if (!m_queued.isEmpty() && !m_dropNoted) {
                Note("the program is not running; items are dropped until it is");
                m_dropNoted = true;
            }
            dropQueued();
            m_socket.abort();
            scheduleRetry();
        }
    }

    void onDisconnected()
    {
        m_peerChecked = false;
        scheduleRetry();
        maybeFinish();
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
        if (!m_inputClosed)
            return;
        const bool flushed
            = m_socket.state() != QLocalSocket::ConnectedState || m_socket.bytesToWrite() == 0;
        if (flushed)
            m_app.exit(0);
    }

    QCoreApplication &m_app;
    const QString m_path;
    QSocketNotifier m_input;
    QLocalSocket m_socket;
    QTimer m_retry;
    QTimer m_exitGuard;
    NativeMessageReader m_reader;
    QList<QByteArray> m_queued;
    qint64 m_queuedBytes = 0;
    bool m_peerChecked = false;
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
