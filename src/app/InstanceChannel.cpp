/*
 * The running program listens through m_endpoint and turns each received frame equal to "show"
 * into showRequested, which ShowOnRequest ties to bringing a window forward. A later start calls
 * AskToShow, a blocking client that connects to the endpoint in the same folder, writes one framed
 * "show" and disconnects.
 */
#include "app/InstanceChannel.h"

#include "detect/CaptureFrame.h"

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
        // Any other frame is ignored.
        if (text == kShowRequest)
            Q_EMIT showRequested();
    });
}

bool InstanceChannel::Listen(const QString &runtimeFolder)
{
    // mkpath's result is not checked; only the endpoint's Listen decides the return value.
    QDir().mkpath(runtimeFolder);
    return m_endpoint.Listen(runtimeFolder, QString::fromLatin1(EndpointName));
}

void InstanceChannel::ShowOnRequest(std::function<QWidget *()> window)
{
    connect(this, &InstanceChannel::showRequested, this, [window = std::move(window)] {
        // A missing function or a null window means nothing is shown.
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
    socket.write(QByteArray::fromStdString(detect::EncodeFrame(
        detect::FrameType::Text, std::string_view(kShowRequest.constData(), kShowRequest.size()))));
    // Waiting for the write here turns a write that cannot finish into false rather than a silent
    // loss.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            return false;
    }
    socket.disconnectFromServer();
    // The disconnect may already be complete; only otherwise is it waited for.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

void BringForward(QWidget &window)
{
    // The minimised bit is cleared first so showNormal restores the window; raise and
    // activateWindow then bring it to the front.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.showNormal();
    window.raise();
    window.activateWindow();
}

} // namespace rc
