/*
 * Runs a fleet of instruments without windows: connects the chosen ones, prints what happens as
 * JSON lines and logs to standard error. RunSuperviseTool checks the files, then Supervisor::Run
 * sets up monitoring, servers, signals and timers and stays in the Qt event loop. Connects and
 * reloads are coroutines in one task group on that loop and meet through plain flags, so after a
 * co_await the fleet may have changed. An instrument's line is printed when its state differs from
 * the one remembered in shown_. A stop waits for the task group before it takes the servers and
 * the monitoring down.
 */
#include "cli/supervise_tool.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include <sys/resource.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/application_core.h"
#include "app/connect_many.h"
#include "app/monitoring_wiring.h"
#include "cli/fleet_reload.h"
#include "cli/json_line.h"
#include "cli/metrics_endpoint.h"
#include "cli/service_log.h"
#include "cli/supervise_web.h"
#include "link/timed_socket.h"
#include "monitoring/notification_port.h"
#include "platform/async.h"
#include "platform/install_dir.h"
#include "platform/reload_signal.h"
#include "platform/service_notify.h"
#include "platform/settings_store.h"
#include "platform/stop_signal.h"
#include "platform/ui_services.h"
#include "results/report_generator_thread.h"
#include "results/results_manager.h"
#include "session/instrument_list_file.h"
#include "session/instrument_state.h"

using app::CApplicationCore;
using app::CInstrumentCollection;
using app::CMonitoringWiring;
using app::MonitoringOptions;

using session::CInstrument;
namespace instrument_list = session::instrument_list;

namespace cli {

QString SuperviseUsage() {
    return QStringLiteral(
        "usage: linescope-cli supervise [--install-dir DIR] [--settings FILE]\n"
        "                               [--duration SECONDS] [--answer yes|no]\n"
        "                               [--instrument NAME]... [--database CONNECT-STRING]\n"
        "                               [--health SECONDS] [--log-level LEVEL]\n"
        "                               [--metrics [ADDRESS:]PORT] [--web [ADDRESS:]PORT]\n"
        "--settings FILE  reads and writes the settings in this INI file instead of the standard\n"
        "                 places (made at exit when missing; its folder must exist)\n"
        "--health SECONDS prints each instrument's link figures as {\"event\":\"health\",...}\n"
        "                 at that interval (round trips in microseconds)\n"
        "--log-level LEVEL logs to standard error, one line per event at LEVEL or above:\n"
        "                 error (the default), warning, notice, info or debug; each line starts\n"
        "                 with its level as a word (\"warning: ...\"), or as the prefix <3>..<7>\n"
        "                 when standard error is the journal\n"
        "--metrics [ADDRESS:]PORT serves http://ADDRESS:PORT/metrics for Prometheus (loopback\n"
        "                 when no address is given; port 0 takes a free one)\n"
        "--web [ADDRESS:]PORT serves the fleet to a browser at http://ADDRESS:PORT/ (loopback\n"
        "                 when no address is given; any other needs the WebTokenFile setting;\n"
        "                 TLS with WebCertificate and WebKey; the same value as --metrics\n"
        "                 serves /metrics there too)\n"
        "SIGINT or SIGTERM stops it in order; SIGHUP reads the instrument list again: instruments\n"
        "that stay keep their connections, new ones connect, those gone disconnect; a list\n"
        "that is not whole (empty, cut inside a line, unreadable) is refused.\n"
        "Exit status: 0 stopped in order, 2 bad arguments or a named instrument not in the list,\n"
        "3 results not recorded (the results database was unusable), 4 settings file unusable,\n"
        "5 instrument list unreadable, 6 installation folder not a folder, 7 metrics address\n"
        "not available, 8 web view not available.\n");
}

// Reads the words in pairs of option and value and checks the form of the values only. Whether
// files are there is found out by CheckStart, and whether a named instrument exists by Run. A
// repeated option replaces its earlier value, except --instrument, which collects names.
std::optional<SuperviseOptions> ParseSuperviseArguments(const QStringList& words, QString& error) {
    SuperviseOptions options;
    for (qsizetype at = 0; at < words.size(); ++at) {
        const QString& option = words.at(at);
        // Every option takes a value, so a last word without a partner is refused before its name
        // is looked at.
        if (at + 1 >= words.size()) {
            error = option.startsWith(QLatin1String("--"))
                        ? option + QStringLiteral(" needs a value")
                        : QStringLiteral("unexpected ") + option;
            return std::nullopt;
        }
        const QString value = words.at(++at);
        if (option == QLatin1String("--install-dir")) {
            options.installDir = value;
        } else if (option == QLatin1String("--settings")) {
            options.settingsFile = value;
        } else if (option == QLatin1String("--log-level")) {
            const std::optional<LogLevel> level = ParseLogLevel(value);
            if (!level) {
                error = QStringLiteral("--log-level is error, warning, notice, info or debug");
                return std::nullopt;
            }
            options.logLevel = *level;
        } else if (option == QLatin1String("--duration")) {
            bool ok = false;
            options.durationSeconds = value.toInt(&ok);
            // 0 is accepted and means no time limit, since Run sets the duration timer only for
            // values above 0.
            if (!ok || options.durationSeconds < 0) {
                error = QStringLiteral("--duration needs a number of seconds");
                return std::nullopt;
            }
        } else if (option == QLatin1String("--answer")) {
            if (value != QLatin1String("yes") && value != QLatin1String("no")) {
                error = QStringLiteral("--answer is yes or no");
                return std::nullopt;
            }
            options.answerYes = value == QLatin1String("yes");
        } else if (option == QLatin1String("--instrument")) {
            options.instruments.append(value);
        } else if (option == QLatin1String("--database")) {
            options.database = value;
        } else if (option == QLatin1String("--health")) {
            bool ok = false;
            options.healthSeconds = value.toInt(&ok);
            // The upper bound is one day. Run turns the value into milliseconds as an int, and
            // 86400 * 1000 = 86,400,000 fits well.
            if (!ok || options.healthSeconds < 1 || options.healthSeconds > 86400) {
                error = QStringLiteral("--health needs a number of seconds from 1 to 86400");
                return std::nullopt;
            }
        } else if (option == QLatin1String("--metrics")) {
            // The address is only checked here and kept as text: Listen gets the text again, and
            // Run compares it with the --web text to see whether both share a port.
            if (!ParseMetricsAddress(value, error)) {
                return std::nullopt;
            }
            options.metrics = value;
        } else if (option == QLatin1String("--web")) {
            if (!web::ParseWebAddress(value, error)) {
                return std::nullopt;
            }
            options.web = value;
        } else {
            error = QStringLiteral("unknown option ") + option;
            return std::nullopt;
        }
    }
    return options;
}

namespace {

const char* AnswerName(platform::MessageAnswer answer) {
    switch (answer) {
        case platform::MessageAnswer::Ok:
            return "ok";
        case platform::MessageAnswer::Cancel:
            return "cancel";
        case platform::MessageAnswer::Yes:
            return "yes";
        case platform::MessageAnswer::No:
            return "no";
    }
    // Reached only by a value outside the enumeration.
    return "ok";
}

// What the windows would show, as JSON lines; questions take the answer given on the command line.
class ConsoleUi final : public platform::AUiServices {
public:
    explicit ConsoleUi(bool answerYes) : answerYes_(answerYes) {}

