#pragma once

// A desktop whose windows the test puts up, hides, shows and takes away, remembering what the
// program asked of them.

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/desktop_windows.h"

namespace remotegui_test {

class ScriptedDesktop : public platform::ADesktopWindows {
public:
    ScriptedDesktop() { platform::SetDesktopWindows(this); }
    ~ScriptedDesktop() override { platform::SetDesktopWindows(nullptr); }
    ScriptedDesktop(const ScriptedDesktop&) = delete;
    ScriptedDesktop& operator=(const ScriptedDesktop&) = delete;

    QList<platform::DesktopWindow> TopLevelWindows() override { return windows; }
    bool Minimise(quint32 id) override { return Record(QStringLiteral("minimise"), id); }
    bool Restore(quint32 id) override {
        if (restoreShows) {
            SetVisible(id, true);
        }
        return Record(QStringLiteral("restore"), id);
    }
    bool Activate(quint32 id) override { return Record(QStringLiteral("activate"), id); }
    bool RequestClose(quint32 id) override { return Record(QStringLiteral("close"), id); }

    quint32 Add(qint64 pid, const QString& windowClass, const QString& title, bool visible);
    void Remove(quint32 id);
    void SetVisible(quint32 id, bool visible);

    QList<platform::DesktopWindow> windows;
    QStringList calls;          // "minimise 3", ...
    bool restoreShows = false;  // a restore makes a hidden window visible

private:
    bool Record(const QString& what, quint32 id);
    quint32 nextId_ = 100;
};

}  // namespace remotegui_test
