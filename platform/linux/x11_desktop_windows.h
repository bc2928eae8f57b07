#pragma once

// The top-level windows of an X11 desktop, with or without a window manager. It keeps its own
// connection to the display named by DISPLAY, so it works whatever drives this program's own
// windows; without a reachable display there are no windows.

#include <QByteArray>
#include <QMutex>

#include "platform/desktop_windows.h"

struct xcb_connection_t;

namespace platform {

class CX11DesktopWindows final : public ADesktopWindows {
public:
    CX11DesktopWindows();
    ~CX11DesktopWindows() override;
    CX11DesktopWindows(const CX11DesktopWindows&) = delete;
    CX11DesktopWindows& operator=(const CX11DesktopWindows&) = delete;

    // Whether the display named by DISPLAY can be reached now.
    bool Reachable();

    QList<DesktopWindow> TopLevelWindows() override;
    bool Minimise(quint32 id) override;
    bool Restore(quint32 id) override;
    bool Activate(quint32 id) override;
    bool RequestClose(quint32 id) override;
    bool Move(quint32 id, const QPoint& topLeft) override;

private:
    struct Connection;

    // The connection to the current DISPLAY, made again when DISPLAY changed or the old one
    // broke; null without a display. Called with mutex_ held.
    Connection* Connected();
    bool Show(quint32 id, bool focus);

    // Guards connection_: callers on any thread share the one X connection.
    QMutex mutex_;
    Connection* connection_ = nullptr;
};

}  // namespace platform
