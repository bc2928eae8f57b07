/*
 * Builds the program's main window and routes the operator's commands. Actions are made first and
 * registered by text; the menus, the toolbar and the Instrument Manager's view then share them, so
 * one UpdateCommandUi pass sets their state wherever they appear. Commands go to the view's
 * OnCommand, while text files, reports and consoles open as windows of the document area, which
 * Tile and Cascade arrange. Posted messages bring in event texts and reports. The first close is
 * ignored and starts ExitInOrder, which ends the instruments and then closes the frame again.
 */
#include "shell/frames/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QResizeEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "app/application_core.h"
#include "app/monitoring_wiring.h"
#include "platform/install_dir.h"
#include "platform/posted_message.h"
#include "platform/safe_file.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "remotegui/remote_gui_launcher.h"
#include "session/instrument.h"
#include "shell/dialogs/app_options_dlg.h"
#include "shell/dialogs/notify_event_display_dialog.h"
#include "shell/dialogs/open_logging_file_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/frames/tiling.h"
#include "shell/vell_app.h"
#include "shell/views/icon_table.h"
#include "shell/views/in_use_view.h"
#include "shell/views/link_health_window.h"
#include "shell/views/measurements_window.h"
#include "shell/views/vell_text_window.h"

using monitoring::CEventTextQueue;

using session::CInstrument;

namespace shell {

namespace {

// On this message customEvent shows the report named by app_.LastReport(), if there is one.
constexpr int kReportShownMessage = 20;
// The text lines a tiled window beside the instrument list keeps at least.
constexpr int kOtherWindowLines = 8;
// While the event loop runs, a command's enabled or checked state lags behind the view by about
// this long at most; activation, menus and selection changes refresh it sooner.
constexpr int kIdleUpdateMs = 250;

// AddRecentFile keeps the paths under this key as File1, File2 and so on, newest first, and
// RecentFiles reads them back in that order.
const QString kRecentKey =
    QStringLiteral("Local AppWizard-Generated Applications\\M318VLinescope\\Recent File List");

// The prompt before "\n" goes to the status bar, the part after it to the toolbar's tooltip.
void SetPrompt(QAction* action, const QString& prompt) {
    // "Take control of the selected instrument\nTake Control" gives the long part to the status
    // bar and "Take Control" to the tooltip. A prompt without a break, such as "Set application
    // options", leaves the tooltip that Qt makes from the action's text.
    const qsizetype split = prompt.indexOf(QLatin1Char('\n'));
    if (split < 0) {
        action->setStatusTip(prompt);
        return;
    }
    action->setStatusTip(prompt.left(split));
    action->setToolTip(prompt.mid(split + 1));
}

}  // namespace

// The order of the steps matters. The menus and the toolbar look their actions up by text, so
// CreateActions runs before both; UseMenuBar needs the finished menus; and UpdateRecentMenu fills
// the recent-file actions that the File menus already hold. RestorePlacement sets the geometry but
// shows nothing: that is left to ShowAtStart.
CMainFrame::CMainFrame(CVellApp& app) : app_(app) {
    setObjectName(QStringLiteral("MainFrame"));
    setWindowIcon(CIconTable::Resource(QStringLiteral("linescope")));
    mdi_ = new QMdiArea(this);
    mdi_->setObjectName(QStringLiteral("DocumentArea"));
    setCentralWidget(mdi_);
    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    UseMenuBar();
    UpdateRecentMenu();
    RestorePlacement();
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this] {
        UseMenuBar();
        UpdateTitle();
        UpdateCommandUi();
    });
    // Polls the command states, because an instrument can change state without any event that this
    // frame is connected to.
    auto* idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, &CMainFrame::UpdateCommandUi);
    idle->start(kIdleUpdateMs);
    // Installed after mdi_ and the indicators exist, because eventFilter uses both and from here
    // on sees the events of the whole program.
    qApp->installEventFilter(this);
    UpdateTitle();
}

CMainFrame::~CMainFrame() {
    // The filter sits on the application object, which outlives this frame.
    qApp->removeEventFilter(this);
}

// Makes an action owned by the frame and enters it in allActions_, where ActionByText finds it.
// The object name starts out equal to the text; a caller renames the action when two share a text
// or when the text changes at run time.
QAction* CMainFrame::MakeAction(const QString& text, const QString& prompt, const char* icon) {
    auto* action = new QAction(text, this);
    action->setObjectName(text);
    if (!prompt.isEmpty()) {
        SetPrompt(action, prompt);
    }
    if (icon != nullptr) {
        action->setIcon(CIconTable::Resource(QString::fromLatin1(icon)));
    }
    allActions_.push_back(action);
    return action;
}

// Ties an action to a command of the Instrument Manager's view. The first action made for a
// command becomes its entry in commands_; later ones go to extraCommandActions_. Properties, for
// example, is made twice: the menu's form lands in the map and the toolbar's in the extra list.
// UpdateCommandUi walks both, so the two forms stay in step. Before SetInstrumentManager a trigger
// reaches no view.
QAction* CMainFrame::MakeCommand(Command command, const QString& text, const QString& prompt,
                                 const char* icon) {
    QAction* action = MakeAction(text, prompt, icon);
    connect(action, &QAction::triggered, this, [this, command] {
        if (instrumentManager_) {
            instrumentManager_->View()->OnCommand(command);
        }
        // Refreshed at once instead of at the next timer tick. For a checkable action Qt has
        // already flipped the tick on the click, and this puts it back to what the view reports.
        UpdateCommandUi();
    });
    if (commands_.count(command) == 0) {
        commands_[command] = action;
    } else {
        extraCommandActions_.emplace_back(action, command);
    }
    return action;
}

