#pragma once

// The program's own arrangement of the document windows: full width, one above the other, the
// Instrument Manager first; room kept at the bottom for the icons of minimised windows.

#include <QRect>
#include <QSize>
#include <vector>

namespace shell {

struct TileLayout {
    std::vector<QRect> windows;  // one per window that is not minimised, in placing order
    int reservedHeight = 0;      // kept free at the bottom for minimised windows' icons
};

// area: the document area's client rectangle; iconSpacing: the space one minimised window's
// icon takes. The first window gets up to firstWants pixels of height when that is more than
// an even share, as long as every other window keeps othersMinimum.
TileLayout TileWindows(const QRect& area, int windowCount, int minimisedCount,
                       const QSize& iconSpacing, int firstWants = 0, int othersMinimum = 0);

// Cascaded windows, from the back: each one step right of and below the one behind it, all of
// one size that leaves room for the steps but never less than two thirds of the area; when the
// steps would leave the area they start again at the top left.
std::vector<QRect> CascadeWindows(const QRect& area, int windowCount, int step);

// A window's rectangle in an area that changed size: its edges keep their share of the area.
QRect ScaleToArea(const QRect& window, const QSize& oldArea, const QSize& newArea);

}  // namespace shell
