#pragma once

// The arithmetic of cutting a window's frame away, kept apart from the widgets that apply
// it (controls/WindowPlacement.h).
namespace rc {

// A rectangle in pixels relative to the window's outer top-left corner; right and bottom
// are exclusive.
struct WindowRegion
{
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;
    bool operator==(const WindowRegion &) const = default;
};

// Twips per pixel on this platform.
constexpr double kTwipsPerPixel = 15.0;

// The region that keeps only the client area of a window whose outer and inner (client)
// sizes are given in twips: Border = ((outer w - inner w) / 2) / Px, Top = (outer h - inner
// h) / Py - Border, Right = outer w / Px - Border, Bottom = outer h / Py - Border, with the
// twips per pixel and each result rounded to the nearest whole number, halves to even.
WindowRegion CutFrameRegion(double outerWidthTwips, double outerHeightTwips, double innerWidthTwips,
    double innerHeightTwips, double twipsPerPixelX = kTwipsPerPixel,
    double twipsPerPixelY = kTwipsPerPixel);

} // namespace rc
