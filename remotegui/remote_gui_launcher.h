#pragma once

// Starts instruments' remote GUIs and keeps track of their windows: the limits on how many may
// run, one launch at a time, the watch that records the new Java window or notices a closed one,
// and the time-out that gives up a launch whose window never comes.
//
// Java windows are told apart by what a Swing frame shows on this desktop: its window class is
// the main class with dots as dashes (or the classic "SunAwtFrame"); the group-leader window Java
// also makes is titled with the class name and is never taken. During a launch a new window only
// counts when it belongs to the launched process (its pid, which the start script's exec keeps)
// or says no pid at all.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "platform/child_process.h"
#include "platform/desktop_windows.h"
#include "remotegui/remote_gui_files_chooser.h"
#include "session/remote_gui_port.h"

namespace session {
class CInstrument;
}

namespace remotegui {

inline constexpr int kWatchIntervalMs = 2000;
inline constexpr int kLaunchTimeOutMs = 45000;
inline constexpr int kInstrumentLimitFull = 4;
inline constexpr int kInstrumentLimitPartial = 2;
inline constexpr int kPcLimit = 10;
inline constexpr int kMenuEntries = 4;
inline constexpr int kTitleLength = 127;

// One running remote GUI of an instrument.
struct RemoteGuiEntry {
    QString label;
    QString menuText;
    QString mainClass;
    std::unique_ptr<platform::CChildProcess> process;
};

// The running remote GUIs of one connected instrument.
class CRemoteGuiEntries : public session::ARemoteGuiWindows {
public:
    // Asks each entry's window to close; returns how many were asked.
    int CloseAll() override;

    int Count() const { return static_cast<int>(entries_.size()); }
    const RemoteGuiEntry* At(int position) const;
    void Add(RemoteGuiEntry entry) { entries_.push_back(std::move(entry)); }
    void RemoveAt(int position);

private:
    std::vector<RemoteGuiEntry> entries_;
};

// Where a new front-end window may go: the desktop's work area, the main window's frame beside
// which it goes, and the part of the main window (its title and menu bar) it must never cover.
struct WindowRoom {
    QRect workArea;
    QRect owner;
    QRect keepClear;
};

// The top left corner for a window of the size: beside the owner (right, else left) within the
// work area when it fits there, else inside the work area below the part to keep clear.
QPoint PlaceBeside(const WindowRoom& room, const QSize& size);

struct RemoteGuiOptions {
    // Where the version folders, shared jar files and the start script are; empty: the current
    // folder.
    QString baseDir;
    QString clientIdentifier;
    // The instruments to watch, in the list's order.
    std::function<QList<session::CInstrument*>()> instruments;
    // Asks the operator when a version has no files; none: such a launch fails.
    ARemoteGuiFilesChooser* chooser = nullptr;
    // Opens a web page in the system's browser.
    std::function<bool(const QString& address)> openWebPage;
    // Where the front end's window goes once it is up; none: where it came up.
    std::function<WindowRoom()> windowRoom;
    int watchIntervalMs = kWatchIntervalMs;
    int launchTimeOutMs = kLaunchTimeOutMs;
    // How long after the start the start script must still run (it becomes the Java program).
    int startCheckMs = 600;
};

class CRemoteGuiLauncher : public QObject {
    Q_OBJECT
public:
    explicit CRemoteGuiLauncher(RemoteGuiOptions options, QObject* parent = nullptr);
    // Running remote GUIs are left running, a launch still waiting included.
    ~CRemoteGuiLauncher() override;

    // The bookkeeping a connection that came up gets (for the session context).
    std::unique_ptr<session::ARemoteGuiWindows> MakeWindows(session::CInstrument& instrument);

    // Connects when needed, checks the limits (telling the operator a refusal), then launches.
    // The instrument must outlive the task (it is busy meanwhile only while it waits itself).
    QCoro::Task<bool> RequestNewRemoteGui(session::CInstrument* instrument);
    // The limits alone; shows the refusal.
    QCoro::Task<bool> CheckLimits(session::CInstrument* instrument);
    // Starts the launch; its outcome comes with the watch or the time-out.
    QCoro::Task<bool> Launch(session::CInstrument* instrument);
    bool Activate(session::CInstrument& instrument, int position);

    int Count(const session::CInstrument& instrument) const;
    int CountOnPc() const;
    bool LaunchInProgress() const { return !launching_.isEmpty(); }
    qint64 LaunchPid() const { return pending_ ? pending_->Pid() : 0; }
    QStringList EntryTexts(const session::CInstrument& instrument) const;
    // What the entry's start script and Java program wrote, for the developer.
    QByteArray ConsoleOutput(const session::CInstrument& instrument, int position) const;

    // The timers' work, callable directly.
    QCoro::Task<> WatchTick();
    QCoro::Task<> LaunchTimedOut();

    bool WatchRunning() const { return watch_.isActive(); }
    bool TimeOutRunning() const { return timeOut_.isActive(); }

private:
    struct Environment {
        QString baseDir;
        QString javaHome;
        QString runtime;
        QString classesZip;
        QString port;
    };
    // The environment found, or nothing (the operator was told why).
    struct FoundEnvironment {
        bool ok = false;
        Environment env;
    };
    QCoro::Task<FoundEnvironment> FindEnvironment();
    QCoro::Task<bool> OfferJavaDownload();
    // The version whose files serve the instrument; empty when none does.
    QCoro::Task<QString> ChooseFiles(session::CInstrument* instrument, QString baseDir);
    bool WriteStartScript(session::CInstrument& instrument, const Environment& env,
                          const QString& version);
    // The reason, when given, follows the failure in the box.
    QCoro::Task<> LaunchFailed(QString name, bool tellInBox, QString reason = QString());
    QCoro::Task<bool> StartLaunch(session::CInstrument* instrument);
    // Whether the instrument is in the list the launcher watches.
    bool Listed(const session::CInstrument* instrument) const;
    void EndLaunch();
    CRemoteGuiEntries* EntriesOf(const session::CInstrument& instrument) const;
    bool IsJavaWindow(const platform::DesktopWindow& window, const QString& mainClass) const;
    QCoro::Task<> WatchLaunch();
    void WatchClosed();

    RemoteGuiOptions options_;
    QTimer watch_;
    QTimer timeOut_;
    QString launching_;
    QString pendingLabel_;
    QString pendingMainClass_;
    QString launchingInstrument_;
    QList<quint32> knownWindows_;
    bool invisibleSeen_ = false;
    bool waitCursor_ = false;
    // A launch is asking or checking its start; the watch is waiting within a tick.
    bool launchStarting_ = false;
    bool watching_ = false;
    std::unique_ptr<platform::CChildProcess> pending_;
};

}  // namespace remotegui
