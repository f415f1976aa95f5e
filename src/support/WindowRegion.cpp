/*
 * Computes the pixel rectangle that cuts away a window's frame from sizes in twips, rounding
 * halves to even.
 */
#include "support/WindowRegion.h"

#include "support/Rounding.h"

namespace rc {

WindowRegion CutFrameRegion(double outerWidthTwips, double outerHeightTwips, double innerWidthTwips,
    double innerHeightTwips, double twipsPerPixelX, double twipsPerPixelY)
{
    const double px = static_cast<double>(RoundHalfEven(twipsPerPixelX));
    const double py = static_cast<double>(RoundHalfEven(twipsPerPixelY));
    // When the twips per pixel round to zero or below, an empty region is returned instead of
    // dividing by them.
    if (px <= 0 || py <= 0)
        return {};
    WindowRegion region;
    region.left = RoundHalfEven(((outerWidthTwips - innerWidthTwips) / 2) / px);
    // The rounded left border is taken off top, right and bottom: outer width 3000 and inner 2700
    // at 15 give a border of 10.
    const double border = static_cast<double>(region.left);
    region.top = RoundHalfEven((outerHeightTwips - innerHeightTwips) / py - border);
    region.right = RoundHalfEven(outerWidthTwips / px - border);
    region.bottom = RoundHalfEven(outerHeightTwips / py - border);
    return region;
}

} // namespace rc