void CMainFrame::CreateActions() {
    MakeCommand(Command::NewInstrument, QStringLiteral("&New Instrument..."),
                QStringLiteral("Add a new instrument to the Instrument Manager\nNew Instrument"),
                "newinstrument");
    MakeCommand(Command::Connect, QStringLiteral("&Connect"),
                QStringLiteral("Connect to the instrument"));
    MakeCommand(Command::ConnectAll, QStringLiteral("Connect &All"),
                QStringLiteral("Connect every instrument of the list that is not connected"));
    MakeCommand(Command::Disconnect, QStringLiteral("&Disconnect"),
                QStringLiteral("Close all tools for the selected instrument"));
    MakeCommand(Command::Reconnect, QStringLiteral("&Reconnect"),
                QStringLiteral("Stop automatic reconnect when connection was lost"))
        ->setCheckable(true);
    MakeCommand(Command::TakeControl, QStringLiteral("&Take Control"),
                QStringLiteral("Take control of the selected instrument\nTake Control"), "tick");
    MakeCommand(Command::ReleaseControl, QStringLiteral("Relea&se Control"),
                QStringLiteral("Release control of the selected instrument\nRelease Control"),
                "releasecontrol");
    MakeCommand(Command::LockControl, QStringLiteral("&Lock Control..."),
                QStringLiteral("Lock control of the selected instrument\nLock control"), "locked");
    MakeCommand(Command::RemoveInstrument, QStringLiteral("Re&move Instrument"),
                QStringLiteral("Remove the selected instrument from the list"));
    MakeCommand(Command::ViewUsers, QStringLiteral("&View Connected Users..."),
                QStringLiteral("View list of other users connected to this instrument"));
    MakeCommand(Command::Properties, QStringLiteral("&Properties..."),
                QStringLiteral("Edit the settings for the selected instrument"));
    MakeCommand(Command::NewRemoteGui, QStringLiteral("New &Remote GUI"),
                QStringLiteral("Activate the remote GUI for the selected instrument\nLaunch "
                               "Remote GUI"));
    // Four slots for running remote GUIs. They start with the same text, so each gets its own
    // object name, and the index i travels with the command as the position of the GUI to
    // activate. UpdateCommandUi later writes the real texts into them.
    for (int i = 0; i < 4; ++i) {
        activateRemote_[i] =
            MakeAction(QStringLiteral("Not Available"),
                       QStringLiteral("Activate the remote GUI launched at this time"));
        activateRemote_[i]->setObjectName(QStringLiteral("ActivateRemoteGui%1").arg(i));
        connect(activateRemote_[i], &QAction::triggered, this, [this, i] {
            if (instrumentManager_) {
                instrumentManager_->View()->OnCommand(Command::ActivateRemoteGui, i);
            }
        });
    }
    MakeCommand(Command::ConfigurationManager, QStringLiteral("&Configuration Manager..."),
                QStringLiteral("Launch the Configuration Manager dialog\nConfiguration Manager"),
                "configuration");
    MakeCommand(Command::MonitorReports, QStringLiteral("&Monitor Reports..."),
                QStringLiteral("Monitor Reports setup dialog\nMonitor Reports"), "monitorreports");
    MakeCommand(Command::Notifications, QStringLiteral("&Notifications..."),
                QStringLiteral("Notifications setup dialog\nNotifications"), "notifywindow");
    MakeCommand(Command::Logging, QStringLiteral("&Logging..."),
                QStringLiteral("Logging Setup\nLogging Setup"), "logging")
        ->setCheckable(true);
    MakeCommand(Command::UploadLoggingFile, QStringLiteral("&Upload Logging File..."),
                QStringLiteral("Upload a logging file from the instrument\nUpload Logging File"),
                "logupload");
    MakeCommand(Command::VerifyEmail, QStringLiteral("&Verify E-mail Configuration"),
                QStringLiteral("Send a test e-mail to verify the email configuration"));
    MakeCommand(Command::MapView, QStringLiteral("Map &View"), QString());
    // The toolbar's own forms of three commands.
    MakeCommand(Command::Properties, QStringLiteral("&Properties..."),
                QStringLiteral("Edit the properties of the selected instrument\nProperties"),
                "properties")
        ->setObjectName(QStringLiteral("ToolbarProperties"));
    MakeCommand(Command::RemoteGui, QStringLiteral("&Remote GUI"),
                QStringLiteral("Launch or activate a remote GUI\nRemote GUI"), "vi");
    MakeCommand(Command::ConfigurationManager, QStringLiteral("Con&figuration Manager..."),
                QStringLiteral("Launch the Configuration Manager dialog\nConfiguration Manager"),
                "configuration")
        ->setObjectName(QStringLiteral("Con&figuration Manager..."));

    QAction* im = MakeAction(QStringLiteral("&Instrument Manager"),
                             QStringLiteral("Activate the Instrument Manager window\nInstrument "
                                            "Manager"),
                             "instrumentmanager");
    connect(im, &QAction::triggered, this, &CMainFrame::ActivateInstrumentManager);
    // This text ends in two dots and the next action's in three. The difference lets CreateMenus
    // pick one for the Instrument Manager's File menu and the other for the documents' File menu;
    // both run OpenLoggingFile.
    QAction* openLog = MakeAction(QStringLiteral("Open PC &Logging File.."),
                                  QStringLiteral("Open a logging file"));
    connect(openLog, &QAction::triggered, this, &CMainFrame::OpenLoggingFile);
    QAction* openLogDoc = MakeAction(QStringLiteral("Open PC &Logging File..."),
                                     QStringLiteral("Open a logging file"));
    connect(openLogDoc, &QAction::triggered, this, &CMainFrame::OpenLoggingFile);
    QAction* manageConfig =
        MakeAction(QStringLiteral("Manage PC &Configuration Files"),
                   QStringLiteral("Rename, copy or delete configuration files"));
    connect(manageConfig, &QAction::triggered, this, [this] {
        OpenFolder(QStringLiteral("\\Configuration"), QStringLiteral("configuration"));
    });
    QAction* manageLogging = MakeAction(QStringLiteral("&Manage PC Logging Files"),
                                        QStringLiteral("Rename, copy or delete logging files"));
    connect(manageLogging, &QAction::triggered, this,
            [this] { OpenFolder(QStringLiteral("\\Logging"), QStringLiteral("logging")); });
    QAction* exitAction = MakeAction(QStringLiteral("E&xit"), QString());
    connect(exitAction, &QAction::triggered, this, &CMainFrame::OnExit);
    QAction* open = MakeAction(QStringLiteral("&Open..."), QString());
    open->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    connect(open, &QAction::triggered, this, &CMainFrame::OpenAnyFile);
    QAction* closeAction = MakeAction(QStringLiteral("&Close"), QString());
    connect(closeAction, &QAction::triggered, this, [this] {
        QMdiSubWindow* active = mdi_->currentSubWindow();
        // The Instrument Manager is passed over here, as it stays open until the exit.
        // UpdateCommandUi greys the action by the same test.
        if (active != nullptr && active != instrumentManager_) {
            active->close();
        }
    });
    QAction* toolbar = MakeAction(QStringLiteral("&Toolbar"), QString());
    toolbar->setCheckable(true);
    toolbar->setChecked(true);
    connect(toolbar, &QAction::toggled, this, [this](bool on) {
        if (toolBar_ != nullptr) {
            toolBar_->setVisible(on);
        }
    });
    QAction* statusAction = MakeAction(QStringLiteral("&Status Bar"), QString());
    statusAction->setCheckable(true);
    statusAction->setChecked(true);
    connect(statusAction, &QAction::toggled, this,
            [this](bool on) { statusBar()->setVisible(on); });
    QAction* cascade = MakeAction(QStringLiteral("&Cascade"), QString());
    connect(cascade, &QAction::triggered, this, &CMainFrame::Cascade);
    QAction* tile = MakeAction(QStringLiteral("&Tile"), QString());
    connect(tile, &QAction::triggered, this, &CMainFrame::Tile);
    QAction* arrange = MakeAction(QStringLiteral("&Arrange Icons"), QString());
    // Tile also lines up the icons of minimised windows, so it serves this command too; the open
    // windows are laid out again as well.
    connect(arrange, &QAction::triggered, this, &CMainFrame::Tile);
    QAction* helpTopics = MakeAction(QStringLiteral("&Help Topics"), QString());
    connect(helpTopics, &QAction::triggered, this, [this] { app_.OpenHelp(); });
    QAction* about = MakeAction(QStringLiteral("&About M318V Linescope..."), QString());
    connect(about, &QAction::triggered, this, [] {
        platform::Ui().MessageBox(QStringLiteral("M318V Linescope Version A.01.01"),
                                  QStringLiteral("About M318V Linescope"),
                                  platform::MessageIcon::Information, platform::MessageButtons::Ok);
    });
    QAction* options =
        MakeAction(QStringLiteral("&Options..."), QStringLiteral("Set application options"));
    connect(options, &QAction::triggered, this, &CMainFrame::ShowOptions);

    for (int i = 0; i < kRecentFiles; ++i) {
        recentActions_[i] = new QAction(this);
        recentActions_[i]->setObjectName(QStringLiteral("RecentFile%1").arg(i + 1));
        // The stored list is read again at the click, so the slot opens what is stored at that
        // moment; a slot past the end of the list does nothing.
        connect(recentActions_[i], &QAction::triggered, this, [this, i] {
            const QStringList files = RecentFiles();
            if (i < files.size()) {
                OpenDocument(files.at(i));
            }
        });
    }
    // A greyed line that stands in the File menus while no recent file is stored; UpdateRecentMenu
    // shows and hides it.
    recentPlaceholder_ = new QAction(QStringLiteral("Recent File"), this);
    recentPlaceholder_->setEnabled(false);
}

