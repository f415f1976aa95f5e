#include "app/InstanceChannel.h"

#include <QDir>
#include <QLocalSocket>
#include <QWidget>

namespace rc {

namespace {
const QByteArray kShowRequest = QByteArrayLiteral("show");
} // namespace

InstanceChannel::InstanceChannel(QObject *parent)
    : QObject(parent)
{
    connect(&m_endpoint, &FramedEndpoint::FrameReceived, this, [this](const QByteArray &text) {
        if (text == kShowRequest)
            Q_EMIT showRequested();
    });
}

bool InstanceChannel::Listen(const QString &runtimeFolder)
{
    QDir().mkpath(runtimeFolder);
    return m_endpoint.Listen(runtimeFolder, QString::fromLatin1(EndpointName));
}

void InstanceChannel::ShowOnRequest(std::function<QWidget *()> window)
{
    connect(this, &InstanceChannel::showRequested, this, [window = std::move(window)] {
        if (QWidget *shown = window ? window() : nullptr)
            BringForward(*shown);
    });
}

bool InstanceChannel::AskToShow(const QString &runtimeFolder, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(QDir(runtimeFolder).filePath(QString::fromLatin1(EndpointName)));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // The endpoint's framing: a 4-byte little-endian length, then the text.
    QByteArray frame(4, '\0');
    const auto length = quint32(kShowRequest.size());
    for (int i = 0; i < 4; ++i)
        frame[i] = char((length >> (8 * i)) & 0xFF);
    frame += kShowRequest;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

void BringForward(QWidget &window)
{
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.showNormal();
    window.raise();
    window.activateWindow();
}

} // namespace rc
