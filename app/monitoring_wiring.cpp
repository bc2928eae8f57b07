#include "app/monitoring_wiring.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "app/application_core.h"
#include "app/monitored_instrument_adapter.h"
#include "monitoring/email_thread.h"
#include "monitoring/notify_file.h"
#include "platform/posted_message.h"
#include "platform/settings_store.h"
#include "platform/smtp_transport.h"
#include "platform/ui_services.h"
#include "results/results_manager.h"
#include "results/vell_mfc_project_set.h"
#include "session/instrument.h"

namespace notify_file = monitoring::notify_file;
using monitoring::AMonitoredInstrument;
using monitoring::CEmailThread;
using monitoring::CEventTextQueue;
using monitoring::CMailQueue;
using monitoring::CMeasurementFollower;
using monitoring::EpisodeNote;
using monitoring::MailJob;
using monitoring::NotifyFileEntry;

using session::CInstrument;

CMonitoringWiring::CMonitoringWiring(CApplicationCore& core, MonitoringOptions options)
    : core_(core), options_(std::move(options)) {
    eventTexts_.SetReceiver(this);
    if (options_.transport == nullptr) {
        ownTransport_ = std::make_unique<platform::CSmtpTransport>();
        options_.transport = ownTransport_.get();
    }
    // The alert comes from the tick thread or the user-interface thread; it plays on the latter.
    monitoring_.events.alert = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (alertConsumer_) {
                    alertConsumer_();
                } else {
                    platform::Ui().AlertSound();
                }
            },
            Qt::QueuedConnection);
    };
    monitoring_.events.notifications = this;
}

CMonitoringWiring::~CMonitoringWiring() {
    Shutdown();
}

