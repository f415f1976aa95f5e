#pragma once

#include <QRect>

class QWidget;

// Placing and shaping real windows: centring on the screen, the topmost band, and cutting
// the system frame away so only the client area shows.
namespace rc {

// Moves the window so its outer frame is centred on its screen (the primary screen when it
// has none yet). Does nothing without a screen.
void CenterWindow(QWidget *window);

// Puts the window into the always-on-top band (on) or takes it out, keeping its place,
// size and visibility.
void SetWindowTopmost(QWidget *window, bool on);

// The mask, in the window's client coordinates, that keeps only the client area of a
// window whose outer frame and client area are given in screen pixels (the arithmetic of
// CutFrameRegion, at 15 twips per pixel).
QRect FrameCutMask(const QRect &frame, const QRect &client);

// Applies FrameCutMask to the window (its title bar and frame no longer show).
void CutWindowFrame(QWidget *window);

} // namespace rc