// Returns the first match by text or object name, in order of creation, or null. The match is
// exact, with ampersands and dots, so a text changed in CreateActions must be changed in
// CreateMenus and CreateToolBar too. Where two actions share a text, the later one can be had only
// by its object name.
QAction* CMainFrame::ActionByText(const QString& text) const {
    for (QAction* action : allActions_) {
        if (action->text() == text || action->objectName() == text) {
            return action;
        }
    }
    return nullptr;
}

// Gives the form made first for the command; the forms in extraCommandActions_ are not reached
// from here.
QAction* CMainFrame::CommandAction(Command command) const {
    const auto it = commands_.find(command);
    return it == commands_.end() ? nullptr : it->second;
}

// Builds the menus once, as children of the frame; UseMenuBar decides later which of them are on
// the bar. Three of them are titled "&File": one for the Instrument Manager, one for an empty area
// and one for a document window. An action may stand in several menus, so its state has to be set
// just once.
void CMainFrame::CreateMenus() {
    // The placeholder and the recent-file slots go into each File menu, and UpdateRecentMenu
    // changes them by visibility and text, without rebuilding a menu.
    auto recent = [this](QMenu* menu) {
        menu->addAction(recentPlaceholder_);
        for (QAction* action : recentActions_) {
            menu->addAction(action);
        }
    };
    auto a = [this](const char* text) { return ActionByText(QString::fromLatin1(text)); };

    fileImMenu_ = new QMenu(QStringLiteral("&File"), this);
    fileImMenu_->addAction(a("Open PC &Logging File.."));
    fileImMenu_->addSeparator();
    recent(fileImMenu_);
    fileImMenu_->addSeparator();
    fileImMenu_->addAction(a("Manage PC &Configuration Files"));
    fileImMenu_->addAction(a("&Manage PC Logging Files"));
    fileImMenu_->addSeparator();
    fileImMenu_->addAction(a("E&xit"));

    fileNoDocMenu_ = new QMenu(QStringLiteral("&File"), this);
    fileNoDocMenu_->addAction(a("&Open..."));
    recent(fileNoDocMenu_);
    fileNoDocMenu_->addAction(a("&Close"));
    fileNoDocMenu_->addAction(a("E&xit"));

    fileDocMenu_ = new QMenu(QStringLiteral("&File"), this);
    fileDocMenu_->addAction(a("Open PC &Logging File..."));
    recent(fileDocMenu_);
    fileDocMenu_->addAction(a("Manage PC &Configuration Files"));
    fileDocMenu_->addAction(a("&Manage PC Logging Files"));
    fileDocMenu_->addAction(a("&Close"));
    fileDocMenu_->addAction(a("E&xit"));

    instrumentMenu_ = new QMenu(QStringLiteral("&Instrument"), this);
    instrumentMenu_->addAction(a("&New Instrument..."));
    instrumentMenu_->addSeparator();
    instrumentMenu_->addAction(a("&Connect"));
    instrumentMenu_->addAction(a("Connect &All"));
    instrumentMenu_->addAction(a("&Disconnect"));
    instrumentMenu_->addAction(a("&Reconnect"));
    instrumentMenu_->addSeparator();
    instrumentMenu_->addAction(a("&Take Control"));
    instrumentMenu_->addAction(a("Relea&se Control"));
    instrumentMenu_->addAction(a("&Lock Control..."));
    instrumentMenu_->addSeparator();
    instrumentMenu_->addAction(a("Re&move Instrument"));
    instrumentMenu_->addAction(a("&View Connected Users..."));
    instrumentMenu_->addAction(a("&Properties..."));

    toolsMenu_ = new QMenu(QStringLiteral("&Tools"), this);
    toolsMenu_->addAction(a("&Instrument Manager"));
    toolsMenu_->addSeparator();
    toolsMenu_->addAction(a("New &Remote GUI"));
    QMenu* activate = toolsMenu_->addMenu(QStringLiteral("&Activate Existing Remote GUI"));
    for (QAction* action : activateRemote_) {
        activate->addAction(action);
    }
    toolsMenu_->addAction(a("&Configuration Manager..."));
    toolsMenu_->addAction(a("&Monitor Reports..."));
    toolsMenu_->addAction(a("&Notifications..."));
    QAction* measurements = toolsMenu_->addAction(QStringLiteral("M&easurements..."));
    measurements->setObjectName(QStringLiteral("measurements"));
    connect(measurements, &QAction::triggered, this, [this] {
        // Measurements belong to one instrument, so without an Instrument Manager or a selection
        // nothing opens. This action is made on the menu itself and is not in allActions_, so
        // ActionByText does not find it.
        if (CInstrument* selected =
                instrumentManager_ ? instrumentManager_->View()->SelectedInstrument() : nullptr) {
            ShowMeasurements(app_.Monitoring(), *selected, this);
        }
    });
    QAction* linkHealth = toolsMenu_->addAction(QStringLiteral("Link &Health"));
    linkHealth->setObjectName(QStringLiteral("linkHealth"));
    connect(linkHealth, &QAction::triggered, this, [this] {
        ShowLinkHealth(app_.Core().Instruments(),
                       instrumentManager_ ? instrumentManager_->View() : nullptr, this);
    });
    toolsMenu_->addSeparator();
    toolsMenu_->addAction(a("&Logging..."));
    toolsMenu_->addAction(a("&Upload Logging File..."));
    toolsMenu_->addSeparator();
    toolsMenu_->addAction(a("&Verify E-mail Configuration"));
    toolsMenu_->addAction(a("&Options..."));

    viewMenu_ = new QMenu(QStringLiteral("&View"), this);
    viewMenu_->addAction(a("&Toolbar"));
    viewMenu_->addAction(a("&Status Bar"));

    windowMenu_ = new QMenu(QStringLiteral("&Window"), this);
    windowMenu_->addAction(a("&Cascade"));
    windowMenu_->addAction(a("&Tile"));
    windowMenu_->addAction(a("&Arrange Icons"));

    helpMenu_ = new QMenu(QStringLiteral("&Help"), this);
    helpMenu_->addAction(a("&Help Topics"));
    helpMenu_->addSeparator();
    helpMenu_->addAction(a("&About M318V Linescope..."));

    for (QMenu* menu : {fileImMenu_, fileNoDocMenu_, fileDocMenu_, instrumentMenu_, toolsMenu_,
                        viewMenu_, windowMenu_, helpMenu_}) {
        // Brings the states up to date as a menu opens, so the operator does not see those of the
        // last timer tick.
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUi);
    }
}