    platform::MessageAnswer MessageBox(const QString& text, const QString& caption,
                                       platform::MessageIcon icon,
                                       platform::MessageButtons buttons) override {
        // A box with nothing but Ok leaves no choice, so the command line's answer does not touch
        // it. With YesNoCancel a "no" is given as No and not as Cancel, so the asking code sees a
        // refusal and not a broken-off question.
        platform::MessageAnswer answer = platform::MessageAnswer::Ok;
        switch (buttons) {
            case platform::MessageButtons::Ok:
                break;
            case platform::MessageButtons::OkCancel:
                answer = answerYes_ ? platform::MessageAnswer::Ok : platform::MessageAnswer::Cancel;
                break;
            case platform::MessageButtons::YesNo:
            case platform::MessageButtons::YesNoCancel:
                answer = answerYes_ ? platform::MessageAnswer::Yes : platform::MessageAnswer::No;
                break;
        }
        JsonLine()
            .Add("event", "message")
            .Add("caption", caption)
            .Add("text", text)
            .Add("answer", AnswerName(answer))
            .Print();
        // What would warn the operator warns the log; the service itself runs on.
        const bool warns =
            icon == platform::MessageIcon::Warning || icon == platform::MessageIcon::Error;
        // Even a box with the error icon is logged as a warning. With the threshold at error it
        // therefore appears on standard output only.
        Log(warns ? LogLevel::Warning : LogLevel::Notice,
            caption + QStringLiteral(": ") + text + QStringLiteral(" (answered ") +
                QLatin1String(AnswerName(answer)) + QLatin1Char(')'));
        return answer;
    }
    void SetStatusText(const QString& text) override {
        JsonLine().Add("event", "status").Add("text", text).Print();
        Log(LogLevel::Info, text);
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void RequestRepaint() override {}
    void AlertSound() override {}

private:
    bool answerYes_;
};

class ConsoleNotifications final : public monitoring::ANotificationPort {
public:
    // Printing needs no queue, so the text is always reported as taken. Closing line feeds are cut
    // off because event texts may end with one, as those that ReloadList queues do.
    bool QueueEventText(const QString& text) override {
        QString shown = text;
        while (shown.endsWith(QLatin1Char('\n'))) {
            shown.chop(1);
        }
        JsonLine().Add("event", "notification").Add("text", shown).Print();
        Log(LogLevel::Notice, shown);
        return true;
    }
    void QueueMail(const QString& /*subject*/, const QString& /*body*/,
                   const QString& /*recipients*/) override {}
};

QByteArray HealthLine(const CInstrument& instrument) {
    const scpi::LinkHealthFigures f = instrument.LinkHealth().Figures();
    // The division drops the rest, so 2999 ms show as 2 seconds. An instrument without a
    // connection time shows 0 instead of the seconds since 1970. The wall clock is used, so
    // setting the system's clock shifts this figure.
    const qint64 connectedSeconds =
        f.connectedSinceMs > 0 ? (QDateTime::currentMSecsSinceEpoch() - f.connectedSinceMs) / 1000
                               : 0;
    return JsonLine()
        .Add("event", "health")
        .Add("name", instrument.Name())
        .Add("connected", instrument.Connected())
        .Add("transactions", f.transactions)
        .Add("roundTrips", f.roundTrips)
        .Add("rttLastUs", f.lastRoundTripUs)
        .Add("rttMeanUs", f.meanRoundTripUs)
        .Add("rttP95Us", f.p95RoundTripUs)
        .Add("timeouts", f.timeouts)
        .Add("failedReplies", f.failedReads)
        .Add("staleBytes", f.staleBytes)
        .Add("errorChecksFailed", f.errorChecksFailed)
        .Add("outOfStep", f.outOfStep)
        .Add("connects", f.connects)
        .Add("losses", f.losses)
        .Add("reconnections", f.reconnections)
        .Add("bytesIn", f.bytesIn)
        .Add("bytesOut", f.bytesOut)
        .Add("connectedSeconds", connectedSeconds)
        .Object();
}

// What an instrument's line shows. Compared before a line is made, since making every line of
// a fleet of thousands at each connect's end made the connects and the stop take minutes.
struct ShownState {
    QString name;
    bool connected = false;
    session::InstrumentState state = session::InstrumentState::None;
    qint64 minutesLeft = -1;  // -1: not shown
    QString status;
    bool testRunning = false;
    bool control = false;
    bool lock = false;
    QString lockHolder;
    QString controlHolder;
    QString version;
    QString lastDisconnect;
    // Compares every field, and a difference in one of them prints a line. A field that changes
    // with each look, such as a count of seconds, would print a line per instrument at each
    // refresh.
    bool operator==(const ShownState&) const = default;
};

ShownState ShownStateOf(const CInstrument& instrument,
                        const session::InstrumentStateContext& context) {
    ShownState shown;
    shown.name = instrument.Name();
    shown.connected = instrument.Connected();
    shown.state = session::StateOf(instrument, context);
    // The time left is worked out only for a lost instrument that is going to be tried again.
    // Otherwise the -1 stays and InstrumentLine leaves the figure out. Whole minutes keep a
    // waiting instrument from printing a new line every second.
    if (shown.state == session::InstrumentState::Lost && context.reconnectEnabled) {
        shown.minutesLeft = session::ReconnectMinutesLeft(instrument, context);
    }
    shown.status = instrument.StatusColourName();
    shown.testRunning = instrument.TestRunning();
    shown.control = instrument.ControlledByMe();
    shown.lock = instrument.LockedByMe();
    shown.lockHolder = instrument.LockHolder();
    shown.controlHolder = instrument.ControlHolder();
    shown.version = instrument.Version();
    shown.lastDisconnect = instrument.LastConnected();
    return shown;
}

QByteArray InstrumentLine(const ShownState& shown) {
    JsonLine line;
    line.Add("event", "instrument")
        .Add("name", shown.name)
        .Add("connected", shown.connected)
        .Add("state", session::StateName(shown.state));
    if (shown.minutesLeft >= 0) {
        line.Add("minutesLeft", shown.minutesLeft);
    }
    return line.Add("status", shown.status)
        .Add("testRunning", shown.testRunning)
        .Add("control", shown.control)
        .Add("lock", shown.lock)
        .Add("lockHolder", shown.lockHolder)
        .Add("controlHolder", shown.controlHolder)
        .Add("version", shown.version)
        .Add("lastDisconnect", shown.lastDisconnect)
        .Object();
}

QString Names(const QStringList& names) {
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

// Runs the event loop until the task has ended (at once when it already has).
void RunUntilDone(QCoro::Task<> task) {
    // Needed for a task that ends within connect(): its quit() comes before the loop runs and has
    // no effect, so exec() would not return.
    bool done = false;
    QObject context;
    QCoro::connect(std::move(task), &context, [&done] {
        done = true;
        QCoreApplication::quit();
    });
    if (!done) {
        QCoreApplication::exec();
    }
}

class Supervisor {
public:
    // How often the instrument lines look at the clock, so a status reply that is late shows as
    // "not answering" while it is still waited for.
    static constexpr int kStateRefreshMs = 1000;

    explicit Supervisor(const SuperviseOptions& options)
        : options_(options), ui_(options.answerYes) {}

    // Sets everything up, then stays in the event loop until a stop has run to its end, and
    // returns the exit status. The monitoring is made before the list is loaded and gets the
    // instruments afterwards. No instrument is connected during the set-up: the connects start
    // from the loop. A return before the loop has to go through EndEarly, which shuts the
    // monitoring down.
    int Run() {
        platform::SetUiServices(&ui_);
        core_.Start(options_.installDir);
        for (const QString& warning : core_.Settings().LoadWarnings()) {
            JsonLine().Add("event", "setting").Add("text", warning).Print();
            Log(LogLevel::Warning, warning);
        }
        StartMonitoring();
        core_.LoadInstruments();
        monitoring_->AttachInstruments();
        CInstrumentCollection& instruments = core_.Instruments();
        // A single unknown name ends the run before any connection is made, instead of supervising
        // only a part of what was asked for.
        for (const QString& name : options_.instruments) {
            CInstrument* instrument = instruments.FindByName(name);
            if (instrument == nullptr) {
                Log(LogLevel::Error, QStringLiteral("no instrument named ") + name);
                return EndEarly(SuperviseExit::Usage);
            }
            Choose(instrument);
        }
        // No names means the whole fleet. Chosen() applies the same rule to instruments that a
        // reload adds, so the two must stay in step.
        if (options_.instruments.isEmpty()) {
            for (int index = 0; index < instruments.InstrumentCount(); ++index) {
                Choose(instruments.InstrumentAt(index));
            }
        }
        core_.Timers()->SetTickObserver([this] { PrintChanges(); });
        const bool sharedPort = !options_.web.isEmpty() && options_.web == options_.metrics;
        if (!options_.metrics.isEmpty() && !sharedPort && !StartMetrics()) {
            return EndEarly(SuperviseExit::MetricsUnavailable);
        }
        if (!options_.web.isEmpty() && !StartWeb(sharedPort)) {
            return EndEarly(SuperviseExit::WebUnavailable);
        }

        // Both signal objects call into this supervisor. As locals of Run they exist while the
        // loop runs and are gone before the members they use.
        const platform::CStopSignal stopSignal(
            [this] { RequestStop(QStringLiteral("asked to stop")); });
        const platform::CReloadSignal reloadSignal([this] { RequestReload(); });
        if (options_.healthSeconds > 0) {
            QObject::connect(&healthTimer_, &QTimer::timeout, &context_, [this] { PrintHealth(); });
            healthTimer_.start(options_.healthSeconds * 1000);
        }
        // The fleet's ticks call PrintChanges too. The overlap prints nothing twice, since a line
        // is written only for a state that differs from the last one shown.
        QObject::connect(&stateTimer_, &QTimer::timeout, &context_, [this] { PrintChanges(); });
        stateTimer_.start(kStateRefreshMs);
        // The manager's watchdog hears from the event loop, so a loop that hangs gets restarted.
        if (notifier_.KeepAliveIntervalMs() > 0) {
            QObject::connect(&keepAlive_, &QTimer::timeout, &context_,
                             [this] { notifier_.KeepAlive(); });
            // StopInOrder does not stop this timer, so the watchdog still hears from the loop
            // while the stop waits for connects to end.
            keepAlive_.start(notifier_.KeepAliveIntervalMs());
        }
        if (options_.durationSeconds > 0) {
            QTimer::singleShot(options_.durationSeconds * 1000, &context_,
                               [this] { RequestStop(QStringLiteral("the duration is over")); });
        }
        // Ready once the list is read and the timers run: connecting a fleet with silent
        // instruments may take longer than a manager waits for a start.
        QTimer::singleShot(0, &context_, [this] {
            // Remembered together with the Ready text, so UpdateStatus later sends only what
            // differs from it. A stop signal may already have come by the time this runs, hence
            // the test before the connects are started.
            status_ = FleetStatus();
            notifier_.Ready(status_);
            Log(LogLevel::Notice, QStringLiteral("supervising %1 instruments").arg(chosen_.size()));
            if (!stopRequested_) {
                work_.Start(ConnectChosen(chosen_));
            }
        });
        core_.StartTimers();
        QCoreApplication::exec();

        // ui_ goes away with this object, so the pointer that the rest of the program uses is
        // taken back first.
        platform::SetUiServices(nullptr);
        return static_cast<int>(ExitStatus());
    }

private:
    // Before the event loop served anything: shuts the monitoring and the core down again.
    int EndEarly(SuperviseExit exit) {
        // Shutdown is a coroutine and may need an event loop, but Run has not entered its own yet;
        // RunUntilDone turns one for just this task.
        RunUntilDone(monitoring_->Shutdown());
        platform::SetUiServices(nullptr);
        return static_cast<int>(exit);
    }

    // Asked to record into a named database and could not (it could not be opened, or results
    // were still held back or refused at exit): the caller must know.
    SuperviseExit ExitStatus() const {
        // Only a database named on the command line turns trouble into a failing status. Run asks
        // after the loop has ended, when the monitoring has been shut down, so results still held
        // back at the end count too.
        if (!options_.database.isEmpty() && monitoring_->RecordingTroubled()) {
            Log(LogLevel::Error,
                QStringLiteral("results were not recorded: ") +
                    (monitoring_->DatabaseFailure().isEmpty()
                         ? QStringLiteral(
                               "the results database was unavailable or refused an instrument")
                         : monitoring_->DatabaseFailure()));
            return SuperviseExit::NotRecorded;
        }
        return SuperviseExit::Stopped;
    }
    // Serves the metrics page until the supervisor ends; says where, or why it cannot.
    bool StartMetrics() {
        // The number of notifications is handed over as a function, so the page shows the count at
        // the time of the request. The status period is passed as a value and stays as it was at
        // the start.
        metrics_ = std::make_unique<CMetricsEndpoint>(CMetricsCollector(
            core_.Instruments(), *monitoring_, [this] { return notificationsSent_; },
            core_.Timers()->StatusPeriodSeconds()));
        QString error;
        if (!metrics_->Listen(options_.metrics, error)) {
            std::fprintf(stderr, "linescope-cli supervise: metrics: %s\n", qPrintable(error));
            metrics_.reset();
            return false;
        }
        // With port 0 the system picks a free port, so the line takes address and port from the
        // endpoint; the option's text would still say 0.
        JsonLine()
            .Add("event", "metrics")
            .Add("address", metrics_->Address().address.toString())
            .Add("port", static_cast<int>(metrics_->Address().port))
            .Print();
        return true;
    }
    // Serves the web view until the supervisor ends, with the metrics page on its port when asked.
    bool StartWeb(bool withMetrics) {
        std::function<QByteArray()> metricsPage;
        if (withMetrics) {
            // std::function needs something that can be copied; the shared pointer lets all copies
            // of the page function use one collector and keeps it alive as long as they exist.
            auto collector = std::make_shared<CMetricsCollector>(
                core_.Instruments(), *monitoring_, [this] { return notificationsSent_; },
                core_.Timers()->StatusPeriodSeconds());
            metricsPage = [collector] { return FormatMetrics(collector->Snapshot()); };
        }
        web_ = StartWebView(options_.web, core_.Instruments(), *monitoring_,
                            core_.Timers()->StatusPeriodSeconds(), std::move(metricsPage));
        return web_ != nullptr;
    }
    // Results database, notifications, mail and reports; event texts go to the console.
    void StartMonitoring() {
        MonitoringOptions options;
        options.firstConnect = options_.database;
        monitoring_ = std::make_unique<CMonitoringWiring>(core_, options);
        monitoring_->SetEventTextConsumer([this](const QString& text) {
            ++notificationsSent_;
            notifications_.QueueEventText(text);
        });
        monitoring_->SetReportConsumer([](const QString& path, bool /*showWindow*/) {
            JsonLine().Add("event", "report").Add("file", path).Print();
            Log(LogLevel::Info, QStringLiteral("report written: ") + path);
        });
        monitoring_->SetAlertConsumer([] { JsonLine().Add("event", "alert").Print(); });
        // The database connects in the background; each manager made reports control changes.
        monitoring_->SetManagerObserver([](results::ResultsManager* manager) {
            // The observer sits on the history of one manager and has to be set again on each new
            // one. Without a manager there is nothing to attach it to.
            if (manager == nullptr) {
                return;
            }
            manager->History().SetObserver(
                [](const QString& instrument, const results::RunEvent& change) {
                    JsonLine()
                        .Add("event", "control")
                        .Add("instrument", instrument)
                        .Add("kind", change.kind)
                        .Add("user", change.user)
                        .Add("pc", change.pc)
                        .Add("reason", change.reason)
                        .Print();
                });
        });
        // Comes after all consumers are set, since an event raised while the monitoring starts
        // would otherwise find nobody to take it.
        monitoring_->Start();
    }

    // A copy of the list: the chosen instruments may change meanwhile.
    QCoro::Task<> ConnectChosen(std::vector<CInstrument*> which) {
        // Counts calls under way, not instruments. RequestReload waits until it is back at 0, so a
        // reload does not remove instruments that a connect is still using.
        ++connecting_;
        app::ConnectManyHooks hooks;
        hooks.connect = [](CInstrument& instrument) { return instrument.ConnectOrKeepTrying(); };
        // Each end looks at its own instrument, and the full scan follows once at the bottom. With
        // 2000 instruments a scan at each end would make 2000 * 2000 = 4,000,000 comparisons
        // instead of about 4000.
        hooks.ended = [this](CInstrument& instrument, bool) { PrintChangesOf(instrument); };
        hooks.stop = [this] { return stopRequested_; };
        co_await app::ConnectMany(QList<CInstrument*>(which.begin(), which.end()),
                                  std::move(hooks));
        --connecting_;
        PrintChanges();
    }

    session::InstrumentStateContext StateContext() {
        const session::CFleetTimers* timers = core_.Timers();
        return session::ReadInstrumentStateContext(
            timers != nullptr ? timers->StatusPeriodSeconds()
                              : session::CFleetTimers::kDefaultStatusSeconds);
    }

    // Every instrument's line that changed: the clock and the ticks may change any of them.
    void PrintChanges() {
        PrintHeld();
        // Read once for the whole scan, so all instruments are judged by the same context. The
        // scan covers the whole collection, while the chosen set matters only for the connected
        // count.
        const session::InstrumentStateContext context = StateContext();
        CInstrumentCollection& instruments = core_.Instruments();
        for (int index = 0; index < instruments.InstrumentCount(); ++index) {
            PrintIfChanged(*instruments.InstrumentAt(index), context);
        }
        UpdateStatus();
    }

    // The one instrument's line, when it changed: what one connect or disconnect ending shows,
    // in time that does not grow with the fleet.
    void PrintChangesOf(const CInstrument& instrument) {
        PrintHeld();
        PrintIfChanged(instrument, StateContext());
        UpdateStatus();
    }

    void PrintHeld() {
        if (results::ResultsManager* manager = monitoring_ ? monitoring_->Manager() : nullptr) {
            const qint64 held = manager->HeldBatchCount();
            // Prints a number of held batches when it is new and not 0. The last number is
            // remembered even when it is 0, so the same count coming back is shown again: 3, 3, 0,
            // 3 prints two lines.
            if (held > 0 && held != heldShown_) {
                JsonLine().Add("event", "held").Add("text", manager->HeldLocallyText(held)).Print();
            }
            heldShown_ = held;
        }
    }

    void PrintIfChanged(const CInstrument& instrument,
                        const session::InstrumentStateContext& context) {
        ShownState state = ShownStateOf(instrument, context);
        // One look-up finds the last state or puts in an empty one. The flag is needed because a
        // new instrument must be printed even when its state equals that empty one.
        const auto [last, first] = shown_.try_emplace(&instrument);
        if (!first && state == last->second) {
            return;
        }
        const bool wasConnected = !first && last->second.connected;
        // The count moves only when a shown state changes, so it agrees with the lines printed. A
        // new instrument counts as not connected before: if it is first seen connected, that adds
        // 1. Instruments outside the chosen set leave the count alone.
        if (state.connected != wasConnected && chosenSet_.contains(&instrument)) {
            connectedChosen_ += state.connected ? 1 : -1;
        }
        last->second = std::move(state);
        const QByteArray line = InstrumentLine(last->second);
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fputc('\n', stdout);
        // Standard output into a pipe is buffered in blocks, so without this a reader would see
        // the line much later.
        std::fflush(stdout);
        // Asked beforehand to spare the conversion of the text when debug lines are not wanted.
        if (LogWanted(LogLevel::Debug)) {
            Log(LogLevel::Debug, QString::fromUtf8(line));
        }
    }

    // What the service manager's status line says about the chosen instruments, as their lines
    // show them.
    QString FleetStatus() const {
        return QStringLiteral("%1 of %2 instruments connected")
            .arg(connectedChosen_)
            .arg(chosen_.size());
    }

    void UpdateStatus() {
        const QString status = FleetStatus();
        // Only a changed text is sent. Once stopping_ is set nothing more goes out, so the last
        // PrintChanges does not write over the "stopping" text.
        if (status != status_ && !stopping_) {
            status_ = status;
            notifier_.Status(status_);
        }
    }

    void Choose(CInstrument* instrument) {
        // The vector keeps the order for connecting and for the health lines, the set answers the
        // membership test in PrintIfChanged quickly. Both have to change together.
        chosen_.push_back(instrument);
        chosenSet_.insert(instrument);
        const auto shown = shown_.find(instrument);
        // PrintIfChanged counts changes only, so an instrument already shown as connected must be
        // added to the count here or it would be missing from it.
        if (shown != shown_.end() && shown->second.connected) {
            ++connectedChosen_;
        }
    }

    void Unchoose(CInstrument* instrument) {
        chosen_.erase(std::remove(chosen_.begin(), chosen_.end(), instrument), chosen_.end());
        if (chosenSet_.erase(instrument) == 0) {
            return;
        }
        // The last shown state tells whether this instrument was part of the count, so its entry
        // in shown_ may be erased only after this call. ReloadList keeps to that order.
        const auto shown = shown_.find(instrument);
        if (shown != shown_.end() && shown->second.connected) {
            --connectedChosen_;
        }
    }

    void PrintHealth() {
        for (const CInstrument* instrument : chosen_) {
            const QByteArray line = HealthLine(*instrument);
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
            std::fputc('\n', stdout);
            Log(LogLevel::Debug, QString::fromUtf8(line));
        }
        // One flush after the loop is enough for all the lines of this round.
        std::fflush(stdout);
    }

    bool AnyBusy() {
        CInstrumentCollection& instruments = core_.Instruments();
        for (int index = 0; index < instruments.InstrumentCount(); ++index) {
            if (instruments.InstrumentAt(index)->IsBusy()) {
                return true;
            }
        }
        // A removal that is not finished counts as busy too, so a reload does not start on top of
        // what the last one left.
        return instruments.PendingRemovals() > 0;
    }

    // Only while no instrument is busy; signals that come meanwhile ask for one more reading of
    // the list.
    void RequestReload() {
        // A reload begun now would add work to the group that the stop is waiting for.
        if (stopRequested_) {
            return;
        }
        // When the way is not clear the request comes back every 50 ms. The pending flag allows
        // one such timer at a time, so ten signals during a long reload lead to a single further
        // one.
        if (reloading_ || connecting_ > 0 || AnyBusy()) {
            if (!reloadPending_) {
                reloadPending_ = true;
                QTimer::singleShot(50, &context_, [this] {
                    // Cleared before the new try; otherwise a try that still finds the fleet busy
                    // could not set the next timer, and the request would be lost.
                    reloadPending_ = false;
                    RequestReload();
                });
            }
            return;
        }
        // Must be set before Reload() is called: the coroutine runs at once up to its first wait
        // and may even end there, as with a refused list. Set afterwards, the flag would stay true
        // and block later reloads.
        reloading_ = true;
        notifier_.Reloading(QStringLiteral("reading the instrument list again"));
        work_.Start(Reload());
    }

    // The list as the file says now; the instruments that stay are not touched. A list that
    // cannot be read leaves the fleet as it is.
    QCoro::Task<> Reload() {
        // ReloadList has more than one way out. Awaiting it here makes the flag and the Ready
        // message follow on each of them, so the service manager, told of the reload before, also
        // hears that it is over.
        co_await ReloadList();
        reloading_ = false;
        if (!stopRequested_) {
            status_ = FleetStatus();
            notifier_.Ready(status_);
        }
    }

    QCoro::Task<> ReloadList() {
        CInstrumentCollection& instruments = core_.Instruments();
        // The settings are read again with the list: what was edited beside it counts from now.
        platform::SettingsStore::Refresh();
        const QString path = instruments.ListFilePath();
        ReloadedList listed = ReadListForReload(path, core_.Context());
        // This refusal turns down the whole file, and the coroutine ends before the fleet is
        // touched. The similarly named refusals below hold messages and lines from a list that is
        // otherwise taken.
        if (listed.refusal) {
            const QString text = QStringLiteral(
                                     "the instrument list %1 is not taken: %2; the "
                                     "instruments stay as they are")
                                     .arg(QDir::toNativeSeparators(path), *listed.refusal);
            JsonLine()
                .Add("event", "reload")
                .Add("refused", text)
                .Add("kept", static_cast<qint64>(instruments.InstrumentCount()))
                .Print();
            Log(LogLevel::Warning, text);
            co_return;
        }
        for (const QString& message : listed.refusals.messages) {
            platform::Ui().SetStatusText(message);
            monitoring_->QueueEventText(message + QLatin1Char('\n'));
        }
        // The removed entries point to instruments the collection still holds, while the added
        // ones are new objects that are moved into the collection further down.
        FleetReload plan = PlanFleetReload(instruments.All(), std::move(listed.instruments));
        instruments.SetKeptLines(listed.refusals.keptLines);

        QStringList removedNames;
        for (CInstrument* instrument : plan.removed) {
            // Noted now because the instrument is gone by the time the names are printed.
            removedNames << instrument->Name();
            // Dropped from the chosen first: a tick during the disconnect's wait polls it no more.
            Unchoose(instrument);
            if (instrument->Connected()) {
                co_await instrument->Disconnect(false);
            }
            // Other code runs on the loop during the disconnect and may have removed the
            // instrument, so the pointer is looked up in the collection before it is used again.
            if (!instruments.All().contains(instrument)) {
                continue;  // gone meanwhile
            }
            // The order matters: the last line needs the living instrument, and the monitoring
            // hears of the removal while the object still exists. The remembered state goes before
            // the object does, because shown_ is keyed by address and a later instrument at the
            // same address would inherit it.
            PrintChangesOf(*instrument);
            monitoring_->InstrumentRemoving(*instrument);
            shown_.erase(instrument);
            instruments.Remove(instrument);
        }

        QStringList addedNames;
        std::vector<CInstrument*> toConnect;
        monitoring::AResultsPort* results = core_.Context().results;
        for (auto& fresh : plan.added) {
            CInstrument& instrument = instruments.Add(std::move(fresh));
            addedNames << instrument.Name();
            monitoring_->InstrumentAdded(instrument);
            // There may be no results port, or its database may not be ready yet; the state is
            // then not written here.
            if (results != nullptr && results->DatabaseInitialised()) {
                results->SetInstrumentState(instrument.Name(),
                                            results::instrument_state::kNotConnected);
            }
            // With names on the command line, an added instrument that is not among them joins the
            // collection and gets its lines, but is neither connected nor counted.
            if (Chosen(instrument.Name())) {
                Choose(&instrument);
                toConnect.push_back(&instrument);
            }
        }
        JsonLine()
            .Add("event", "reload")
            .Add("added", addedNames.join(QLatin1Char(',')))
            .Add("removed", removedNames.join(QLatin1Char(',')))
            .Add("kept", static_cast<qint64>(plan.kept.size()))
            .Print();
        Log(LogLevel::Notice, QStringLiteral("instrument list read again: added %1; removed %2; "
                                             "%3 kept")
                                  .arg(Names(addedNames), Names(removedNames))
                                  .arg(plan.kept.size()));
        // Awaited as a part of the reload, so Ready is sent only when the new connects have ended,
        // and further reload requests wait until then.
        co_await ConnectChosen(std::move(toConnect));
    }

    bool Chosen(const QString& name) const {
        // Case does not matter here, so a named instrument that one reload removes and another
        // brings back in different capitals is chosen again.
        return options_.instruments.isEmpty() ||
               options_.instruments.contains(name, Qt::CaseInsensitive);
    }

    void RequestStop(const QString& why) {
        // The first request wins. The end of the duration or a second signal may still come while
        // the stop is under way and must not start it again.
        if (stopRequested_) {
            return;
        }
        // Set before the waits are cut short: a connect that wakes up must already find the flag,
        // or the run could go on to the next instrument.
        stopRequested_ = true;
        // A call that waits on a silent instrument ends now instead of at its time-out.
        scpi::CTimedSocket::StopAllWaits();
        Log(LogLevel::Notice, QStringLiteral("stopping: ") + why);
        notifier_.Stopping(QStringLiteral("stopping: ") + why);
        // This quit() ends the exec() in Run, which then works out the exit status.
        QCoro::connect(StopInOrder(), &context_, [] { QCoreApplication::quit(); });
    }

    // Everything that reads an instrument ends before the instruments go: the timers, the
    // connects and reloads under way, the ticks' parts, the metrics page; then the shut-down.
    QCoro::Task<> StopInOrder() {
        // These timers stop first, so they print nothing between the steps below, while the
        // instruments are being taken out of use.
        healthTimer_.stop();
        stateTimer_.stop();
        session::CFleetTimers* timers = core_.Timers();
        if (timers != nullptr) {
            timers->StopTimers();
        }
        // A connect or reload under way still holds pointers to instruments and may change the
        // collection, so nothing they use may go before they have ended.
        co_await work_.WhenIdle();
        if (timers != nullptr) {
            co_await timers->Stop();
            timers->SetTickObserver({});
        }
        // stopRequested_ keeps new work out from the first request on, while this flag is set only
        // now and silences just the status text. The PrintChanges that follows still writes the
        // last instrument lines.
        stopping_ = true;
        PrintChanges();
        // Both servers read the instruments and the monitoring, so they go before the shutdown
        // below.
        metrics_.reset();
        web_.reset();
        chosen_.clear();
        chosenSet_.clear();
        connectedChosen_ = 0;
        co_await monitoring_->Shutdown();
        shown_.clear();
    }

    // A reference, so the options must live longer than the supervisor.
    const SuperviseOptions& options_;
    ConsoleUi ui_;
    ConsoleNotifications notifications_;
    platform::CServiceNotifier notifier_;
    CApplicationCore core_;
    // Shut down before the core: the instruments go before what their followers use.
    std::unique_ptr<CMonitoringWiring> monitoring_;
    // Goes before the monitoring it reads.
    std::unique_ptr<CMetricsEndpoint> metrics_;
    std::unique_ptr<web::CWebServer> web_;
    qint64 notificationsSent_ = 0;
    // Pointers without ownership: the collection holds the instruments, and a reload takes one out
    // of here before it removes it there.
    std::vector<CInstrument*> chosen_;
    std::unordered_set<const CInstrument*> chosenSet_;
    // How many of the chosen instruments' lines say connected.
    qint64 connectedChosen_ = 0;
    // The state each instrument's line last showed, by the address of the instrument.
    std::unordered_map<const CInstrument*, ShownState> shown_;
    // The status text last sent to the service manager.
    QString status_;
    int connecting_ = 0;
    bool reloading_ = false;
    bool reloadPending_ = false;
    bool stopRequested_ = false;
    bool stopping_ = false;
    qint64 heldShown_ = 0;
    QTimer healthTimer_;
    QTimer stateTimer_;
    QTimer keepAlive_;
    // The connects and reloads under way; the stop awaits them before the instruments go.
    platform::CTaskGroup work_;
    // Last, so it goes first: what the timers and posted calls reach through it stops with it.
    QObject context_;
};

// Why the settings file cannot serve; nothing when it can. A missing file is started from the
// defaults and written at exit, so only its folder must be there.
std::optional<QString> SettingsFileProblem(const QString& path) {
    const QFileInfo info(path);
    // A relative path is resolved against the working directory: for "conf/run.ini" the folder
    // conf must be there, though the file need not be.
    if (!info.exists()) {
        if (!info.absoluteDir().exists()) {
            return QStringLiteral("the folder of the settings file %1 does not exist")
                .arg(QDir::toNativeSeparators(path));
        }
        return std::nullopt;
    }
    QFile file(path);
    // A folder exists too, hence the test for a file. Opening it is the real test of whether this
    // process may read it.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("the settings file %1 cannot be read")
            .arg(QDir::toNativeSeparators(path));
    }
    file.close();
    // QSettings reads the file on construction and reports a malformed one through status().
    // Nothing is set on it, so the check does not change the file.
    const QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        return QStringLiteral("the settings file %1 is not in the INI form")
            .arg(QDir::toNativeSeparators(path));
    }
    return std::nullopt;
}

// The settings, the installation folder and the instrument list, checked before anything is
// started: a run that stops here writes nothing back over them.
std::optional<SuperviseExit> CheckStart(const SuperviseOptions& options) {
    if (!options.settingsFile.isEmpty()) {
        if (const auto problem = SettingsFileProblem(options.settingsFile)) {
            Log(LogLevel::Error, *problem);
            return SuperviseExit::SettingsUnusable;
        }
        // Comes after the check, so an unusable file is not taken into use. The path is made
        // absolute so that a later change of the working directory does not lead to another file.
        platform::SettingsStore::UseFile(QFileInfo(options.settingsFile).absoluteFilePath());
    }
    if (!options.installDir.isEmpty() && !QFileInfo(options.installDir).isDir()) {
        Log(LogLevel::Error, QStringLiteral("the installation folder %1 is not a folder")
                                 .arg(QDir::toNativeSeparators(options.installDir)));
        return SuperviseExit::InstallDirUnusable;
    }
    // Serves only to work out where the list lies, with the default installation folder when none
    // was given; it is dropped when this function ends.
    session::CSessionContext context;
    context.installDir = options.installDir.isEmpty() ? platform::InstallDir() : options.installDir;
    const QString listPath = context.Path(QString::fromLatin1(instrument_list::kFileName));
    const QFileInfo list(listPath);
    // A missing list is no error: the run starts without it, and a reload can read one made later.
    // A list that is there but cannot be opened does end the run.
    if (list.exists()) {
        QFile file(listPath);
        if (!list.isFile() || !file.open(QIODevice::ReadOnly)) {
            Log(LogLevel::Error, QStringLiteral("the instrument list %1 cannot be read")
                                     .arg(QDir::toNativeSeparators(listPath)));
            return SuperviseExit::ListUnreadable;
        }
    } else {
        Log(LogLevel::Notice, QStringLiteral("there is no instrument list %1 yet")
                                  .arg(QDir::toNativeSeparators(listPath)));
    }
    return std::nullopt;
}

// Every instrument and every metrics client holds a descriptor: a fleet of thousands needs more
// than the usual soft limit of 1024, and running out stops every reconnection.
bool RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        Log(LogLevel::Warning, QStringLiteral("the open-file limit cannot be read: %1")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (limit.rlim_cur == limit.rlim_max) {
        return true;
    }
    // Kept for the warning below, since the field is overwritten before the call that may fail.
    const rlim_t soft = limit.rlim_cur;
    // A process may raise its soft limit up to the hard one without special rights: with 1024 soft
    // and 4096 hard it gets 4096.
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        Log(LogLevel::Warning, QStringLiteral("the open-file limit stays at %1: %2")
                                   .arg(static_cast<qulonglong>(soft))
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

}  // namespace

int RunSuperviseTool(const SuperviseOptions& options) {
    // Comes first because the steps below may log, and until now only errors would be written.
    SetLogThreshold(options.logLevel, platform::StandardErrorIsJournal());
    // The result is not needed: a failure has been logged, and the run goes on with the limit it
    // has.
    RaiseOpenFileLimit();
    if (const auto refused = CheckStart(options)) {
        return static_cast<int>(*refused);
    }
    // Made only after the checks have passed, so a refused start does not create the core or its
    // timers.
    Supervisor supervisor(options);
    return supervisor.Run();
}

int SuperviseMain(const QStringList& words) {
    // Found anywhere among the words and before parsing, so the help appears even beside options
    // that would be refused.
    if (words.contains(QStringLiteral("--help"))) {
        std::fputs(qPrintable(SuperviseUsage()), stdout);
        return 0;
    }
    QString error;
    const auto options = ParseSuperviseArguments(words, error);
    if (!options) {
        std::fprintf(stderr, "linescope-cli supervise: %s\n%s", qPrintable(error),
                     qPrintable(SuperviseUsage()));
        return static_cast<int>(SuperviseExit::Usage);
    }
    return RunSuperviseTool(*options);
}

}  // namespace cli
