/*
 * Connects the results database on a thread of its own and keeps the ResultsManager that records
 * into it, along with the monitor report settings. BeginConnect posts the attempt, and
 * ConnectDone, back on this object's thread, makes the manager or plans a retry. While connecting,
 * questions to the operator go through CConnectBridge, which blocks the connect thread until the
 * user-interface thread answers or the attempt is given up. ReadKeptFile reads a settings file and
 * tells a missing one from a damaged one. At the end the order is StopRetrying, StopWorkers,
 * Disconnect.
 */
#include "app/results_service.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStringDecoder>
#include <condition_variable>
#include <mutex>

#include "app/application_core.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "session/instrument.h"

namespace app {

namespace {

// The connect thread only runs what is posted to it.
constexpr int kConnectorPeriodMs = 3600 * 1000;

// The six keys of the autoreport file.
bool ReportSettingsLine(const QString& line) {
    static const QStringList kKeys = {QStringLiteral("Instruments"), QStringLiteral("Generation"),
                                      QStringLiteral("Period"),      QStringLiteral("Display"),
                                      QStringLiteral("Email"),       QStringLiteral("SMS")};
    // Exactly one equals sign is needed, and only the key is trimmed: "Period = 7" splits into
    // "Period " and " 7" and counts, while "Period" alone or "Email=a=b" does not. The key's case
    // matters.
    const QStringList parts = line.split(QLatin1Char('='));
    return parts.size() == 2 && kKeys.contains(parts[0].trimmed());
}

}  // namespace

KeptFile ReadKeptFile(const QString& path, const platform::SettingDef& flag,
                      const std::function<bool(const QString& line)>& ofItsForm) {
    KeptFile kept;
    if (platform::SettingsStore().FlagOff(flag)) {
        kept.state = KeptFile::State::Off;
        return kept;
    }
    const QString name = QFileInfo(path).fileName();
    // A dangling link or a folder in the file's place is there too: writing would replace it.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
        kept.state = KeptFile::State::Missing;
        return kept;
    }
    // Damaged is set in advance, so every early return from here on carries it; only the last
    // lines turn it into Read.
    kept.state = KeptFile::State::Damaged;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        kept.problem =
            name + QStringLiteral(" cannot be read (") + file.errorString() + QLatin1Char(')');
        return kept;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns the bytes it got before an error, so a cut-off file would pass for a whole
    // one without this check.
    if (file.error() != QFileDevice::NoError) {
        kept.problem =
            name + QStringLiteral(" cannot be read (") + file.errorString() + QLatin1Char(')');
        return kept;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // A zero byte is valid UTF-8 and gives no decoder error, so it is looked for separately.
    if (decoder.hasError() || bytes.contains('\0')) {
        kept.problem = name + QStringLiteral(" is damaged: it is not text");
        return kept;
    }
    // An empty or blank file counts as read, with nothing in it to apply. A file with text needs
    // at least one line that ofItsForm accepts; unknown lines beside it do not matter.
    if (!text.trimmed().isEmpty()) {
        bool known = false;
        for (QString line : text.split(QLatin1Char('\n'))) {
            if (line.endsWith(QLatin1Char('\r'))) {
                line.chop(1);
            }
            if (ofItsForm(line)) {
                known = true;
                break;
            }
        }
        if (!known) {
            kept.problem = name + QStringLiteral(" is damaged: it holds none of its settings");
            return kept;
        }
    }
    kept.state = KeptFile::State::Read;
    kept.text = std::move(text);
    return kept;
}

// The connect thread's questions to the operator and its wait cursor, handed to the
// user-interface thread while the connect thread waits for the answer. Once the connect is given
// up, a question not begun yet gets its declining answer at once, so a shut-down never waits for
// an operator; one the operator already sees is still waited for, as its dialog fills the connect
// thread's list.
class CConnectBridge final : public results::ADatabaseCleanChooser, public platform::AUiServices {
public:
    // uiContext must live on the user-interface thread, as queued calls run where it lives.
    // chooser may be null: Choose then answers false and Removed does nothing.
    CConnectBridge(QObject* uiContext, results::ADatabaseCleanChooser* chooser)
        : uiContext_(uiContext), chooser_(chooser), shared_(std::make_shared<Shared>()) {}

    // On the user-interface thread.
    void GiveUp() {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->givenUp = true;
        }
        shared_->changed.notify_all();
    }

    bool Choose(const QStringList& numbers, const QStringList& descriptions,
                QStringList* chosen) override {
        // The lambda can capture the arguments by reference, since OnUi returns only when the call
        // has finished or can no longer begin.
        return OnUi<bool>(
            [&] { return chooser_ != nullptr && chooser_->Choose(numbers, descriptions, chosen); },
            false);
    }
    void Removed(int removed, int total) override {
        OnUi<bool>(
            [&] {
                if (chooser_ != nullptr) {
                    chooser_->Removed(removed, total);
                }
                return true;
            },
            true);
    }
    // Hands out the bridge itself, so message boxes and status texts asked for on the connect
    // thread also pass through OnUi.
    platform::AUiServices& Ui() override { return *this; }