// The flag lets a second call return without adding the entries again. The Instrument menu gets
// the pair for the selected instrument and the Tools menu the pair for all instruments; the bool
// passed to ShowConsoles and HideConsoles tells them apart.
void CMainFrame::AddDeveloperMenu() {
    if (developerMenu_) {
        return;
    }
    developerMenu_ = true;
    QAction* showConsole = MakeAction(QStringLiteral("Show Console"), QString());
    QAction* hideConsole = MakeAction(QStringLiteral("Hide Console"), QString());
    connect(showConsole, &QAction::triggered, this, [this] { ShowConsoles(false); });
    connect(hideConsole, &QAction::triggered, this, [this] { HideConsoles(false); });
    instrumentMenu_->addAction(showConsole);
    instrumentMenu_->addAction(hideConsole);
    QAction* scpi = MakeCommand(Command::ScpiUtility, QStringLiteral("&SCPI Utility"), QString());
    QAction* showAll = MakeAction(QStringLiteral("Show All Consoles"), QString());
    QAction* hideAll = MakeAction(QStringLiteral("Hide All Consoles"), QString());
    connect(showAll, &QAction::triggered, this, [this] { ShowConsoles(true); });
    connect(hideAll, &QAction::triggered, this, [this] { HideConsoles(true); });
    toolsMenu_->addAction(scpi);
    toolsMenu_->addAction(showAll);
    toolsMenu_->addAction(hideAll);
}

void CMainFrame::CreateToolBar() {
    toolBar_ = new QToolBar(QStringLiteral("Toolbar"), this);
    toolBar_->setObjectName(QStringLiteral("Toolbar"));
    toolBar_->setMovable(true);
    toolBar_->setFloatable(true);
    toolBar_->setAllowedAreas(Qt::AllToolBarAreas);
    toolBar_->setIconSize(QSize(16, 16));
    auto add = [this](const char* text) {
        toolBar_->addAction(ActionByText(QString::fromLatin1(text)));
    };
    add("&Instrument Manager");
    toolBar_->addSeparator();
    add("&New Instrument...");
    // Looked up by object name, since its text is the same as that of the menu's Properties
    // action, which was made earlier and would be found first.
    add("ToolbarProperties");
    toolBar_->addSeparator();
    add("&Remote GUI");
    add("Con&figuration Manager...");
    toolBar_->addSeparator();
    add("&Monitor Reports...");
    add("&Notifications...");
    toolBar_->addSeparator();
    add("&Logging...");
    add("&Upload Logging File...");
    toolBar_->addSeparator();
    add("&Take Control");
    add("Relea&se Control");
    add("&Lock Control...");
    addToolBar(Qt::TopToolBarArea, toolBar_);
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    fleetSummary_ = new QLabel(bar);
    fleetSummary_->setObjectName(QStringLiteral("fleetSummary"));
    fleetSummary_->setFrameShape(QFrame::Panel);
    fleetSummary_->setFrameShadow(QFrame::Sunken);
    bar->addPermanentWidget(fleetSummary_);
    exitProgress_ = new QProgressBar(bar);
    exitProgress_->setObjectName(QStringLiteral("exitProgress"));
    exitProgress_->setMaximumWidth(160);
    // Shows counts instead of a percentage: 3 instruments done out of 12 reads "3 of 12".
    exitProgress_->setFormat(QStringLiteral("%v of %m"));
    exitProgress_->hide();
    bar->addPermanentWidget(exitProgress_);
    const char* names[3] = {"CAP", "NUM", "SCRL"};
    for (int i = 0; i < 3; ++i) {
        indicators_[i] = new QLabel(QString::fromLatin1(names[i]), bar);
        indicators_[i]->setObjectName(QString::fromLatin1(names[i]));
        indicators_[i]->setFrameShape(QFrame::Panel);
        indicators_[i]->setFrameShadow(QFrame::Sunken);
        indicators_[i]->setAlignment(Qt::AlignCenter);
        // The width of "SCRL" plus 10 pixels serves as the minimum for the three labels, so they
        // come out alike although "CAP" and "NUM" are shorter.
        indicators_[i]->setMinimumWidth(
            indicators_[i]->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 10);
        indicators_[i]->setEnabled(false);
        bar->addPermanentWidget(indicators_[i]);
    }
    connect(bar, &QStatusBar::messageChanged, this, &CMainFrame::MessageChanged);
    // Called by hand once, because the bar is still empty and has sent no messageChanged yet; this
    // puts up "Ready".
    MessageChanged(QString());
}

// Runs when a status tip goes away and leaves the bar empty. Showing the stored text sends
// messageChanged again, but with a text that is not empty, so the second call ends at the test
// below.
void CMainFrame::MessageChanged(const QString& message) {
    // The stored status text stands where the framework would show its idle prompt.
    if (message.isEmpty()) {
        statusBar()->showMessage(statusText_.isEmpty() ? QStringLiteral("Ready") : statusText_);
    }
}

void CMainFrame::SetStatusText(const QString& text) {
    statusText_ = text;
    statusBar()->showMessage(statusText_.isEmpty() ? QStringLiteral("Ready") : statusText_);
    // Paints at once, without waiting for the event loop, so the text is seen even if the caller
    // goes on working.
    statusBar()->repaint();
}

// What the bar shows now, which can be a menu entry's status tip in place of the text set by
// SetStatusText.
QString CMainFrame::MessagePaneText() const {
    return statusBar()->currentMessage();
}

