/*
 * Runs the program from start to end: it builds the parts, connects them by callbacks and takes
 * them down again. InitInstance() claims the instance lock, then creates the core, main frame,
 * monitoring, remote GUI launcher, Instrument Manager and web view, in that order, since later
 * parts use earlier ones. Shutting down is asynchronous and happens once: shutDown_ holds its
 * state, and callers that come while it runs wait for ShutDownDone. ExitInstance() makes sure it
 * has finished, then saves the settings and frees the lock.
 */
#include "shell/vell_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QScreen>
#include <QStandardPaths>

#include "app/monitoring_wiring.h"
#include "link/timed_socket.h"
#include "platform/data_folder.h"
#include "platform/debug_output.h"
#include "platform/install_dir.h"
#include "platform/local_time.h"
#include "platform/posted_message.h"
#include "platform/service_control.h"
#include "platform/settings_store.h"
#include "remotegui/remote_gui_launcher.h"
#include "results/results_database.h"
#include "session/fleet_timers.h"
#include "session/instrument.h"
#include "shell/dialogs/database_clean_dialog.h"
#include "shell/dialogs/install_vi_dialog.h"
#include "shell/dialogs/notify_event_display_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/frames/main_frame.h"
#include "shell/views/icon_table.h"
#include "shell/views/in_use_view.h"
#include "shell/web_view_setting.h"

using app::CApplicationCore;
using app::CInstrumentCollection;
using app::CMonitoringWiring;
using app::MonitoringOptions;

using session::CInstrument;

