#include "detect/FramedEndpoint.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <unistd.h>

namespace rc {
namespace {
// What Qt may hold for one peer before it is handed over: with the decoder's one partial
// frame, a peer costs at most about 1.3 MiB.
constexpr qint64 ReadBufferBytes = 256 * 1024;
} // namespace

FramedEndpoint::FramedEndpoint(QObject *parent)
    : QObject(parent)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &FramedEndpoint::onNewConnection);
}

FramedEndpoint::~FramedEndpoint()
{
    // The peers die with the server, after this object's members: they must not call back.
    for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it)
        it.key()->disconnect(this);
    m_peers.clear();
    Close();
}

bool FramedEndpoint::Listen(const QString &folder, const QString &name)
{
    m_path = QDir(folder).filePath(name);
    // With its access options, Qt moves a new socket over whatever lies at the path, so a
    // live endpoint must be found first: it is never taken over. A file nobody answers on
    // is left over from an ended run and goes.
    if (QFileInfo::exists(m_path)) {
        QLocalSocket probe;
        probe.connectToServer(m_path);
        const bool alive = probe.waitForConnected(500);
        probe.abort();
        if (alive) {
            m_error = QStringLiteral("another program listens at %1").arg(m_path);
            return false;
        }
        QLocalServer::removeServer(m_path);
    }
    if (m_server.listen(m_path))
        return true;
    m_error = m_server.errorString();
    return false;
}

void FramedEndpoint::Close()
{
    if (m_server.isListening())
        m_server.close(); // also removes the socket file
}

void FramedEndpoint::AcceptPending()
{
    if (m_server.isListening()
        && (m_server.hasPendingConnections() || m_server.waitForNewConnection(0)))
        onNewConnection();
}

void FramedEndpoint::onNewConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        ucred peer {};
        socklen_t length = sizeof peer;
        const int fd = static_cast<int>(socket->socketDescriptor());
        QString refusal;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid())
            refusal = QStringLiteral("peer of another user (uid %1)").arg(peer.uid);
        else if (m_peers.size() >= MaxConnections)
            refusal = QStringLiteral("more than %1 connections at a time").arg(MaxConnections);
        if (!refusal.isEmpty()) {
            socket->abort();
            socket->deleteLater();
            Q_EMIT PeerRefused(refusal);
            continue;
        }
        socket->setReadBufferSize(ReadBufferBytes);
        m_peers.insert(socket, detect::FrameDecoder());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrames(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            readFrames(socket); // whatever came before the close
            socket->deleteLater();
            if (m_peers.remove(socket))
                Q_EMIT PeerDisconnected();
        });
        Q_EMIT PeerConnected();
        readFrames(socket);
    }
}

void FramedEndpoint::readFrames(QLocalSocket *socket)
{
    auto peer = m_peers.find(socket);
    if (peer == m_peers.end())
        return;
    char chunk[64 * 1024];
    detect::Frame frame;
    for (;;) {
        const qint64 n = socket->read(chunk, sizeof chunk);
        if (n > 0)
            peer->Feed(chunk, std::size_t(n));
        // Frames are handed over as they complete; a handler may close this peer.
        while (peer->Next(frame)) {
            QByteArray body(frame.body.data(), qsizetype(frame.body.size()));
            const QPointer<QLocalSocket> alive(socket);
            if (frame.type == std::uint8_t(detect::FrameType::Text)) {
                body.replace('\0', '.');
                Q_EMIT FrameReceived(body);
            } else {
                Q_EMIT ControlFrameReceived(frame.type, body);
            }
            peer = m_peers.find(socket);
            if (!alive || peer == m_peers.end())
                return;
        }
        if (peer->Failed()) {
            const quint32 length = peer->BadLength();
            m_peers.remove(socket);
            Q_EMIT PeerRefused(QStringLiteral("frame of %1 bytes").arg(length));
            socket->abort();
            socket->deleteLater();
            Q_EMIT PeerDisconnected();
            return;
        }
        if (n <= 0)
            return;
    }
}

} // namespace rc