void CMonitoringWiring::Start() {
    connectOptions_ = results::ConnectOptions::Standard();
    connectOptions_.chooser = options_.chooser;
    connectOptions_.pause = options_.pause;
    if (!options_.firstConnect.isEmpty()) {
        connectOptions_.firstConnect = options_.firstConnect;
        connectOptions_.secondConnect =
            options_.secondConnect.isEmpty() ? options_.firstConnect : options_.secondConnect;
    }
    const bool connected = database_.Connect(connectOptions_);

    managerOptions_.mail = this;
    managerOptions_.periodMs = options_.workerPeriodMs;
    managerOptions_.installDir = core_.Context().installDir;
    managerOptions_.databaseNotice = [this](const QString& text) { TellOperator(text); };
    managerOptions_.reportWritten = [this](const QString& path, bool showWindow) {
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
    if (connected) {
        MakeManager();
    }
    core_.Context().notifications = this;
    if (!connected) {
        databaseFailure_ = database_.FailureText().isEmpty() ? QStringLiteral("not reachable")
                                                             : database_.FailureText();
        // A PC without the standard data source has no results database installed: the status
        // bar says so. A database that is there but unusable, or one named on purpose, is an
        // event for the operator.
        if (database_.DataSourceMissing() && options_.firstConnect.isEmpty()) {
            platform::Ui().SetStatusText(NotOpenedText(databaseFailure_));
        } else {
            TellOperator(NotOpenedText(databaseFailure_));
            ScheduleConnectRetry();
        }
    }
    mailProgram_.Start(core_.Context().installDir,
                       reinterpret_cast<quintptr>(QThread::currentThreadId()));
    QString damaged;
    mailQueue_.OpenJournal(CMailQueue::JournalPathIn(core_.Context().installDir), &damaged);
    if (!damaged.isEmpty()) {
        TellOperator(damaged);
    }
    emailThread_ = std::make_unique<CEmailThread>(mailQueue_, options_.transport, nullptr,
                                                  options_.workerPeriodMs);
    emailThread_->SetRefusalConsumer([this](const QString& text) {
        QMetaObject::invokeMethod(
            this, [this, text] { TellOperator(text); }, Qt::QueuedConnection);
    });
    emailThread_->Start();
}

void CMonitoringWiring::MakeManager() {
    manager_ = std::make_unique<results::ResultsManager>(&database_, managerOptions_);
    auto* keepUp = new QTimer(this);
    connect(keepUp, &QTimer::timeout, this, [this] {
        if (manager_ && !shutDown_) {
            manager_->KeepUp();
        }
    });
    keepUp->start(options_.workerPeriodMs);
    monitoring_.results = manager_.get();
    monitoring_.events.results = manager_.get();
    monitoring_.events.tick = &manager_->Tick();
    monitoring_.events.episodeEnded = [manager = manager_.get()](const EpisodeNote& note) {
        manager->EpisodeEnded(note);
    };
    core_.Context().results = manager_.get();
}

void CMonitoringWiring::ScheduleConnectRetry() {
    if (connectRetry_ == nullptr) {
        connectRetry_ = new QTimer(this);
        connectRetry_->setSingleShot(true);
        connect(connectRetry_, &QTimer::timeout, this, [this] { RetryConnect(); });
    }
    connectRetrySeconds_ = connectRetrySeconds_ == 0 ? 5 : qMin(connectRetrySeconds_ * 2, 60);
    connectRetry_->start(connectRetrySeconds_ * 1000);
}

void CMonitoringWiring::RetryConnect() {
    if (shutDown_ || manager_) {
        return;
    }
    if (!database_.Connect(connectOptions_)) {
        ScheduleConnectRetry();
        return;
    }
    MakeManager();
    databaseFailure_.clear();
    CInstrumentCollection& instruments = core_.Instruments();
    for (int index = 0; index < instruments.InstrumentCount(); ++index) {
        manager_->SetInstrumentState(instruments.InstrumentAt(index)->Name(),
                                     results::instrument_state::kNotConnected);
    }
    ApplyReportSettings();
    TellOperator(results::ResultsManager::AvailableAgainText());
}

CMeasurementFollower* CMonitoringWiring::Attach(CInstrument& instrument) {
    if (CMeasurementFollower* existing = FollowerOf(&instrument)) {
        return existing;
    }
    auto follower = std::make_unique<CMeasurementFollower>(
        std::make_unique<CMonitoredInstrumentAdapter>(instrument), &monitoring_);
    CMeasurementFollower* raw = follower.get();
    instrument.SetRunFollower(std::move(follower));
    followers_[&instrument] = raw;
    return raw;
}

void CMonitoringWiring::Detach(const CInstrument* instrument) {
    followers_.erase(instrument);
}

void CMonitoringWiring::InstrumentAdded(CInstrument& instrument) {
    Attach(instrument);
    reportSettings_.AddInstrument(instrument.Name());
    ApplyReportSettings();
}

void CMonitoringWiring::InstrumentRemoving(const CInstrument& instrument) {
    Detach(&instrument);
    reportSettings_.RemoveInstrument(instrument.Name());
    ApplyReportSettings();
}

CMeasurementFollower* CMonitoringWiring::FollowerOf(const CInstrument* instrument) const {
    const auto found = followers_.find(instrument);
    return found != followers_.end() ? found->second : nullptr;
}

std::vector<NotifyFileEntry> CMonitoringWiring::NotifyEntries() const {
    std::vector<NotifyFileEntry> entries;
    CInstrumentCollection& instruments = core_.Instruments();
    for (int index = 0; index < instruments.InstrumentCount(); ++index) {
        if (CMeasurementFollower* follower = FollowerOf(instruments.InstrumentAt(index))) {
            entries.push_back({&follower->Instrument(), &follower->Criteria()});
        }
    }
    return entries;
}

QString CMonitoringWiring::NotifyFilePath() const {
    return core_.Context().Path(QString::fromLatin1(notify_file::kFileName));
}

QString CMonitoringWiring::ReportSettingsPath() const {
    return core_.Context().Path(QString::fromLatin1(results::CReportSettings::kFileName));
}

void CMonitoringWiring::AttachInstruments() {
    CInstrumentCollection& instruments = core_.Instruments();
    QStringList names;
    for (int index = 0; index < instruments.InstrumentCount(); ++index) {
        CInstrument* instrument = instruments.InstrumentAt(index);
        Attach(*instrument);
        names << instrument->Name();
        if (manager_) {
            manager_->SetInstrumentState(instrument->Name(),
                                         results::instrument_state::kNotConnected);
        }
    }
    const platform::SettingsStore settings;
    if (settings.Flag(platform::setting::kReportPersist)) {
        reportSettings_.Load(ReportSettingsPath(), names);
    }
    if (settings.Flag(platform::setting::kNotifyPersist)) {
        notify_file::Read(NotifyFilePath(), NotifyEntries(), &monitoring_.events);
    }
    ApplyReportSettings();
}

void CMonitoringWiring::ApplyReportSettings() {
    if (manager_) {
        reportSettings_.Apply(manager_->Generator());
    }
}

bool CMonitoringWiring::DatabaseConnected() const {
    return manager_ != nullptr;
}

QString CMonitoringWiring::NotOpenedText(const QString& reason) {
    return QStringLiteral("Results database not available (") + reason +
           QStringLiteral("): test runs are not recorded");
}

bool CMonitoringWiring::RecordingTroubled() const {
    return !databaseFailure_.isEmpty() || troubledAtExit_ ||
           (manager_ != nullptr && manager_->RecordingTroubled());
}

void CMonitoringWiring::TellOperator(const QString& text) {
    platform::Ui().SetStatusText(text);
    QueueEventText(text + QLatin1Char('\n'));
}

void CMonitoringWiring::Shutdown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    if (connectRetry_ != nullptr) {
        connectRetry_->stop();
    }
    notify_file::Write(NotifyFilePath(), NotifyEntries(), [this](AMonitoredInstrument& monitored) {
        CInstrumentCollection& instruments = core_.Instruments();
        for (int index = 0; index < instruments.InstrumentCount(); ++index) {
            CInstrument* instrument = instruments.InstrumentAt(index);
            CMeasurementFollower* follower = FollowerOf(instrument);
            if (follower != nullptr && &follower->Instrument() == &monitored &&
                instrument->Connected()) {
                instrument->Disconnect(false);
            }
        }
    });
    reportSettings_.Save(ReportSettingsPath());
    core_.Shutdown();
    followers_.clear();
    core_.Context().results = nullptr;
    core_.Context().notifications = nullptr;
    mailProgram_.Stop();
    if (emailThread_) {
        emailThread_->Stop();
    }
    if (manager_) {
        // Runs left open (an instrument that never came back, a test still running) end with
        // their last recorded time.
        manager_->CloseOpenRuns();
        troubledAtExit_ = manager_->RecordingTroubled();
        manager_->StopThreads();
    }
    emailThread_.reset();
    monitoring_.results = nullptr;
    monitoring_.events.results = nullptr;
    monitoring_.events.tick = nullptr;
    monitoring_.events.episodeEnded = nullptr;
    manager_.reset();
    database_.Disconnect();
}