    platform::MessageAnswer MessageBox(const QString& text, const QString& caption,
                                       platform::MessageIcon icon,
                                       platform::MessageButtons buttons) override {
        return OnUi<platform::MessageAnswer>(
            [&] { return platform::Ui().MessageBox(text, caption, icon, buttons); },
            Declined(buttons));
    }
    void SetStatusText(const QString& text) override {
        OnUi<bool>(
            [&] {
                platform::Ui().SetStatusText(text);
                return true;
            },
            true);
    }
    void BeginWaitCursor() override { Forward(&platform::AUiServices::BeginWaitCursor); }
    void EndWaitCursor() override { Forward(&platform::AUiServices::EndWaitCursor); }
    void RequestRepaint() override { Forward(&platform::AUiServices::RequestRepaint); }
    void AlertSound() override { Forward(&platform::AUiServices::AlertSound); }

private:
    // The user-interface thread moves a call from Queued to Running to Done; only the waiting
    // thread makes it Dropped, and only from Queued.
    enum class Stage { Queued, Running, Done, Dropped };
    // Outlives the bridge in a call handed over and dropped.
    struct Shared {
        std::mutex mutex;  // guards givenUp and every call's stage
        std::condition_variable changed;
        bool givenUp = false;
    };

    // The answer that agrees to nothing: No for YesNo, Cancel where there is a Cancel button. A
    // box with only Ok has no other answer than Ok.
    static platform::MessageAnswer Declined(platform::MessageButtons buttons) {
        switch (buttons) {
            case platform::MessageButtons::Ok:
                return platform::MessageAnswer::Ok;
            case platform::MessageButtons::YesNo:
                return platform::MessageAnswer::No;
            case platform::MessageButtons::OkCancel:
            case platform::MessageButtons::YesNoCancel:
                break;
        }
        return platform::MessageAnswer::Cancel;
    }

    void Forward(void (platform::AUiServices::*call)()) {
        OnUi<bool>(
            [call] {
                (platform::Ui().*call)();
                return true;
            },
            true);
    }

    // Runs call on the user-interface thread and waits for its result; fallback when the
    // connect was given up before the call began.
    template <typename T>
    T OnUi(const std::function<T()>& call, T fallback) {
        // Held by shared_ptr from both sides: after a drop the queued lambda still reads stage
        // when the caller's frame is gone.
        struct Pending {
            Stage stage = Stage::Queued;
            T result{};
        };
        auto pending = std::make_shared<Pending>();
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->givenUp) {
                return fallback;
            }
        }
        // The caller must not be the user-interface thread: it would block in the wait below while
        // the call sits in its own event queue.
        QMetaObject::invokeMethod(
            uiContext_,
            [shared = shared_, pending, &call] {
                {
                    // Checking for Dropped and setting Running under one lock settles the race
                    // with the waiter: either it drops the call first or it has to wait for the
                    // result.
                    std::lock_guard lock(shared->mutex);
                    if (pending->stage == Stage::Dropped) {
                        return;  // the caller went on without it: call is gone
                    }
                    pending->stage = Stage::Running;
                }
                // Runs without the lock. A dialog here may keep handling events, and a GiveUp
                // among them takes the same mutex, which would block this thread on itself.
                T result = call();
                {
                    std::lock_guard lock(shared->mutex);
                    pending->result = std::move(result);
                    pending->stage = Stage::Done;
                }
                shared->changed.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(shared_->mutex);
        // wait releases the lock while it sleeps. With givenUp set, a Queued call ends the wait,
        // while a Running one is waited for until Done.
        shared_->changed.wait(lock, [&] {
            return pending->stage == Stage::Done ||
                   (shared_->givenUp && pending->stage == Stage::Queued);
        });
        if (pending->stage != Stage::Done) {
            // Still under the lock, so the queued lambda sees Dropped before it could touch call,
            // which refers to the caller's frame.
            pending->stage = Stage::Dropped;
            return fallback;
        }
        return std::move(pending->result);
    }

    QObject* uiContext_;
    results::ADatabaseCleanChooser* chooser_;
    std::shared_ptr<Shared> shared_;
};

CResultsService::CResultsService(CApplicationCore& core, ResultsServiceOptions options)
    : core_(core), options_(std::move(options)), connector_(kConnectorPeriodMs, {}) {}

CResultsService::~CResultsService() {
    // The connect thread uses the database and this object: it ends first.
    StopRetrying();
    // Comes after giving up: a connect thread waiting in OnUi for a question not begun could get
    // no answer while this thread waits for it to end.
    connector_.Stop();
}

