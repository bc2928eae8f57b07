#include "platform/desktop_windows.h"

namespace platform {

namespace {

// A desktop that shows no windows: nothing can be found, brought up or closed.
class CNoDesktopWindows final : public ADesktopWindows {
public:
    QList<DesktopWindow> TopLevelWindows() override { return {}; }
    bool Minimise(quint32) override { return false; }
    bool Restore(quint32) override { return false; }
    bool Activate(quint32) override { return false; }
    bool RequestClose(quint32) override { return false; }
};

ADesktopWindows* g_override = nullptr;

}  // namespace

ADesktopWindows& DesktopWindows() {
    static CNoDesktopWindows none;
    return g_override != nullptr ? *g_override : none;
}

void SetDesktopWindows(ADesktopWindows* windows) {
    g_override = windows;
}

}  // namespace platform
