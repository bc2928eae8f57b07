/*
 * Keeps the windows as a plain list in which later calls find a window by the id Add returned; an
 * unknown id changes nothing.
 */
#include "tests/integration/remotegui/scripted_desktop.h"

namespace remotegui_test {

quint32 ScriptedDesktop::Add(qint64 pid, const QString& windowClass, const QString& title,
                             bool visible) {
    platform::DesktopWindow window;
    // Ids count upwards and are not used again after Remove.
    window.id = nextId_++;
    window.pid = pid;
    window.windowClass = windowClass;
    window.title = title;
    window.visible = visible;
    windows.append(window);
    return window.id;
}

void ScriptedDesktop::Remove(quint32 id) {
    windows.removeIf([id](const platform::DesktopWindow& w) { return w.id == id; });
}

void ScriptedDesktop::SetVisible(quint32 id, bool visible) {
    for (platform::DesktopWindow& window : windows) {
        if (window.id == id) {
            window.visible = visible;
        }
    }
}

// Notes the call before looking for the window, so a request for one already removed still appears
// in calls but returns false.
bool ScriptedDesktop::Record(const QString& what, quint32 id) {
    calls.append(what + QLatin1Char(' ') + QString::number(id));
    for (const platform::DesktopWindow& window : windows) {
        if (window.id == id) {
            return true;
        }
    }
    return false;
}

}  // namespace remotegui_test
