/*
 * Stacks the open windows at full width from the top of the area, after setting aside icon rows at
 * the bottom for minimised ones.
 */
#include "shell/tiling.h"

#include <algorithm>

namespace shell {

TileLayout TileWindows(const QRect& area, int windowCount, int minimisedCount,
                       const QSize& iconSpacing) {
    TileLayout layout;
    int height = area.height();
    if (minimisedCount > 0) {
        const int perRow = std::max(1, area.width() / std::max(1, iconSpacing.width()));
        const int rows = (minimisedCount + perRow - 1) / perRow;
        layout.reservedHeight = std::min(height, rows * iconSpacing.height() + 1);
        height -= layout.reservedHeight;
    }
    if (windowCount <= 0) {
        return layout;
    }
    const int step = height / windowCount;
    const int rest = height % windowCount;
    for (int k = 0; k < windowCount; ++k) {
        // Height 100 for 3 windows gives step 33 and rest 1: offsets 0, 33 and 66, each 34 high,
        // so the last ends exactly at the bottom.
        layout.windows.emplace_back(area.left(), area.top() + k * step, area.width(), step + rest);
    }
    return layout;
}

}  // namespace shell