// Watches the whole program's events without consuming one: the base class's answer is returned in
// each case. The resize branch is for the document area's viewport alone, where the event still
// carries the old size needed to scale the windows.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == mdi_->viewport()) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        FollowAreaResize(resize->oldSize(), resize->size());
    }
    // The lock keys' states follow their presses seen by this program.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int which = key == Qt::Key_CapsLock     ? 0
                          : key == Qt::Key_NumLock    ? 1
                          : key == Qt::Key_ScrollLock ? 2
                                                      : -1;
        if (which >= 0 && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
            lockStates_[which] = !lockStates_[which];
            indicators_[which]->setEnabled(lockStates_[which]);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Puts the Instrument Manager into the area and connects its view with the frame. Until this is
// called, commands go nowhere and the menu bar is the one for an area without windows.
void CMainFrame::SetInstrumentManager(CInstManMDIFrm* frame) {
    instrumentManager_ = frame;
    mdi_->addSubWindow(frame);
    // This is a copy, so a command made after this call is not in the map handed to the view. The
    // loop below swaps in the toolbar's "Con&figuration Manager..." for the menu's form; for
    // Properties the menu's form stays.
    std::map<Command, QAction*> contextActions = commands_;
    for (const auto& [action, command] : extraCommandActions_) {
        if (command == Command::ConfigurationManager || command == Command::RemoteGui) {
            contextActions[command] = action;
        }
    }
    frame->View()->SetCommandActions(contextActions);
    connect(frame->View(), &CInUseView::SelectionChangedSignal, this, &CMainFrame::UpdateCommandUi);
    connect(frame->View(), &CInUseView::FleetSummaryChanged, fleetSummary_, &QLabel::setText);
    // The signal tells of later changes, so the first text has to be fetched here.
    fleetSummary_->setText(frame->View()->FleetSummary());
    // A maximised window puts its title into the frame's own; ours must not say it twice.
    connect(frame, &QMdiSubWindow::windowStateChanged, this, &CMainFrame::UpdateTitle);
    UseMenuBar();
    UpdateTitle();
}

// Chooses the menus for the current window: the Instrument Manager's set, the set for a document,
// or a short one while the area is empty.
void CMainFrame::UseMenuBar() {
    QMenuBar* bar = menuBar();
    QMdiSubWindow* current = mdi_->currentSubWindow();
    // The area can hold windows while none is current; the first in its list then decides, so the
    // bar does not fall back to the set for an empty area.
    if (current == nullptr && !mdi_->subWindowList().isEmpty()) {
        current = mdi_->subWindowList().first();
    }
    QList<QMenu*> menus;
    if (current == nullptr) {
        menus = {fileNoDocMenu_, viewMenu_, helpMenu_};
    } else if (current == instrumentManager_) {
        menus = {fileImMenu_, instrumentMenu_, toolsMenu_, viewMenu_, windowMenu_, helpMenu_};
    } else {
        menus = {fileDocMenu_, viewMenu_, windowMenu_, helpMenu_};
    }
    // The bar is rebuilt only when its menus differ from the wanted ones, since this runs at each
    // activation and usually finds them right. Clearing takes the menus off the bar without
    // deleting them, as the frame is their parent, so they can come back later.
    QList<QMenu*> shown;
    for (QAction* action : bar->actions()) {
        shown.append(action->menu());
    }
    if (shown == menus) {
        return;
    }
    bar->clear();
    for (QMenu* menu : menus) {
        bar->addMenu(menu);
    }
}

// Searches the bar and not the stored menus, so "&File" gives whichever of the three File menus is
// on it now. Null when the title is not there.
QMenu* CMainFrame::MenuByTitle(const QString& title) const {
    for (QAction* action : menuBar()->actions()) {
        if (action->menu() != nullptr && action->menu()->title() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

void CMainFrame::UpdateTitle() {
    QMdiSubWindow* current = mdi_->currentSubWindow();
    // A maximised window adds " - [its title]" to the frame's title itself.
    if (current == nullptr || current->isMaximized()) {
        setWindowTitle(QString::fromLatin1(kTitle));
        return;
    }
    // With the Instrument Manager current and not maximised, the title ends in " - Instrument
    // Manager".
    setWindowTitle(QString::fromLatin1(kTitle) + QStringLiteral(" - ") + current->windowTitle());
}

// Asks the view for the state of each command and puts it on the actions. Without an Instrument
// Manager a default CommandUi is applied. It is called from the timer, window activation, opening
// menus, selection changes and after each command, so it must stay cheap and free of side effects.
void CMainFrame::UpdateCommandUi() {
    CInUseView* view = instrumentManager_ ? instrumentManager_->View() : nullptr;
    auto apply = [view](QAction* action, Command command, int position) {
        const CommandUi ui = view != nullptr ? view->CommandState(command, position) : CommandUi{};
        action->setEnabled(ui.enabled);
        // setChecked sends toggled but not triggered, and the commands hang on triggered, so
        // setting a tick here does not run its command.
        if (action->isCheckable()) {
            action->setChecked(ui.checked);
        }
    };
    for (const auto& [command, action] : commands_) {
        apply(action, command, 0);
    }
    for (const auto& [action, command] : extraCommandActions_) {
        apply(action, command, 0);
    }
    const QStringList remoteTexts =
        instrumentManager_ ? instrumentManager_->View()->RemoteGuiTexts() : QStringList();
    // With two running GUIs, slots 0 and 1 take their texts and slots 2 and 3 go back to "Not
    // Available". The slot number is also the position for which the view is asked, so the order
    // of RemoteGuiTexts must match the one OnCommand uses.
    for (int i = 0; i < 4; ++i) {
        activateRemote_[i]->setText(i < remoteTexts.size() ? remoteTexts.at(i)
                                                           : QStringLiteral("Not Available"));
        apply(activateRemote_[i], Command::ActivateRemoteGui, i);
    }
    QMdiSubWindow* current = mdi_->currentSubWindow();
    if (QAction* closeAction = ActionByText(QStringLiteral("&Close"))) {
        closeAction->setEnabled(current != nullptr && current != instrumentManager_);
    }
}

void CMainFrame::ActivateInstrumentManager() {
    if (!instrumentManager_) {
        return;
    }
    // Restored first, because making a minimised window active would leave it as an icon.
    if (instrumentManager_->isMinimized()) {
        instrumentManager_->showNormal();
    }
    mdi_->setActiveSubWindow(instrumentManager_);
}

// Picks the windows that Tile and Cascade place. Minimised ones are left out and counted; the
// count is added to *minimised, so the caller starts it at 0. Maximised ones go back to normal, or
// a new geometry would not show. The Instrument Manager moves to the front of the list and the
// others keep their order.
QList<QMdiSubWindow*> CMainFrame::ArrangedWindows(const QList<QMdiSubWindow*>& windows,
                                                  int* minimised) {
    QList<QMdiSubWindow*> placed;
    for (QMdiSubWindow* window : windows) {
        if (window->isMinimized()) {
            ++*minimised;
            continue;
        }
        if (window->isMaximized()) {
            window->showNormal();
        }
        if (window == instrumentManager_) {
            placed.prepend(window);
        } else {
            placed.append(window);
        }
    }
    return placed;
}

// Does nothing once the exit is confirmed, when the windows are about to close. Otherwise it gives
// the open windows their rectangles from TileWindows, the Instrument Manager first, and then sets
// the minimised ones out along the bottom.
void CMainFrame::Tile() {
    if (app_.ExitConfirmed()) {
        return;
    }
    QList<QMdiSubWindow*> windows = mdi_->subWindowList(QMdiArea::StackingOrder);
    std::reverse(windows.begin(), windows.end());  // from the top
    int minimised = 0;
    QList<QMdiSubWindow*> placed = ArrangedWindows(windows, &minimised);
    if (instrumentManager_ && !placed.isEmpty() && placed.first() != instrumentManager_ &&
        placed.contains(instrumentManager_.data())) {
        placed.removeAll(instrumentManager_.data());
        placed.prepend(instrumentManager_);
    }
    // The list asks for the height that shows all its rows; the other windows keep a title bar
    // and a few lines each.
    int listWants = 0;
    if (instrumentManager_ && !placed.isEmpty() && placed.first() == instrumentManager_) {
        const CInUseView* view = instrumentManager_->View();
        // The window's height less the list's viewport: title bar, filter line, header and
        // borders. Being a difference, it does not depend on how tall the window is now. With 90
        // pixels of this and 10 rows of 20, the list asks for 90 + 200 = 290.
        const int chrome = instrumentManager_->height() - view->viewport()->height();
        listWants =
            chrome + view->model()->rowCount() * view->verticalHeader()->defaultSectionSize();
    }
    // With a title bar of 30 pixels and lines of 16, this comes to 30 + 8 * 16 = 158.
    const int othersMinimum = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) +
                              kOtherWindowLines * fontMetrics().lineSpacing();
    // The rectangles come back in the order of placed, so the wish in listWants belongs to the
    // first window. It stays 0 when the Instrument Manager is minimised or absent.
    const TileLayout layout = TileWindows(mdi_->viewport()->rect(), static_cast<int>(placed.size()),
                                          minimised, kIconSpacing, listWants, othersMinimum);
    for (qsizetype k = 0; k < placed.size(); ++k) {
        placed.at(k)->setGeometry(layout.windows.at(static_cast<std::size_t>(k)));
    }
    // The icons of minimised windows in a row at the bottom.
    int x = 0;
    // In a viewport 600 high with 40 reserved, the icons stand at y = 561. They start at x = 0 and
    // move right by the icon spacing. The loop goes over windows, since placed no longer holds the
    // minimised ones.
    const int y = mdi_->viewport()->height() - layout.reservedHeight + 1;
    for (QMdiSubWindow* window : windows) {
        if (window->isMinimized()) {
            window->move(x, y);
            x += kIconSpacing.width();
        }
    }
}

// The list comes from the bottom of the stack to the top and the Instrument Manager is moved to
// its front, so it ends up behind the others. Raising the windows in turn rebuilds that stack, and
// the last one, now on top, becomes the active window.
void CMainFrame::Cascade() {
    if (app_.ExitConfirmed()) {
        return;
    }
    int minimised = 0;
    const QList<QMdiSubWindow*> placed =
        ArrangedWindows(mdi_->subWindowList(QMdiArea::StackingOrder), &minimised);
    // A title bar and 4 pixels more, so the title of a window stays visible above the one laid
    // over it.
    const int step = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + 4;
    const std::vector<QRect> layout =
        CascadeWindows(mdi_->viewport()->rect(), static_cast<int>(placed.size()), step);
    for (qsizetype k = 0; k < placed.size(); ++k) {
        placed.at(k)->setGeometry(layout.at(static_cast<std::size_t>(k)));
        placed.at(k)->raise();
    }
    if (!placed.isEmpty()) {
        mdi_->setActiveSubWindow(placed.last());
    }
}

void CMainFrame::FollowAreaResize(const QSize& oldSize, const QSize& newSize) {
    // The first resize of a viewport has no valid old size, and an empty area gives nothing to
    // scale from or to. The windows keep their places in these cases.
    if (!oldSize.isValid() || oldSize.isEmpty() || !newSize.isValid() || newSize.isEmpty() ||
        oldSize == newSize) {
        return;
    }
    for (QMdiSubWindow* window : mdi_->subWindowList()) {
        // A maximised window is fitted to the area by Qt and a minimised one is just an icon, so
        // neither is scaled.
        if (window->isMinimized() || window->isMaximized()) {
            continue;
        }
        window->setGeometry(ScaleToArea(window->geometry(), oldSize, newSize));
    }
}

// Reads the slots in order and leaves out empty ones, so the result has no gaps: with File1 and
// File3 stored and File2 missing, it holds two paths.
QStringList CMainFrame::RecentFiles() const {
    const platform::SettingsStore store(kRecentKey);
    QStringList files;
    for (int i = 1; i <= kRecentFiles; ++i) {
        const QString file = store.ReadText(QStringLiteral("File%1").arg(i), QString());
        if (!file.isEmpty()) {
            files.append(file);
        }
    }
    return files;
}

// Puts the file at the head of the stored list. Paths are made absolute first, so a file named in
// two ways is found as a duplicate: with A, B, C stored, opening B gives B, A, C. Beyond
// kRecentFiles the oldest drop out.
void CMainFrame::AddRecentFile(const QString& path) {
    QStringList files = RecentFiles();
    const QString full = QFileInfo(path).absoluteFilePath();
    files.removeAll(full);
    files.prepend(full);
    while (files.size() > kRecentFiles) {
        files.removeLast();
    }
    platform::SettingsStore store(kRecentKey);
    for (int i = 0; i < kRecentFiles; ++i) {
        const QString name = QStringLiteral("File%1").arg(i + 1);
        if (i < files.size()) {
            store.WriteText(name, files.at(i));
        } else {
            // Slots past the end of the list are removed, so no old path comes back at the next
            // reading.
            store.Remove(name);
        }
    }
    UpdateRecentMenu();
}

void CMainFrame::UpdateRecentMenu() {
    const QStringList files = RecentFiles();
    recentPlaceholder_->setVisible(files.isEmpty());
    for (int i = 0; i < kRecentFiles; ++i) {
        const bool used = i < files.size();
        recentActions_[i]->setVisible(used);
        if (used) {
            // The first slot reads "&1 name.txt", so its digit works as the menu's access key. The
            // status bar shows the full path, which tells apart files of the same name in
            // different folders.
            recentActions_[i]->setText(
                QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(files.at(i)).fileName()));
            recentActions_[i]->setStatusTip(files.at(i));
        }
    }
}

// Loads the file into a new window, even if it is already open; OpenOrReloadDocument is the way to
// avoid that. With activate false the operator's window stays current. The current window and its
// maximised state are noted first, because showing the new window changes both.
CVellTextWindow* CMainFrame::OpenDocument(const QString& path, bool activate) {
    QMdiSubWindow* const previous = mdi_->currentSubWindow();
    const bool previousMaximised = previous != nullptr && previous->isMaximized();
    auto* window = new CVellTextWindow;
    window->Load(path);
    window->setWindowTitle(QFileInfo(path).fileName());
    mdi_->addSubWindow(window);
    // The signal comes while the window is still being taken apart, so the tiling waits for the
    // event loop. During the exit, when the windows close together, it is left out.
    connect(window, &QObject::destroyed, this, [this] {
        if (!closingDown_) {
            QTimer::singleShot(0, this, &CMainFrame::Tile);
        }
    });
    window->show();
    AddRecentFile(path);
    if (activate) {
        Tile();
        mdi_->setActiveSubWindow(window);
        return window;
    }
    KeepInFront(previous, previousMaximised, window);
    // A window the operator maximised stays so; else the new one gets its share of the area.
    if (!previousMaximised) {
        Tile();
    }
    return window;
}

// Gives the current place back to front after behind was shown, and puts behind at the bottom of
// the stack. With front null no window was current before, and just the lowering is done.
void CMainFrame::KeepInFront(QMdiSubWindow* front, bool maximised, QMdiSubWindow* behind) {
    // Showing a window in an area in maximised mode maximises it and makes it current.
    if (behind->isMaximized()) {
        behind->showNormal();
    }
    if (front != nullptr) {
        mdi_->setActiveSubWindow(front);
        // Activating it may not bring the maximised state back, so that is checked and restored
        // here.
        if (maximised && !front->isMaximized()) {
            front->showMaximized();
        }
    }
    behind->lower();
    // The activations above can change which window is current, so the bar and the title are set
    // again for the final one.
    UseMenuBar();
    UpdateTitle();
}

// Compares absolute paths, so a relative and a full spelling of a file match. Windows of other
// kinds, such as the Instrument Manager, fail the cast and are passed over.
CVellTextWindow* CMainFrame::FindDocument(const QString& path) const {
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (QMdiSubWindow* window : mdi_->subWindowList()) {
        auto* text = qobject_cast<CVellTextWindow*>(window);
        if (text != nullptr && QFileInfo(text->Path()).absoluteFilePath() == wanted) {
            return text;
        }
    }
    return nullptr;
}

// A file that is already open is read again in its own window, which is neither activated nor
// moved. Otherwise OpenDocument opens it and makes it current.
CVellTextWindow* CMainFrame::OpenOrReloadDocument(const QString& path) {
    if (CVellTextWindow* open = FindDocument(path)) {
        open->Load(path);
        return open;
    }
    return OpenDocument(path);
}

// Shows a report from the Results folder in a single window that later reports reuse. That window
// is known by its title, kReportTitle. When it is open, the new text and plots go into it where it
// stands, and activate has no effect.
CVellTextWindow* CMainFrame::ShowReport(const QString& name, bool activate) {
    QMdiSubWindow* const previous = mdi_->currentSubWindow();
    const bool previousMaximised = previous != nullptr && previous->isMaximized();
    const QString path = platform::InstallPath(QStringLiteral("\\Results\\") + name);
    for (QMdiSubWindow* window : mdi_->subWindowList()) {
        auto* text = qobject_cast<CVellTextWindow*>(window);
        if (text != nullptr &&
            text->windowTitle() == QLatin1String(CVellTextWindow::kReportTitle)) {
            text->Load(path);
            AddRecentFile(path);
            ShowReportPlots(text, text->Text(), app_.Monitoring());
            return text;
        }
    }
    CVellTextWindow* window = OpenDocument(path, activate);
    // OpenDocument has titled the window with the file's name. The fixed title replaces it, so the
    // next call finds this window, and the frame's own title is then brought in line.
    window->setWindowTitle(QString::fromLatin1(CVellTextWindow::kReportTitle));
    UpdateTitle();
    ShowReportPlots(window, window->Text(), app_.Monitoring());
    // The plots take the keyboard focus into the new window, which makes it current.
    if (!activate) {
        KeepInFront(previous, previousMaximised, window);
    }
    return window;
}

void CMainFrame::OpenLoggingFile() {
    const QString folder = platform::InstallPath(QStringLiteral("\\Logging"));
    COpenLoggingFileDialog dialog(folder, this);
    if (dialog.exec() == QDialog::Accepted) {
        OpenDocument(folder + QLatin1Char('/') + dialog.FileName());
    }
}

void CMainFrame::OpenAnyFile() {
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), platform::InstallPath(QStringLiteral("\\Logging")),
        QStringLiteral("Logging Files (*.txt);;All Files (*)"));
    if (!path.isEmpty()) {
        OpenDocument(path);
    }
}

