#include "platform/desktop_windows.h"

namespace platform {

// The operating system's desktop when one can be reached now, else null; each system's folder
// has its own.
ADesktopWindows* ReachableSystemDesktopWindows();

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
    if (g_override != nullptr) {
        return *g_override;
    }
    ADesktopWindows* system = ReachableSystemDesktopWindows();
    return system != nullptr ? *system : none;
}

void SetDesktopWindows(ADesktopWindows* windows) {
    g_override = windows;
}

}  // namespace platform
