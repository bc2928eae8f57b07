#pragma once

// The desktop's top-level windows, as far as this program needs them to find, bring up and close
// the windows of programs it started. Without a reachable desktop there are no windows.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

namespace platform {

struct DesktopWindow {
    quint32 id = 0;
    // The owning process where the window says so; 0 when unknown.
    qint64 pid = 0;
    QString windowClass;
    QString title;
    // Shown on the desktop (mapped and not minimised).
    bool visible = false;
    bool minimised = false;
    // The program's own window (without the window manager's frame) on the desktop; empty when
    // unknown.
    QRect geometry;
};

class ADesktopWindows {
public:
    virtual ~ADesktopWindows() = default;

    // The top-level client windows, in the desktop's stacking order; empty without a desktop.
    virtual QList<DesktopWindow> TopLevelWindows() = 0;
    virtual bool Minimise(quint32 id) = 0;
    // Shows a minimised or hidden window again.
    virtual bool Restore(quint32 id) = 0;
    // Restores the window when needed and brings it to the front with the input focus.
    virtual bool Activate(quint32 id) = 0;
    // Asks the window's program to close it, as the window's close box would.
    virtual bool RequestClose(quint32 id) = 0;
    // Moves the program's window so its top left corner is at the point; false where windows
    // cannot be moved.
    virtual bool Move(quint32 /*id*/, const QPoint& /*topLeft*/) { return false; }
};

// The desktop of this process; tests may put their own in place (null restores the real one).
ADesktopWindows& DesktopWindows();
void SetDesktopWindows(ADesktopWindows* windows);

}  // namespace platform