void CResultsService::Start() {
    connectOptions_ = results::ConnectOptions::Standard();
    connectOptions_.pause = options_.pause;
    // A named first source replaces the standard pair. With no second one it is used for both; a
    // second one without a first is ignored.
    if (!options_.firstConnect.isEmpty()) {
        connectOptions_.firstConnect = options_.firstConnect;
        connectOptions_.secondConnect =
            options_.secondConnect.isEmpty() ? options_.firstConnect : options_.secondConnect;
    }

    managerOptions_.mail = options_.mail;
    managerOptions_.userEvents = options_.userEvents;
    managerOptions_.periodMs = options_.workerPeriodMs;
    managerOptions_.installDir = core_.Context().installDir;
    managerOptions_.databaseNotice = [this](const QString& text) {
        if (options_.notice) {
            options_.notice(text);
        }
    };
    managerOptions_.reportWritten = [this](const QString& path, bool showWindow) {
        // Carries the news to this object's thread with a copy of the path. A report with
        // showWindow false reaches the consumer but leaves latestReport_ as it was.
        QMetaObject::invokeMethod(
            this,
            [this, path, showWindow] {
                if (showWindow) {
                    latestReport_ = path;
                }
                if (reportConsumer_) {
                    reportConsumer_(path, showWindow);
                }
            },
            Qt::QueuedConnection);
    };
    BeginConnect();
}

void CResultsService::BeginConnect() {
    if (stopped_ || manager_ || connecting_) {
        return;
    }
    connecting_ = true;
    ++connectAttempts_;
    // Each attempt gets a fresh bridge, as giving up cannot be undone. The posted call holds it
    // too, because options.chooser is a bare pointer and ConnectDone resets bridge_.
    bridge_ = std::make_shared<CConnectBridge>(this, options_.chooser);
    results::ConnectOptions options = connectOptions_;
    options.chooser = bridge_.get();
    connector_.Start();
    connector_.Post([this, options, bridge = bridge_] {
        ConnectOutcome outcome;
        outcome.connected = database_.Connect(options);
        outcome.failure = database_.FailureText();
        outcome.dataSourceMissing = database_.DataSourceMissing();
        QMetaObject::invokeMethod(
            this, [this, outcome] { ConnectDone(outcome); }, Qt::QueuedConnection);
    });
}

void CResultsService::ConnectDone(const ConnectOutcome& outcome) {
    connecting_ = false;
    bridge_.reset();
    const bool retry = connectAttempts_ > 1;
    if (stopped_) {
        // The program is closing: what was connected is closed with the rest.
        emit ConnectFinished(false);
        return;
    }
    if (outcome.connected) {
        // The manager comes first: MarkNotConnected and ApplyReportSettings do nothing without
        // one.
        MakeManager();
        databaseFailure_.clear();
        // An instrument that connected meanwhile is left as it is: its next change is told.
        CInstrumentCollection& instruments = core_.Instruments();
        for (int index = 0; index < instruments.InstrumentCount(); ++index) {
            const session::CInstrument* instrument = instruments.InstrumentAt(index);
            if (!instrument->Connected()) {
                MarkNotConnected(instrument->Name());
            }
        }
        ApplyReportSettings();
        if (retry && options_.notice) {
            options_.notice(results::ResultsManager::AvailableAgainText());
        }
        emit ConnectFinished(true);
        return;
    }
    // A failed retry gives no notice: the first failure was already told, and databaseFailure_
    // keeps its reason.
    if (retry) {
        ScheduleConnectRetry();
        emit ConnectFinished(false);
        return;
    }
    databaseFailure_ =
        outcome.failure.isEmpty() ? QStringLiteral("not reachable") : outcome.failure;
    // A PC without the standard data source has no results database installed: the status bar
    // says so. A database that is there but unusable, or one named on purpose, is an event for
    // the operator.
    if (outcome.dataSourceMissing && options_.firstConnect.isEmpty()) {
        platform::Ui().SetStatusText(NotOpenedText(databaseFailure_));
    } else {
        if (options_.notice) {
            options_.notice(NotOpenedText(databaseFailure_));
        }
        ScheduleConnectRetry();
    }
    emit ConnectFinished(false);
}

QCoro::Task<bool> CResultsService::ConnectEnded() {
    // Each way out of ConnectDone emits ConnectFinished with connecting_ already false, so a
    // waiter resumes on failure too. The answer comes from DatabaseConnected, not from the
    // signal's value.
    if (connecting_) {
        co_await qCoro(this, &CResultsService::ConnectFinished);
    }
    co_return DatabaseConnected();
}

void CResultsService::MakeManager() {
    // The manager's worker tries a database that went away again by itself, once a period.
    manager_ = std::make_unique<results::ResultsManager>(&database_, managerOptions_);
    if (options_.managerChanged) {
        options_.managerChanged(manager_.get());
    }
}

