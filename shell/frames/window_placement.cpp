/*
 * Turns a window placement into one line of ten comma-separated numbers and back, and picks the
 * show state to start with. Parsing accepts what formatting writes, except that the flags are not
 * carried over.
 */
#include "shell/frames/window_placement.h"

#include <QStringList>

namespace shell {

QString FormatPlacement(const WindowPlacement& p) {
    return QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10")
        .arg(0)
        .arg(p.showState)
        .arg(p.minPosition.x())
        .arg(p.minPosition.y())
        .arg(p.maxPosition.x())
        .arg(p.maxPosition.y())
        .arg(p.normal.left())
        .arg(p.normal.top())
        .arg(p.normal.left() + p.normal.width())
        .arg(p.normal.top() + p.normal.height());
}

std::optional<WindowPlacement> ParsePlacement(const QString& text) {
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() != 10) {
        return std::nullopt;
    }
    int values[10] = {};
    for (int i = 0; i < 10; ++i) {
        bool ok = false;
        const QString field = fields.at(i).trimmed();
        // The first two fields are unsigned, so a minus sign there fails the whole text.
        if (i < 2) {
            values[i] = static_cast<int>(field.toUInt(&ok));
        } else {
            values[i] = field.toInt(&ok);
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    WindowPlacement p;
    p.flags = static_cast<unsigned>(values[0]);
    p.showState = static_cast<unsigned>(values[1]);
    p.minPosition = QPoint(values[2], values[3]);
    p.maxPosition = QPoint(values[4], values[5]);
    // QRect takes an inclusive bottom right corner, hence the - 1: left 10 and width 100 are
    // stored as 10 and 110, and 109 restores the width of 100.
    p.normal = QRect(QPoint(values[6], values[7]), QPoint(values[8] - 1, values[9] - 1));
    return p;
}

ShowState StartShowState(const WindowPlacement& placement) {
    switch (placement.showState) {
        case static_cast<unsigned>(ShowState::Maximised):
            return ShowState::Maximised;
        case static_cast<unsigned>(ShowState::Hide):
            return ShowState::Normal;
        // Minimised and unknown numbers both end here.
        default:
            return ShowState::Normal;
    }
}

}  // namespace shell
