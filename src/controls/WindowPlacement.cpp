/*
 * Free helpers that act on top-level widgets: centring a window by its outer frame, moving it into
 * or out of the always-on-top band, and masking away the system frame. FrameCutMask scales pixel
 * sizes by kTwipsPerPixel for CutFrameRegion and turns the returned region into a client-relative
 * QRect. CutWindowFrame feeds it the widget's frame and client geometry.
 */
#include "controls/WindowPlacement.h"

#include "support/WindowRegion.h"

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QWidget>

namespace rc {

void CenterWindow(QWidget *window)
{
    if (!window)
        return;
    QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QRect frame = window->frameGeometry();
    // Example: a 1920x1080 screen at the origin and an 800x600 frame move the window to (560,
    // 240).
    window->move(area.x() + (area.width() - frame.width()) / 2,
        area.y() + (area.height() - frame.height()) / 2);
}

void SetWindowTopmost(QWidget *window, bool on)
{
    if (!window)
        return;
    // Returning here when the band is already right avoids a flag change, which would re-create
    // the native window.
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on)
        return;
    // Changing a window flag re-creates the native window and hides it; put it back.
    const bool visible = window->isVisible();
    const QRect geometry = window->geometry();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // The saved geometry is put back because re-creating the native window can lose its position.
    window->setGeometry(geometry);
    if (visible)
        window->show();
}

QRect FrameCutMask(const QRect &frame, const QRect &client)
{
    const double tw = kTwipsPerPixel;
    const WindowRegion region = CutFrameRegion(
        frame.width() * tw, frame.height() * tw, client.width() * tw, client.height() * tw, tw, tw);
    // The region is relative to the outer corner; the mask to the client's.
    const int dx = client.x() - frame.x();
    const int dy = client.y() - frame.y();
    // QRect's second corner is inclusive, hence the -1 on right and bottom. A client at (8, 31)
    // inside a frame at (0, 0) shifts the region by dx 8 and dy 31.
    return QRect(QPoint(static_cast<int>(region.left) - dx, static_cast<int>(region.top) - dy),
        QPoint(static_cast<int>(region.right) - 1 - dx, static_cast<int>(region.bottom) - 1 - dy));
}

void CutWindowFrame(QWidget *window)
{
    if (!window)
        return;
    window->setMask(QRegion(FrameCutMask(window->frameGeometry(), window->geometry())));
}

} // namespace rc
