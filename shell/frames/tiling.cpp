/*
 * Computes window rectangles and moves nothing itself: areas, counts and sizes go in, plain QRect
 * values come out. Tiling takes the icon strip off the height first and shares out what is left,
 * while cascading and rescaling use the whole area. No state is kept between calls.
 */
#include "shell/frames/tiling.h"

#include <algorithm>

namespace shell {

TileLayout TileWindows(const QRect& area, int windowCount, int minimisedCount,
                       const QSize& iconSpacing, int firstWants, int othersMinimum) {
    TileLayout layout;
    int height = area.height();
    if (minimisedCount > 0) {
        const int perRow = std::max(1, area.width() / std::max(1, iconSpacing.width()));
        // Rounds up to whole rows: 7 icons 160 wide in an area 1000 wide go 6 to a row and need 2
        // rows.
        const int rows = (minimisedCount + perRow - 1) / perRow;
        layout.reservedHeight = std::min(height, rows * iconSpacing.height() + 1);
        height -= layout.reservedHeight;
    }
    if (windowCount <= 0) {
        return layout;
    }
    const int step = height / windowCount;
    const int rest = height % windowCount;
    const int others = windowCount - 1;
    // The others' minimum caps the wish: 300 high, 3 windows, 200 wanted and a minimum of 80 give
    // 300 - 2 * 80 = 140, more than the even share of 100.
    const int first = std::min(firstWants, height - others * std::max(0, othersMinimum));
    if (others > 0 && first > step + rest) {
        layout.windows.emplace_back(area.left(), area.top(), area.width(), first);
        const int otherStep = (height - first) / others;
        const int otherRest = (height - first) % others;
        for (int k = 0; k < others; ++k) {
            layout.windows.emplace_back(area.left(), area.top() + first + k * otherStep,
                                        area.width(), otherStep + otherRest);
        }
        return layout;
    }
    // The remainder goes into the heights, not the positions: 100 high with 3 windows gives tops
    // 0, 33 and 66, each 34 high, so the last ends exactly at the bottom.
    for (int k = 0; k < windowCount; ++k) {
        layout.windows.emplace_back(area.left(), area.top() + k * step, area.width(), step + rest);
    }
    return layout;
}

std::vector<QRect> CascadeWindows(const QRect& area, int windowCount, int step) {
    std::vector<QRect> windows;
    if (windowCount <= 0 || area.isEmpty()) {
        return windows;
    }
    step = std::max(1, step);
    const int minimumWidth = area.width() * 2 / 3;
    const int minimumHeight = area.height() * 2 / 3;
    const int width = std::max(minimumWidth, area.width() - (windowCount - 1) * step);
    const int height = std::max(minimumHeight, area.height() - (windowCount - 1) * step);
    // How many steps fit before a window would leave the area.
    const int room = std::max(0, std::min(area.width() - width, area.height() - height) / step);
    for (int k = 0; k < windowCount; ++k) {
        // With room for 6 steps, windows 0 to 6 move outwards and window 7 is back at offset 0.
        const int offset = (room > 0 ? k % (room + 1) : 0) * step;
        windows.emplace_back(area.left() + offset, area.top() + offset, width, height);
    }
    return windows;
}

QRect ScaleToArea(const QRect& window, const QSize& oldArea, const QSize& newArea) {
    if (oldArea.width() <= 0 || oldArea.height() <= 0) {
        return window;
    }
    const auto scale = [](int value, int from, int to) {
        return static_cast<int>((static_cast<qint64>(value) * to + from / 2) / from);
    };
    const int left = scale(window.left(), oldArea.width(), newArea.width());
    const int top = scale(window.top(), oldArea.height(), newArea.height());
    // Scaling edges instead of sizes lets neighbours that shared an edge round to the same pixel.
    const int right = scale(window.left() + window.width(), oldArea.width(), newArea.width());
    const int bottom = scale(window.top() + window.height(), oldArea.height(), newArea.height());
    return {left, top, std::max(1, right - left), std::max(1, bottom - top)};
}

}  // namespace shell