void CResultsService::ScheduleConnectRetry() {
    if (connectRetry_ == nullptr) {
        connectRetry_ = new QTimer(this);
        connectRetry_->setSingleShot(true);
        connect(connectRetry_, &QTimer::timeout, this, [this] { RetryConnect(); });
    }
    // The pause doubles from 5 seconds up to a minute: 5, 10, 20, 40, then 60, as 80 is cut to 60.
    connectRetrySeconds_ = connectRetrySeconds_ == 0 ? 5 : qMin(connectRetrySeconds_ * 2, 60);
    connectRetry_->start(connectRetrySeconds_ * 1000);
}

void CResultsService::RetryConnect() {
    BeginConnect();
}

void CResultsService::MarkNotConnected(const QString& instrument) {
    if (manager_) {
        manager_->SetInstrumentState(instrument, results::instrument_state::kNotConnected);
    }
}

void CResultsService::LoadReportSettings(const QStringList& instruments) {
    const KeptFile kept =
        ReadKeptFile(ReportSettingsPath(), platform::setting::kReportPersist, ReportSettingsLine);
    saveReportSettings_ = kept.WriteAtExit();
    switch (kept.state) {
        case KeptFile::State::Off:
            break;
        case KeptFile::State::Read:
            reportSettings_.LoadText(kept.text);
            break;
        case KeptFile::State::Damaged:
            if (options_.notice) {
                options_.notice(QStringLiteral("Monitor report settings not read: ") +
                                kept.problem + QStringLiteral("; the file is left as it is"));
            }
            // After a damaged file the settings start as if there had been none, with each listed
            // instrument added; saveReportSettings_, set above, decides whether they are written
            // at exit.
            [[fallthrough]];
        case KeptFile::State::Missing:
            for (const QString& name : instruments) {
                reportSettings_.AddInstrument(name);
            }
            break;
    }
}

void CResultsService::InstrumentAdded(const QString& instrument) {
    reportSettings_.AddInstrument(instrument);
    ApplyReportSettings();
}

void CResultsService::InstrumentRemoving(const QString& instrument) {
    reportSettings_.RemoveInstrument(instrument);
    ApplyReportSettings();
}

void CResultsService::ApplyReportSettings() {
    if (manager_) {
        reportSettings_.Apply(manager_->Generator());
    }
}

QString CResultsService::ReportSettingsPath() const {
    return core_.Context().Path(QString::fromLatin1(results::CReportSettings::kFileName));
}

QString CResultsService::NotOpenedText(const QString& reason) {
    return QStringLiteral("Results database not available (") + reason +
           QStringLiteral("): test runs are not recorded");
}

bool CResultsService::RecordingTroubled() const {
    // troubledAtExit_ is the answer kept by StopWorkers for the time after Disconnect, when there
    // is no manager to ask.
    return !databaseFailure_.isEmpty() || troubledAtExit_ ||
           (manager_ != nullptr && manager_->RecordingTroubled());
}

void CResultsService::SetReportConsumer(
    std::function<void(const QString& path, bool showWindow)> consumer) {
    reportConsumer_ = std::move(consumer);
}

void CResultsService::StopRetrying() {
    // From here on BeginConnect refuses, and a connect that still ends makes no manager. The
    // method may run more than once: StopConnecting, Disconnect and the destructor call it again.
    stopped_ = true;
    if (connectRetry_ != nullptr) {
        connectRetry_->stop();
    }
    if (bridge_) {
        bridge_->GiveUp();
    }
}

bool CResultsService::SaveReportSettings() {
    return !saveReportSettings_ || reportSettings_.Save(ReportSettingsPath());
}

void CResultsService::StopWorkers() {
    if (manager_) {
        // Runs left open (an instrument that never came back, a test still running) end with
        // their last recorded time.
        manager_->CloseOpenRuns();
        // The worker runs what was posted before it ends, so the figures below are final.
        manager_->StopThreads();
        troubledAtExit_ = manager_->RecordingTroubled();
    }
}

void CResultsService::StopConnecting() {
    StopRetrying();
    connector_.Stop();
    // The queued ConnectDone may not have run yet, so the flag is cleared here; ConnectEnded would
    // otherwise wait for its signal.
    connecting_ = false;
}

void CResultsService::Disconnect() {
    // The users of the manager let go of it before it is destroyed, and the manager, which holds a
    // pointer to database_, goes before the database is disconnected.
    if (options_.managerChanged) {
        options_.managerChanged(nullptr);
    }
    manager_.reset();
    StopRetrying();
    // After the connect still running, if any; no statement of the database on this thread.
    connector_.Post([this] { database_.Disconnect(); });
    connector_.Stop();
}

}  // namespace app