namespace shell {

namespace {
// The main frame shows, or reloads, the "Monitor Report" window.
constexpr int kReportShownMessage = 20;
}  // namespace

namespace {

CVellApp* g_app = nullptr;
// This and g_databaseConnect are read during InitInstance(), so their setters have an effect only
// when called before it.
QString g_lockFolder;
QString g_databaseConnect;

// Base name of the lock file. Two instances exclude each other only while they use the same name
// in the same folder.
const char* kInstanceName = "Halvorn_M318V_QVM";
const char* kGuideFile = "Linescope_Guide.html";

}  // namespace

CVellApp::CVellApp() {
    g_app = this;
}

CVellApp::~CVellApp() {
    // Covers a caller that never reached ExitInstance(). An instance refused by the lock has
    // started_ false and skips this.
    if (!closing_ && started_) {
        ExitInstance(0);
    }
    // The windows go while the UI services are still registered, so they can use them up to their
    // own destruction.
    mainFrame_.reset();
    platform::SetUiServices(nullptr);
    if (g_app == this) {
        g_app = nullptr;
    }
}

CVellApp* CVellApp::Instance() {
    return g_app;
}

void CVellApp::SetInstanceLockFolder(const QString& folder) {
    g_lockFolder = folder;
}

void CVellApp::SetDatabaseConnect(const QString& connect) {
    g_databaseConnect = connect;
}

// Looks for the lock folder in three steps: the one set by SetInstanceLockFolder(), the user's
// runtime folder, then the temporary folder.
bool CVellApp::SingleInstance() {
    QString folder = g_lockFolder;
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    instanceLock_ = std::make_unique<QLockFile>(
        folder + QLatin1Char('/') + QString::fromLatin1(kInstanceName) + QStringLiteral(".lock"));
    // Zero switches off expiry by age. The lock is held for the whole run, and under Qt's default
    // limit of 30 seconds a second start could take it for a leftover.
    instanceLock_->setStaleLockTime(0);
    // Does not wait: a lock held by another instance gives false at once.
    return instanceLock_->tryLock(0);
}

// Returns false only when another instance holds the lock. Problems with the web view are reported
// to the operator and do not stop the start.
bool CVellApp::InitInstance(const QString& installDir) {
    platform::InitLocale();
    platform::SetUiServices(&ui_);
    QApplication::setWindowIcon(CIconTable::Resource(QStringLiteral("linescope")));

    // With the multi-instance flag set, the lock is not even tried and instanceLock_ stays null.
    if (!platform::SettingsStore().Flag(platform::setting::kMultiInstance) && !SingleInstance()) {
        ui_.MessageBox(QStringLiteral("Limited to one instance of this application"),
                       QStringLiteral("Linescope"), platform::MessageIcon::Warning,
                       platform::MessageButtons::Ok);
        instanceLock_.reset();
        return false;
    }
    // Set only once this instance may run; the destructor relies on it to decide whether there is
    // anything to shut down.
    started_ = true;
    if (!installDir.isEmpty()) {
        platform::SettingsStore().WriteText(
            QString::fromLatin1(platform::setting::kInstallDir.name), installDir);
    }
    core_ = std::make_unique<CApplicationCore>();
    core_->Start(installDir);

    platform::ServiceStartOptions service;
    service.serviceName = platform::SettingsStore().Text(platform::setting::kDatabaseService);
    platform::StartDatabaseService(service,
                                   [](const QString& line) { platform::DebugOutput(line); });

    // A periodic upload shows the copied file in a logging window, reloaded when it is open.
    core_->Context().openLoggingFile = [this](const QString& path) {
        // An upload can end before the main frame exists or while the program is closing; the file
        // is then not shown.
        if (mainFrame_ && !closing_) {
            mainFrame_->OpenOrReloadDocument(path);
        }
    };
    mainFrame_ = std::make_unique<CMainFrame>(*this);
    ui_.SetStatusSink([this](const QString& text) {
        if (mainFrame_) {
            mainFrame_->SetStatusText(text);
        }
    });
    ui_.SetRepaintSink([this] {
        if (CInstManMDIFrm* frame = InstrumentManager()) {
            platform::PostNumberedMessage(frame->View(), CInUseView::kRepaintMessage);
        }
    });

    // The results database (the program goes on without one), its workers, the e-mail thread
    // and the companion mail program; their texts reach the windows on this thread.
    MonitoringOptions options;
    options.chooser = &databaseCleanChooser_;
    options.pause = &CDatabaseCleanChooser::Pause;
    options.firstConnect = g_databaseConnect;
    monitoring_ = std::make_unique<CMonitoringWiring>(*core_, options);
    // The main frame takes the event texts off the queue itself, one per posted message.
    monitoring_->EventTexts().SetReceiver(mainFrame_.get());
    monitoring_->SetReportConsumer([this](const QString& path, bool showWindow) {
        // Only reports that ask for a window get further. The name is stored before the message is
        // posted, so it is already there when the frame handles the message.
        if (showWindow && mainFrame_) {
            SetLastReport(QFileInfo(path).fileName());
            platform::PostNumberedMessage(mainFrame_.get(), kReportShownMessage);
        }
    });
    monitoring_->SetAlertConsumer([this] { ui_.AlertSound(); });
    monitoring_->Start();

    // The instruments' remote GUIs: every connection that comes up gets their bookkeeping.
    filesChooser_ = std::make_unique<CRemoteGuiFilesChooser>(mainFrame_.get());
    remotegui::RemoteGuiOptions remoteOptions;
    remoteOptions.baseDir = core_->Context().installDir;
    remoteOptions.clientIdentifier = core_->Context().clientIdentifier;
    // Asked for anew at each use, so the launcher sees instruments added or removed after this
    // point.
    remoteOptions.instruments = [this] { return core_->Instruments().All(); };
    remoteOptions.chooser = filesChooser_.get();
    remoteOptions.openWebPage = [this](const QString& address) {
        return OpenLocation(QUrl(address));
    };
    remoteOptions.windowRoom = [this] {
        remotegui::WindowRoom room;
        if (QWidget* frame = mainFrame_.get()) {
            const QScreen* screen = frame->screen();
            room.workArea = screen != nullptr ? screen->availableGeometry() : QRect();
            room.owner = frame->frameGeometry();
            const QWidget* menu = mainFrame_->menuBar();
            // QRect corners are inclusive, hence the minus one. A menu bar 22 high whose top is at
            // screen row 130 ends at row 151, and keepClear runs from the frame's top edge down to
            // that row.
            const int menuBottom = menu->mapToGlobal(QPoint(0, menu->height())).y() - 1;
            room.keepClear = QRect(room.owner.topLeft(), QPoint(room.owner.right(), menuBottom));
        }
        return room;
    };
    remoteGuis_ = std::make_unique<remotegui::CRemoteGuiLauncher>(std::move(remoteOptions));
    core_->Context().makeRemoteGuiWindows =
        [this](CInstrument& instrument) -> std::unique_ptr<session::ARemoteGuiWindows> {
        // ShutDown() drops the launcher, and a connection that comes up after that gets no remote
        // GUI windows.
        return remoteGuis_ ? remoteGuis_->MakeWindows(instrument) : nullptr;
    };

    auto* frame = new CInstManMDIFrm(*core_);
    mainFrame_->SetInstrumentManager(frame);
    // With this hook, closing the Instrument Manager goes through ShutDown() here, which also ends
    // the web view and monitoring, instead of the core's shutdown alone.
    frame->SetShutdown([this] { return ShutDown(); });
    connect(frame->View(), &CInUseView::InstrumentAdded, this,
            [this](CInstrument* instrument) { monitoring_->InstrumentAdded(*instrument); });
    connect(frame->View(), &CInUseView::InstrumentRemoving, this,
            [this](CInstrument* instrument) { monitoring_->InstrumentRemoving(*instrument); });
    frame->show();
    frame->Start();
    monitoring_->AttachInstruments();
    StartWebView();

    mainFrame_->Tile();
    mainFrame_->ShowAtStart();
    mainFrame_->Tile();
    if (platform::SettingsStore().Flag(platform::setting::kSecretKey)) {
        mainFrame_->AddDeveloperMenu();
    }
    mainFrame_->UpdateCommandUi();
    // Number settings replaced by their defaults are said once, where the operator looks.
    for (const QString& warning : core_->Settings().LoadWarnings()) {
        ui_.SetStatusText(warning);
        monitoring_->QueueEventText(warning + QLatin1Char('\n'));
    }
    // Created last, so a stop request finds the main frame and everything behind it already built.
    stopSignal_ = std::make_unique<platform::CStopSignal>([this] { OnStopRequest(); });
    return true;
}

void CVellApp::StartWebView() {
    QString error;
    const session::CFleetTimers* timers = core_->Timers();
    // Without fleet timers a status period of 5 seconds is used. A failure comes back as text in
    // error, which goes to both the status line and the event texts.
    web_ = StartWebViewFromSettings(core_->Instruments(), monitoring_.get(),
                                    timers != nullptr ? timers->StatusPeriodSeconds() : 5, error);
    if (!error.isEmpty()) {
        ui_.SetStatusText(error);
        monitoring_->QueueEventText(error + QLatin1Char('\n'));
    }
}

QCoro::Task<> CVellApp::ShutDown() {
    // A second call does not repeat the work: it waits until the first has ended, or returns at
    // once when it already has.
    if (shutDown_ != ShutDownState::NotStarted) {
        co_await ShutDownEnded();
        co_return;
    }
    // Set before the first co_await, because other calls can arrive while this one is suspended.
    shutDown_ = ShutDownState::Running;
    // The web view reads the instruments, so it goes before them.
    web_.reset();
    if (monitoring_) {
        co_await monitoring_->Shutdown();
    } else {
        co_await core_->Shutdown();
    }
    // The watch ends with the Instrument Manager; running remote GUIs are left running.
    remoteGuis_.reset();
    // Set before the signal, so code resumed by it sees Done, and a later caller does not wait for
    // a signal that has already passed.
    shutDown_ = ShutDownState::Done;
    emit ShutDownDone();
}

// Waits for the end of the shut-down and starts it if need be. ShutDown() calls back here only in
// the Running and Done states, neither of which calls ShutDown(), so the two cannot loop.
QCoro::Task<> CVellApp::ShutDownEnded() {
    switch (shutDown_) {
        case ShutDownState::NotStarted:
            co_await ShutDown();
            break;
        case ShutDownState::Running:
            co_await qCoro(this, &CVellApp::ShutDownDone);
            break;
        case ShutDownState::Done:
            break;
    }
}

void CVellApp::OnStopRequest() {
    // Socket waits are ended first, so that one in progress does not hold up the closing.
    scpi::CTimedSocket::StopAllWaits();
    // Must be set before close(), which runs the frame's close handling at once.
    exitConfirmed_ = true;
    if (mainFrame_) {
        mainFrame_->close();
    } else {
        QCoreApplication::quit();
    }
}

// Null until InitInstance() has created the main frame and given it the Instrument Manager;
// callers have to check.
CInstManMDIFrm* CVellApp::InstrumentManager() const {
    return mainFrame_ ? mainFrame_->InstrumentManager() : nullptr;
}

// Stops at the first busy instrument. Needs core_, so it may be called only once InitInstance()
// has created it.
bool CVellApp::AnyInstrumentBusy() {
    CInstrumentCollection& instruments = core_->Instruments();
    for (int index = 0; index < instruments.InstrumentCount(); ++index) {
        if (instruments.InstrumentAt(index)->IsBusy()) {
            return true;
        }
    }
    return false;
}

bool CVellApp::DatabaseConnected() const {
    return monitoring_ && monitoring_->DatabaseConnected();
}

int CVellApp::ExitInstance(int exitCode) {
    // The first call does the work; a later one, such as the destructor's, just hands its exit
    // code back.
    if (closing_) {
        return exitCode;
    }
    closing_ = true;
    if (!core_) {
        return exitCode;
    }
    // Done here too when the Instrument Manager never closed (start-up failed half way): the
    // event loop has ended, so it runs once more until the shut-down has.
    if (shutDown_ != ShutDownState::Done) {
        QCoro::waitFor(ShutDownEnded());
    }
    remoteGuis_.reset();
    // Saved after the shut-down, so changes made to the settings while it ran are kept too.
    core_->Settings().Save();
    if (monitoring_) {
        // The destructor deletes the main frame before monitoring_ goes, so the queue must let go
        // of its receiver here.
        monitoring_->EventTexts().SetReceiver(nullptr);
    }
    // Freed after the settings are written: a new instance that was waiting for the lock cannot
    // start on half-saved ones.
    instanceLock_.reset();
    return exitCode;
}

// A handler in opener_ takes the place of the desktop for help pages and remote GUI pages alike,
// and its result is passed on unchanged.
bool CVellApp::OpenLocation(const QUrl& url) {
    if (opener_) {
        return opener_(url);
    }
    return QDesktopServices::openUrl(url);
}

// Tries the configured install folder, then the data files the platform layer finds, and takes the
// first guide that exists as a file.
QString CVellApp::HelpFile() {
    const QString guide = QString::fromLatin1(kGuideFile);
    const QString configured = platform::InstallPath(QStringLiteral("\\help\\") + guide);
    if (QFileInfo(configured).isFile()) {
        return configured;
    }
    const QString shipped = platform::FindDataFile(QStringLiteral("help/") + guide);
    if (!shipped.isEmpty() && QFileInfo(shipped).isFile()) {
        return shipped;
    }
    // Returned without a check, so there is a path to name in a message even when no guide was
    // found. Callers must test that the file exists.
    return platform::InstalledDataPath(QStringLiteral("help/") + guide);
}

// Returns true only when the guide was handed over for opening; both ways to fail show the
// operator a warning with the path first.
bool CVellApp::OpenHelp() {
    const QString file = HelpFile();
    if (!QFileInfo(file).isFile()) {
        ui_.MessageBox(QStringLiteral("The help file ") + QDir::toNativeSeparators(file) +
                           QStringLiteral(" cannot be found."),
                       QStringLiteral("Linescope"), platform::MessageIcon::Warning,
                       platform::MessageButtons::Ok);
        return false;
    }
    // Without a program for web pages the desktop opens nothing and says nothing: say it here.
    if (!OpenLocation(QUrl::fromLocalFile(file))) {
        ui_.MessageBox(QStringLiteral("The help file ") + QDir::toNativeSeparators(file) +
                           QStringLiteral(" cannot be opened."),
                       QStringLiteral("Linescope"), platform::MessageIcon::Warning,
                       platform::MessageButtons::Ok);
        return false;
    }
    return true;
}

}  // namespace shell
