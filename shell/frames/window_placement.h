#pragma once

// The main window's placement as the "ApplicationPos" value keeps it: flags, show state,
// minimised and maximised positions and the normal rectangle (left, top, right, bottom).

#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>

namespace shell {

enum class ShowState : unsigned { Hide = 0, Normal = 1, Minimised = 2, Maximised = 3 };

struct WindowPlacement {
    unsigned flags = 0;
    unsigned showState = static_cast<unsigned>(ShowState::Normal);
    QPoint minPosition{-1, -1};
    QPoint maxPosition{-1, -1};
    QRect normal;  // right and bottom are one past the last pixel, as the stored value has them
};

// "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d" with flags written 0.
QString FormatPlacement(const WindowPlacement& placement);

// Only when all ten fields parse.
std::optional<WindowPlacement> ParsePlacement(const QString& text);

// The state the window starts in: a stored minimised state counts as normal.
ShowState StartShowState(const WindowPlacement& placement);

}  // namespace shell
