#pragma once

// The main window: menu bar, toolbar and status bar around the document area, which holds the
// Instrument Manager and the logging file and monitor report windows. It keeps the status text,
// restores and saves its placement ("ApplicationPos"), arranges the document windows its own
// way and shows the "Event Notifications" window as event texts arrive.

#include <QCoro/QCoroTask>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <map>

#include "shell/dialogs/notify_event_display_dialog.h"
#include "shell/frames/window_placement.h"
#include "shell/views/command_names.h"

class QLabel;
class QMdiArea;
class QProgressBar;
class QMdiSubWindow;
class QMenu;
class QToolBar;

namespace shell {

class CVellApp;
class CInstManMDIFrm;
class CNotifyEventDisplayDialog;
class CVellTextWindow;

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "M318V Linescope";
    static constexpr int kRecentFiles = 4;
    static constexpr QSize kIconSpacing{160, 26};

    explicit CMainFrame(CVellApp& app);
    ~CMainFrame() override;

    // Shows the text in the message pane at once; it stays in place of the idle prompt.
    void SetStatusText(const QString& text);
    QString StatusText() const { return statusText_; }
    QString MessagePaneText() const;

    void SetInstrumentManager(CInstManMDIFrm* frame);
    CInstManMDIFrm* InstrumentManager() const { return instrumentManager_; }
    QMdiArea* MdiArea() const { return mdi_; }

    // The show state the restored placement asked for.
    ShowState StartState() const { return startState_; }
    void ShowAtStart();
    void SavePlacement();

    // Full width, one above the other, the Instrument Manager first; skipped once exit is
    // confirmed.
    void Tile();
    // Overlapping, each window large enough to work in, the Instrument Manager at the back.
    void Cascade();

    // A logging file or report in a read-only text window; it enters the recent-file list.
    // Without activate the window the operator works in stays in front, as it was.
    CVellTextWindow* OpenDocument(const QString& path, bool activate = true);
    // The logging window that shows this file, or null.
    CVellTextWindow* FindDocument(const QString& path) const;
    // Reloads the file's open window, else opens one.
    CVellTextWindow* OpenOrReloadDocument(const QString& path);
    // The "Monitor Report" window for the report file name, reused when it is open.
    CVellTextWindow* ShowReport(const QString& name, bool activate = true);
    QStringList RecentFiles() const;

    CNotifyEventDisplayDialog* EventWindow() const { return eventWindow_; }

    // The developer's console windows: what the start scripts and front ends of the remote GUIs
    // wrote, of the selected instrument or of every instrument; hiding closes those windows.
    void ShowConsoles(bool allInstruments);
    void HideConsoles(bool allInstruments);
    QList<CVellTextWindow*> ConsoleWindows() const;

    // The commands of the menus by their text, for the operator's tests; null when unknown.
    QAction* ActionByText(const QString& text) const;
    QAction* CommandAction(Command command) const;
    QMenu* MenuByTitle(const QString& title) const;
    QToolBar* ToolBar() const { return toolBar_; }
    QLabel* Indicator(int which) const { return indicators_[which]; }
    // "connected 75/100 · red 6 · lost 12" beside the message pane.
    QLabel* FleetSummaryLabel() const { return fleetSummary_; }

    // Enabling and check marks of every command, as the idle time would set them.
    void UpdateCommandUi();
    void AddDeveloperMenu();

    // "Are you sure you wish to exit Linescope?"; Yes closes the program.
    void OnExit();
    // The exit's disconnects so far, in the message pane and a bar beside it, while the window
    // stays until they are done.
    void ShowExitProgress(int done, int total);
    QProgressBar* ExitProgressBar() const { return exitProgress_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // Asks, unless the exit is confirmed already, then shuts the instruments and the rest down
    // while the event loop serves them, and closes the window.
    QCoro::Task<> ExitInOrder();
    void customEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The front window stays current (and maximised when it was) with the other behind it.
    void KeepInFront(QMdiSubWindow* front, bool maximised, QMdiSubWindow* behind);
    // The windows that are not minimised (those counted), restored when maximised, the
    // Instrument Manager first and the others in the given order.
    QList<QMdiSubWindow*> ArrangedWindows(const QList<QMdiSubWindow*>& windows, int* minimised);
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void RestorePlacement();
    void UseMenuBar();
    void UpdateTitle();
    void UpdateRecentMenu();
    void AddRecentFile(const QString& path);
    void MessageChanged(const QString& message);
    void OnEventTextQueued();
    void OpenLoggingFile();
    void OpenAnyFile();
    void OpenFolder(const QString& relative, const QString& kind);
    // The document windows keep their share of the area when the frame is resized.
    void FollowAreaResize(const QSize& oldSize, const QSize& newSize);
    void ShowOptions();
    void ActivateInstrumentManager();
    QAction* MakeAction(const QString& text, const QString& prompt, const char* icon = nullptr);
    QAction* MakeCommand(Command command, const QString& text, const QString& prompt,
                         const char* icon = nullptr);

    CVellApp& app_;
    QMdiArea* mdi_;
    QToolBar* toolBar_ = nullptr;
    QLabel* indicators_[3] = {};
    QLabel* fleetSummary_ = nullptr;
    QProgressBar* exitProgress_ = nullptr;
    bool lockStates_[3] = {false, false, false};
    QPointer<CInstManMDIFrm> instrumentManager_;
    QPointer<CNotifyEventDisplayDialog> eventWindow_;
    QString statusText_;
    ShowState startState_ = ShowState::Normal;
    bool closingDown_ = false;
    // The exit's question or shut-down is under way; a close meanwhile adds nothing.
    bool exitRunning_ = false;
    // Everything is shut down: the next close is accepted.
    bool shutDown_ = false;

    std::map<Command, QAction*> commands_;
    std::vector<std::pair<QAction*, Command>> extraCommandActions_;
    std::vector<QAction*> allActions_;
    QAction* recentActions_[kRecentFiles] = {};
    QAction* recentPlaceholder_ = nullptr;
    QAction* activateRemote_[4] = {};

    // The menus, shared between the three menu bars.
    QMenu* fileImMenu_ = nullptr;
    QMenu* fileNoDocMenu_ = nullptr;
    QMenu* fileDocMenu_ = nullptr;
    QMenu* instrumentMenu_ = nullptr;
    QMenu* toolsMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QMenu* recentMenus_[3] = {};
    bool developerMenu_ = false;
};

}  // namespace shell