// Makes sure the folder exists before asking the desktop to open it. Where that fails, the path
// goes to the status bar and into a message box; kind fills the sentence, as in "The PC logging
// files are in" and then the folder.
void CMainFrame::OpenFolder(const QString& relative, const QString& kind) {
    const QString folder = platform::InstallPath(relative);
    platform::EnsureFolder(folder);
    if (app_.OpenLocation(QUrl::fromLocalFile(folder))) {
        return;
    }
    // Without a file browser on the desktop the operator still needs to know where to look.
    const QString where = QDir::toNativeSeparators(folder);
    SetStatusText(QStringLiteral("The PC ") + kind + QStringLiteral(" files are in ") + where);
    platform::Ui().MessageBox(QStringLiteral("No file browser could be opened on this desktop.\n\n"
                                             "The PC ") +
                                  kind + QStringLiteral(" files are in the folder:\n") + where,
                              QStringLiteral("Linescope"), platform::MessageIcon::Information,
                              platform::MessageButtons::Ok);
}

void CMainFrame::ShowOptions() {
    CAppOptionsDlg dialog(app_.Core().Settings().UserName(),
                          app_.Core().Settings().DatabaseWarnMegabytes(), this);
    if (dialog.exec() == QDialog::Accepted) {
        app_.Core().Settings().SetDatabaseWarnMegabytes(
            static_cast<std::uint16_t>(dialog.Options().databaseWarn));
        app_.Core().Settings().SetUserName(dialog.Options().userName);
        // The context holds its own copy of the name, so it is set beside the stored setting for
        // the change to count in this run too.
        app_.Core().Context().userName = dialog.Options().userName;
    }
}

