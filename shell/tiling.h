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
// icon takes.
TileLayout TileWindows(const QRect& area, int windowCount, int minimisedCount,
                       const QSize& iconSpacing);

}  // namespace shell
