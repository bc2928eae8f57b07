#include "cli/supervise_tool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <cstdio>
#include <map>
#include <vector>

#include "app/application_core.h"
#include "app/monitoring_wiring.h"
#include "cli/json_line.h"
#include "link/timed_socket.h"
#include "monitoring/notification_port.h"
#include "platform/stop_signal.h"
#include "platform/ui_services.h"
#include "results/results_manager.h"

QString SuperviseUsage() {
    return QStringLiteral(
        "usage: linescope-cli supervise [--install-dir DIR] [--duration SECONDS]\n"
        "                               [--answer yes|no] [--instrument NAME]...\n"
        "                               [--database CONNECT-STRING] [--health SECONDS]\n"
        "--health SECONDS prints each instrument's link figures as {\"event\":\"health\",...}\n"
        "                 at that interval (round trips in microseconds)\n");
}

std::optional<SuperviseOptions> ParseSuperviseArguments(const QStringList& words, QString& error) {
    SuperviseOptions options;
    for (qsizetype at = 0; at < words.size(); ++at) {
        const QString& option = words.at(at);
        if (at + 1 >= words.size()) {
            error = option.startsWith(QLatin1String("--"))
                        ? option + QStringLiteral(" needs a value")
                        : QStringLiteral("unexpected ") + option;
            return std::nullopt;
        }
        const QString value = words.at(++at);
        if (option == QLatin1String("--install-dir")) {
            options.installDir = value;
        } else if (option == QLatin1String("--duration")) {
            bool ok = false;
            options.durationSeconds = value.toInt(&ok);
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
            if (!ok || options.healthSeconds < 1 || options.healthSeconds > 86400) {
                error = QStringLiteral("--health needs a number of seconds from 1 to 86400");
                return std::nullopt;
            }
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
    return "ok";
}

// What the windows would show, as JSON lines; questions take the answer given on the command line.
class ConsoleUi final : public platform::AUiServices {
public:
    explicit ConsoleUi(bool answerYes) : answerYes_(answerYes) {}

    platform::MessageAnswer MessageBox(const QString& text, const QString& caption,
                                       platform::MessageIcon /*icon*/,
                                       platform::MessageButtons buttons) override {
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
        return answer;
    }
    void SetStatusText(const QString& text) override {
        JsonLine().Add("event", "status").Add("text", text).Print();
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void RequestRepaint() override {}
    void AlertSound() override {}

private:
    bool answerYes_;
};

class ConsoleNotifications final : public ANotificationPort {
public:
    bool QueueEventText(const QString& text) override {
        QString shown = text;
        while (shown.endsWith(QLatin1Char('\n'))) {
            shown.chop(1);
        }
        JsonLine().Add("event", "notification").Add("text", shown).Print();
        return true;
    }
    void QueueMail(const QString& /*subject*/, const QString& /*body*/,
                   const QString& /*recipients*/) override {}
};

QByteArray HealthLine(const CInstrument& instrument) {
    const LinkHealthFigures f = instrument.LinkHealth().Figures();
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
        .Add("connects", f.connects)
        .Add("losses", f.losses)
        .Add("reconnections", f.reconnections)
        .Add("bytesIn", f.bytesIn)
        .Add("bytesOut", f.bytesOut)
        .Add("connectedSeconds", connectedSeconds)
        .Object();
}

QByteArray InstrumentState(const CInstrument& instrument) {
    return JsonLine()
        .Add("event", "instrument")
        .Add("name", instrument.Name())
        .Add("connected", instrument.Connected())
        .Add("status", instrument.StatusColourName())
        .Add("testRunning", instrument.TestRunning())
        .Add("control", instrument.ControlledByMe())
        .Add("lock", instrument.LockedByMe())
        .Add("lockHolder", instrument.LockHolder())
        .Add("controlHolder", instrument.ControlHolder())
        .Add("version", instrument.Version())
        .Add("lastDisconnect", instrument.LastConnected())
        .Object();
}

class Supervisor {
public:
    explicit Supervisor(const SuperviseOptions& options)
        : options_(options), ui_(options.answerYes) {}

    int Run() {
        platform::SetUiServices(&ui_);
        core_.Start(options_.installDir);
        for (const QString& warning : core_.Settings().LoadWarnings()) {
            JsonLine().Add("event", "setting").Add("text", warning).Print();
        }
        StartMonitoring();
        core_.LoadInstruments();
        monitoring_->AttachInstruments();
        CInstrumentCollection& instruments = core_.Instruments();
        for (const QString& name : options_.instruments) {
            CInstrument* instrument = instruments.FindByName(name);
            if (instrument == nullptr) {
                std::fprintf(stderr, "linescope-cli supervise: no instrument named %s\n",
                             qPrintable(name));
                monitoring_->Shutdown();
                platform::SetUiServices(nullptr);
                return 2;
            }
            chosen_.push_back(instrument);
        }
        if (options_.instruments.isEmpty()) {
            for (int index = 0; index < instruments.InstrumentCount(); ++index) {
                chosen_.push_back(instruments.InstrumentAt(index));
            }
        }
        core_.Timers()->SetTickObserver([this] { PrintChanges(); });

        const platform::CStopSignal stopSignal([this] { RequestStop(); });
        QTimer healthTimer;
        if (options_.healthSeconds > 0) {
            QObject::connect(&healthTimer, &QTimer::timeout, [this] { PrintHealth(); });
            healthTimer.start(options_.healthSeconds * 1000);
        }
        if (options_.durationSeconds > 0) {
            QTimer::singleShot(options_.durationSeconds * 1000, [this] { RequestStop(); });
        }
        QTimer::singleShot(0, [this] { ConnectChosen(); });
        core_.StartTimers();
        QCoreApplication::exec();

        platform::SetUiServices(nullptr);
        return ExitStatus();
    }

private:
    // Asked to record into a named database and could not (it could not be opened, or results
    // were still held back or refused at exit): the caller must know.
    int ExitStatus() const {
        if (!options_.database.isEmpty() && monitoring_->RecordingTroubled()) {
            std::fprintf(stderr, "linescope-cli supervise: results were not recorded: %s\n",
                         monitoring_->DatabaseFailure().isEmpty()
                             ? "the results database was unavailable or refused an instrument"
                             : qPrintable(monitoring_->DatabaseFailure()));
            return kExitNotRecorded;
        }
        return 0;
    }
    static constexpr int kExitNotRecorded = 3;

    // Results database, notifications, mail and reports; event texts go to the console.
    void StartMonitoring() {
        MonitoringOptions options;
        options.firstConnect = options_.database;
        monitoring_ = std::make_unique<CMonitoringWiring>(core_, options);
        monitoring_->SetEventTextConsumer(
            [this](const QString& text) { notifications_.QueueEventText(text); });
        monitoring_->SetReportConsumer([](const QString& path, bool /*showWindow*/) {
            JsonLine().Add("event", "report").Add("file", path).Print();
        });
        monitoring_->SetAlertConsumer([] { JsonLine().Add("event", "alert").Print(); });
        monitoring_->Start();
        if (results::ResultsManager* manager = monitoring_->Manager()) {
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
        }
    }

    void ConnectChosen() {
        connecting_ = true;
        for (CInstrument* instrument : chosen_) {
            if (stopRequested_) {
                break;
            }
            instrument->Connect();
            PrintChanges();
        }
        connecting_ = false;
        PrintChanges();
    }

    void PrintChanges() {
        if (results::ResultsManager* manager = monitoring_ ? monitoring_->Manager() : nullptr) {
            const qint64 held = manager->HeldBatchCount();
            if (held > 0 && held != heldShown_) {
                JsonLine().Add("event", "held").Add("text", manager->HeldLocallyText(held)).Print();
            }
            heldShown_ = held;
        }
        CInstrumentCollection& instruments = core_.Instruments();
        for (int index = 0; index < instruments.InstrumentCount(); ++index) {
            const CInstrument* instrument = instruments.InstrumentAt(index);
            const QByteArray state = InstrumentState(*instrument);
            QByteArray& last = shown_[instrument];
            if (state != last) {
                last = state;
                const QByteArray line = state + '\n';
                std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
                std::fflush(stdout);
            }
        }
    }

    void PrintHealth() {
        for (const CInstrument* instrument : chosen_) {
            const QByteArray line = HealthLine(*instrument) + '\n';
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        }
        std::fflush(stdout);
    }

    bool AnyBusy() {
        CInstrumentCollection& instruments = core_.Instruments();
        for (int index = 0; index < instruments.InstrumentCount(); ++index) {
            if (instruments.InstrumentAt(index)->IsBusy()) {
                return true;
            }
        }
        return instruments.PendingRemovals() > 0;
    }

    // Shuts down from the top of the event loop only: a call that waits on an instrument must
    // return before its instrument goes.
    void RequestStop() {
        if (!stopRequested_) {
            // A call that waits on a silent instrument ends now instead of at its time-out.
            CTimedSocket::StopAllWaits();
        }
        stopRequested_ = true;
        if (stopping_) {
            return;
        }
        if (connecting_ || AnyBusy()) {
            QTimer::singleShot(50, [this] { RequestStop(); });
            return;
        }
        stopping_ = true;
        if (CFleetTimers* timers = core_.Timers()) {
            timers->Stop();
        }
        PrintChanges();
        monitoring_->Shutdown();
        QCoreApplication::quit();
    }

    const SuperviseOptions& options_;
    ConsoleUi ui_;
    ConsoleNotifications notifications_;
    CApplicationCore core_;
    // Shut down before the core: the instruments go before what their followers use.
    std::unique_ptr<CMonitoringWiring> monitoring_;
    std::vector<CInstrument*> chosen_;
    std::map<const CInstrument*, QByteArray> shown_;
    bool connecting_ = false;
    bool stopRequested_ = false;
    bool stopping_ = false;
    qint64 heldShown_ = 0;
};

}  // namespace

int RunSuperviseTool(const SuperviseOptions& options) {
    Supervisor supervisor(options);
    return supervisor.Run();
}

int SuperviseMain(const QStringList& words) {
    if (words.contains(QStringLiteral("--help"))) {
        std::fputs(qPrintable(SuperviseUsage()), stdout);
        return 0;
    }
    QString error;
    const auto options = ParseSuperviseArguments(words, error);
    if (!options) {
        std::fprintf(stderr, "linescope-cli supervise: %s\n%s", qPrintable(error),
                     qPrintable(SuperviseUsage()));
        return 2;
    }
    return RunSuperviseTool(*options);
}