namespace {

// Properties put on the windows that ShowConsoles makes. The first marks a text window as a
// console and names its remote GUI; the second names the instrument, by which HideConsoles finds
// the windows to close.
constexpr const char* kConsoleLabel = "remoteGuiLabel";
constexpr const char* kConsoleInstrument = "remoteGuiInstrument";

}  // namespace

// Documents and reports are text windows too, but lack the label property, and so stay out of the
// list.
QList<CVellTextWindow*> CMainFrame::ConsoleWindows() const {
    QList<CVellTextWindow*> consoles;
    for (QMdiSubWindow* window : mdi_->subWindowList()) {
        auto* text = qobject_cast<CVellTextWindow*>(window);
        if (text != nullptr && text->property(kConsoleLabel).isValid()) {
            consoles.append(text);
        }
    }
    return consoles;
}

// Opens or refreshes a console window for each remote GUI the launcher lists, of the selected
// instrument or of all. The text is the output so far: it does not grow by itself, and calling
// this again brings it up to date.
void CMainFrame::ShowConsoles(bool allInstruments) {
    remotegui::CRemoteGuiLauncher* launcher = app_.RemoteGuis();
    if (launcher == nullptr || !instrumentManager_) {
        return;
    }
    QList<CInstrument*> instruments;
    if (allInstruments) {
        instruments = app_.Core().Instruments().All();
    } else if (CInstrument* selected = instrumentManager_->View()->SelectedInstrument()) {
        instruments.append(selected);
    }
    for (CInstrument* instrument : instruments) {
        const QStringList texts = launcher->EntryTexts(*instrument);
        for (int position = 0; position < texts.size(); ++position) {
            // The part before the first " - " is the label: "A - B" gives "A". It finds the window
            // again on a later call.
            const QString label = texts.at(position).section(QStringLiteral(" - "), 0, 0);
            CVellTextWindow* console = nullptr;
            for (CVellTextWindow* open : ConsoleWindows()) {
                if (open->property(kConsoleLabel).toString() == label) {
                    console = open;
                }
            }
            if (console == nullptr) {
                console = new CVellTextWindow;
                console->setProperty(kConsoleLabel, label);
                console->setProperty(kConsoleInstrument, instrument->Name());
                console->setWindowTitle(QStringLiteral("Console - ") + label);
                mdi_->addSubWindow(console);
                console->show();
            }
            console->SetText(
                QString::fromLocal8Bit(launcher->ConsoleOutput(*instrument, position)));
        }
    }
    Tile();
}

