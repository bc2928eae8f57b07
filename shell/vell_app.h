#pragma once

// The windowed program's application object, built on the application core: single running
// copy, settings, the main frame and the Instrument Manager, the results database, and at exit
// the settings written and the workers stopped.

#include <QCoro/QCoroTask>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/application_core.h"
#include "platform/stop_signal.h"
#include "shell/dialogs/database_clean_dialog.h"
#include "shell/qt_ui_services.h"

namespace app {
class CMonitoringWiring;
}  // namespace app

namespace remotegui {
class CRemoteGuiLauncher;
}

namespace web {
class CWebServer;
}

namespace results {
class ResultsDatabase;
}

namespace shell {

class CMainFrame;
class CRemoteGuiFilesChooser;
class CInstManMDIFrm;

class CVellApp : public QObject {
    Q_OBJECT

public:
    static constexpr int kWorkerWaitSeconds = 20;

    CVellApp();
    ~CVellApp() override;

    // Start-up in its order; false ends the program at once. A non-empty installDir replaces
    // the "InstallDir" setting for this run.
    bool InitInstance(const QString& installDir = QString());
    // Shut-down after the main frame has closed; returns the exit code.
    int ExitInstance(int exitCode);

    static CVellApp* Instance();

    // Made by InitInstance once this is the only running copy.
    app::CApplicationCore& Core() { return *core_; }
    CQtUiServices& Ui() { return ui_; }
    CMainFrame* MainFrame() const { return mainFrame_.get(); }
    CInstManMDIFrm* InstrumentManager() const;

    bool ExitConfirmed() const { return exitConfirmed_; }
    void SetExitConfirmed() { exitConfirmed_ = true; }
    bool Closing() const { return closing_; }
    bool AnyInstrumentBusy();
    bool DatabaseConnected() const;
    app::CMonitoringWiring* Monitoring() { return monitoring_.get(); }
    // The instruments' remote GUIs; made with the main frame.
    remotegui::CRemoteGuiLauncher* RemoteGuis() { return remoteGuis_.get(); }

    // The file name of the last monitor report written (user message 20 shows it).
    const QString& LastReport() const { return lastReport_; }
    void SetLastReport(const QString& name) { lastReport_ = name; }

    // Folders and the guide open in the desktop's programs; tests put their own opener here.
    void SetOpener(std::function<bool(const QUrl&)> opener) { opener_ = std::move(opener); }
    bool OpenLocation(const QUrl& url);
    // The operator's guide: installation folder + "\help\", else the installed program's data
    // folder, else the one beside the program in a build tree; when none exists, the installed
    // data folder's path, which is where the guide belongs.
    static QString HelpFile();
    bool OpenHelp();

    // Where the single-instance lock lives (tests give each run its own).
    static void SetInstanceLockFolder(const QString& folder);
    // The results database reached by the next start-ups instead of the two standard data
    // sources (tests give a database of their own); empty: the standard ones.
    static void SetDatabaseConnect(const QString& connect);

private:
    bool SingleInstance();
    // SIGTERM or SIGINT: every wait on an instrument ends at once, and the program closes as
    // after File > Exit, without asking.
    void OnStopRequest();
    // What closing the Instrument Manager shuts down: the monitoring side with the core.
    QCoro::Task<> ShutDown();
    // Ends once the shut-down has ended, starting it when nothing has.
    QCoro::Task<> ShutDownEnded();
    // Serves the web view when the settings ask for it; says why when it cannot.
    void StartWebView();

signals:
    // The shut-down has ended.
    void ShutDownDone();

private:
    CQtUiServices ui_;
    CDatabaseCleanChooser databaseCleanChooser_;
    // Made only after the single-instance check, so a refused copy never writes the list.
    std::unique_ptr<app::CApplicationCore> core_;
    std::unique_ptr<QLockFile> instanceLock_;
    // The results database with its manager and workers, the e-mail thread, the followers.
    std::unique_ptr<app::CMonitoringWiring> monitoring_;
    // The web view of the setting WebAddress; goes before the instruments it reads.
    std::unique_ptr<web::CWebServer> web_;
    std::unique_ptr<CMainFrame> mainFrame_;
    std::unique_ptr<CRemoteGuiFilesChooser> filesChooser_;
    std::unique_ptr<remotegui::CRemoteGuiLauncher> remoteGuis_;
    std::function<bool(const QUrl&)> opener_;
    QString lastReport_;
    bool exitConfirmed_ = false;
    bool closing_ = false;
    bool started_ = false;
    enum class ShutDownState { NotStarted, Running, Done };
    ShutDownState shutDown_ = ShutDownState::NotStarted;
    std::unique_ptr<platform::CStopSignal> stopSignal_;
};

}  // namespace shell
