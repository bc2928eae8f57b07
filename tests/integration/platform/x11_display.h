#pragma once

// A virtual X11 display of the test's own (Xvfb on a free display number), optionally with a
// window manager on it; both end with the object. DISPLAY points at it while it lives.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <functional>
#include <memory>

#include "tests/support/wait_until.h"

namespace test_x11 {

// Missing tools make the tests fail when LINESCOPE_REQUIRE_X11=1 and skip otherwise.
bool X11Required();

using testing_support::WaitUntil;

class CX11Display {
public:
    CX11Display() = default;
    ~CX11Display();
    CX11Display(const CX11Display&) = delete;
    CX11Display& operator=(const CX11Display&) = delete;

    // What is not installed for such a display; empty when everything is.
    static QString MissingTools(bool withWindowManager);
    // Starts the display (and the window manager); on failure says why.
    bool Start(bool withWindowManager, QString* why);
    QByteArray Name() const { return name_; }

    // What the window manager says is active, and where the input focus is.
    quint32 ActiveWindow() const;
    // Whether the input focus is on the window or one inside it (toolkits such as Java's pass
    // it on to a window of their own inside the frame).
    bool FocusWithin(quint32 id) const;
    bool WindowExists(quint32 id) const;

private:
    bool WindowManagerRunning() const;

    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QProcess> windowManager_;
    QByteArray name_;
    QByteArray oldDisplay_;
    bool hadDisplay_ = false;
};

}  // namespace test_x11