// Without a selection, and with allInstruments false, nothing closes. ConsoleWindows returns a
// list of its own, so closing windows does not disturb the loop.
void CMainFrame::HideConsoles(bool allInstruments) {
    const CInstrument* selected =
        instrumentManager_ ? instrumentManager_->View()->SelectedInstrument() : nullptr;
    for (CVellTextWindow* console : ConsoleWindows()) {
        if (allInstruments ||
            (selected != nullptr &&
             console->property(kConsoleInstrument).toString() == selected->Name())) {
            console->close();
        }
    }
}

// Reads the placement that SavePlacement wrote. Where there is none, or it cannot be parsed, the
// frame takes 900 by 560 and startState_ keeps its initial value.
void CMainFrame::RestorePlacement() {
    const QString text = platform::SettingsStore().Text(platform::setting::kApplicationPos);
    const std::optional<WindowPlacement> placement = ParsePlacement(text);
    if (!placement) {
        resize(900, 560);
        return;
    }
    startState_ = StartShowState(*placement);
    // The normal geometry is set even when the frame will start maximised, so that restoring it
    // later returns to this place.
    setGeometry(placement->normal);
}

void CMainFrame::ShowAtStart() {
    if (startState_ == ShowState::Maximised) {
        showMaximized();
    } else {
        show();
    }
}

// Stores the geometry the frame has when it is neither maximised nor minimised, together with the
// state it is in now. Called right after the exit is confirmed, while the frame still stands as
// the operator left it.
void CMainFrame::SavePlacement() {
    WindowPlacement placement;
    placement.showState = static_cast<unsigned>(
        isMaximized() ? ShowState::Maximised
                      : (isMinimized() ? ShowState::Minimised : ShowState::Normal));
    placement.normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    platform::SettingsStore().WriteText(
        QString::fromLatin1(platform::setting::kApplicationPos.name), FormatPlacement(placement));
}

void CMainFrame::OnExit() {
    close();
}

void CMainFrame::ShowExitProgress(int done, int total) {
    // A range from 0 to 0 would turn the bar into a busy indicator, so a total of zero or less is
    // ignored.
    if (total <= 0) {
        return;
    }
    exitProgress_->setRange(0, total);
    exitProgress_->setValue(done);
    exitProgress_->show();
    // The lamps no longer refresh during the exit: the counts beside the bar follow it here.
    if (instrumentManager_ && instrumentManager_->View() != nullptr) {
        fleetSummary_->setText(instrumentManager_->View()->FleetSummary());
    }
    SetStatusText(QStringLiteral("Disconnecting the instruments before exit: %1 of %2 done")
                      .arg(done)
                      .arg(total));
}

// A close goes through twice. The first is ignored and starts ExitInOrder, which needs the event
// loop to keep running; exitRunning_ keeps further clicks from starting a second one. When the
// task has set shutDown_, its own close is accepted. After a "No" the task ends, exitRunning_ is
// cleared and the next close asks again.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (shutDown_) {
        event->accept();
        return;
    }
    event->ignore();
    if (!exitRunning_) {
        exitRunning_ = true;
        QCoro::connect(ExitInOrder(), this, [this] { exitRunning_ = false; });
    }
}

// Asks, then saves the placement, ends the instruments, closes the windows and quits. The question
// is skipped if the exit is already confirmed.
QCoro::Task<> CMainFrame::ExitInOrder() {
    if (!app_.ExitConfirmed()) {
        const platform::MessageAnswer answer = co_await platform::Ui().Ask(
            QStringLiteral("Are you sure you wish to exit Linescope?"), QStringLiteral("Linescope"),
            platform::MessageIcon::Question, platform::MessageButtons::YesNo);
        if (answer != platform::MessageAnswer::Yes) {
            co_return;
        }
        app_.SetExitConfirmed();
        SavePlacement();
    }
    // From here on a destroyed document window no longer starts a tiling.
    closingDown_ = true;
    if (eventWindow_) {
        eventWindow_->hide();
    }
    if (instrumentManager_) {
        app_.Core().SetExitProgressObserver([this](const app::CApplicationCore::ExitProgress& p) {
            ShowExitProgress(p.done, p.total);
        });
        SetStatusText(QStringLiteral("Ending the operations under way before exit"));
        // The commands, ticks and operations under way end before the instruments go.
        co_await instrumentManager_->CloseAtExit();
        // The observer holds this frame, so it is taken off the core as soon as the instruments
        // are done.
        app_.Core().SetExitProgressObserver(nullptr);
    }
    mdi_->closeAllSubWindows();
    // Set before the close is queued, or closeEvent would ignore that one and start over.
    shutDown_ = true;
    // From the event loop: this may still run inside the close that started it.
    QTimer::singleShot(0, this, &QWidget::close);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

// Moves one text from the queue into the event window, making the window if there is none. Three
// messages thus bring three texts. If the window lock is not had within kLockWait, the call
// returns and the text stays queued.
void CMainFrame::OnEventTextQueued() {
    if (app_.Monitoring() == nullptr) {
        return;
    }
    CEventTextQueue& queue = app_.Monitoring()->EventTexts();
    std::unique_lock windowLock(queue.WindowLock(), CEventTextQueue::kLockWait);
    if (!windowLock.owns_lock()) {
        return;
    }
    if (!eventWindow_) {
        eventWindow_ = new CNotifyEventDisplayDialog(this);
    }
    // To the front, never activated: the operator's focus stays where it is.
    if (!eventWindow_->isVisible()) {
        eventWindow_->show();
    } else if (!eventWindow_->isActiveWindow()) {
        eventWindow_->raise();
    }
    QString text;
    if (queue.TakeFirst(&text)) {
        eventWindow_->AddText(text);
    }
}

// Receives the numbered messages posted to the frame. The type is checked before the cast, and
// other events go to the base class; numbers not known here are dropped.
void CMainFrame::customEvent(QEvent* event) {
    if (event->type() != platform::CNumberedMessage::Type()) {
        QMainWindow::customEvent(event);
        return;
    }
    const auto* message = static_cast<platform::CNumberedMessage*>(event);
    switch (message->Message()) {
        case platform::kUserMessage + CEventTextQueue::kTextQueuedMessage:
            OnEventTextQueued();
            break;
        case CNotifyEventDisplayDialog::kClosedMessage: {
            // Starts out empty and stays so without monitoring. Otherwise it takes the lock that
            // OnEventTextQueued holds while it uses the window.
            std::unique_lock<platform::CTimedMutex> windowLock;
            if (app_.Monitoring() != nullptr) {
                windowLock = std::unique_lock(app_.Monitoring()->EventTexts().WindowLock(),
                                              CEventTextQueue::kLockWait);
            }
            // Forgetting the closed window makes the next event text open a new one.
            eventWindow_ = nullptr;
            break;
        }
        case kReportShownMessage:
            // Each period's report comes up behind whatever the operator works in.
            if (!app_.LastReport().isEmpty()) {
                ShowReport(app_.LastReport(), false);
            }
            break;
        default:
            break;
    }
}

}  // namespace shell
