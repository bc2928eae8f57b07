#include "cli/supervise_tool.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <map>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/application_core.h"
#include "app/monitoring_wiring.h"
#include "cli/json_line.h"
#include "monitoring/notification_port.h"
#include "platform/ui_services.h"

QString SuperviseUsage() {
    return QStringLiteral(
        "usage: linescope-cli supervise [--install-dir DIR] [--duration SECONDS]\n"
        "                               [--answer yes|no] [--instrument NAME]...\n"
        "                               [--database CONNECT-STRING]\n");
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

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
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

        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
            signalNotifier_ =
                std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
            QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [this] {
                char byte = 0;
                [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
                RequestStop();
            });
            struct sigaction action {};
            action.sa_handler = OnSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(SIGINT, &action, nullptr);
            ::sigaction(SIGTERM, &action, nullptr);
        }
        if (options_.durationSeconds > 0) {
            QTimer::singleShot(options_.durationSeconds * 1000, [this] { RequestStop(); });
        }
        QTimer::singleShot(0, [this] { ConnectChosen(); });
        core_.StartTimers();
        QCoreApplication::exec();

        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        signalNotifier_.reset();
        for (int& fd : g_signalPipe) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
        platform::SetUiServices(nullptr);
        return 0;
    }

private:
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
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    bool connecting_ = false;
    bool stopRequested_ = false;
    bool stopping_ = false;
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