bool CMonitoringWiring::QueueEventText(const QString& text) {
    return eventTexts_.Queue(text);
}

void CMonitoringWiring::QueueMail(const QString& subject, const QString& body,
                                  const QString& recipients) {
    QueueMailJob(MailJob{recipients, subject, body, false, nullptr});
}

void CMonitoringWiring::QueueMailJob(MailJob job) {
    if (!emailThread_) {
        return;
    }
    mailQueue_.Queue(std::move(job));
}

void CMonitoringWiring::QueueTestMail(const QString& recipients, const QString& subject,
                                      const QString& body, QObject* view) {
    testMailView_ = view;
    QueueMailJob(MailJob{recipients, subject, body, true, this});
}

void CMonitoringWiring::SetEventTextConsumer(std::function<void(const QString&)> consumer) {
    eventTextConsumer_ = std::move(consumer);
}

void CMonitoringWiring::SetReportConsumer(
    std::function<void(const QString& path, bool showWindow)> consumer) {
    reportConsumer_ = std::move(consumer);
}

void CMonitoringWiring::SetAlertConsumer(std::function<void()> consumer) {
    alertConsumer_ = std::move(consumer);
}

bool CMonitoringWiring::event(QEvent* event) {
    if (event->type() == platform::CNumberedMessage::Type()) {
        const auto* message = static_cast<platform::CNumberedMessage*>(event);
        if (message->Message() == platform::kUserMessage + CEventTextQueue::kTextQueuedMessage) {
            QString text;
            if (eventTexts_.TakeFirst(&text) && eventTextConsumer_) {
                eventTextConsumer_(text);
            }
            return true;
        }
        if (message->Message() == platform::kUserMessage + CEmailThread::kTestMailDoneMessage) {
            if (testMailView_) {
                platform::PostNumberedMessage(testMailView_, message->Message(), message->First(),
                                              message->Second());
            }
            return true;
        }
    }
    return QObject::event(event);
}
