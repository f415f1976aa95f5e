#include "detect/FramedEndpoint.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <unistd.h>

namespace rc {
namespace {
const char *const BufferProperty = "rcFrameBuffer";
} // namespace

QString UserRuntimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    return folder;
}

FramedEndpoint::FramedEndpoint(QObject *parent)
    : QObject(parent)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &FramedEndpoint::onNewConnection);
}

FramedEndpoint::~FramedEndpoint()
{
    Close();
}

bool FramedEndpoint::Listen(const QString &folder, const QString &name)
{
    m_path = QDir(folder).filePath(name);
    if (m_server.listen(m_path))
        return true;
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalSocket probe;
        probe.connectToServer(m_path);
        const bool alive = probe.waitForConnected(500);
        probe.abort();
        if (!alive && QLocalServer::removeServer(m_path) && m_server.listen(m_path))
            return true;
    }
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
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
            socket->abort();
            socket->deleteLater();
            Q_EMIT PeerRefused(QStringLiteral("peer of another user (uid %1)").arg(peer.uid));
            continue;
        }
        ++m_open;
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrames(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            readFrames(socket); // whatever came before the close
            socket->deleteLater();
            --m_open;
            Q_EMIT PeerDisconnected();
        });
        Q_EMIT PeerConnected();
        readFrames(socket);
    }
}

void FramedEndpoint::readFrames(QLocalSocket *socket)
{
    QByteArray buffer = socket->property(BufferProperty).toByteArray() + socket->readAll();
    qsizetype at = 0;
    while (buffer.size() - at >= 4) {
        const auto *b = reinterpret_cast<const unsigned char *>(buffer.constData() + at);
        const quint32 length
            = quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
        if (length > MaxFrameBytes) {
            socket->setProperty(BufferProperty, QByteArray());
            Q_EMIT PeerRefused(QStringLiteral("frame of %1 bytes").arg(length));
            socket->abort();
            return;
        }
        if (buffer.size() - at - 4 < qsizetype(length))
            break;
        QByteArray text = buffer.mid(at + 4, length);
        text.replace('\0', '.');
        at += 4 + length;
        Q_EMIT FrameReceived(text);
    }
    socket->setProperty(BufferProperty, buffer.mid(at));
}

} // namespace rc
