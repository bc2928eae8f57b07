#include "app/results_service.h"

#include <QMetaObject>

#include "app/application_core.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "session/instrument.h"

namespace app {

CResultsService::CResultsService(CApplicationCore& core, ResultsServiceOptions options)
    : core_(core), options_(std::move(options)) {}

bool CResultsService::Start() {
    connectOptions_ = results::ConnectOptions::Standard();
    connectOptions_.chooser = options_.chooser;
    connectOptions_.pause = options_.pause;
    if (!options_.firstConnect.isEmpty()) {
        connectOptions_.firstConnect = options_.firstConnect;
        connectOptions_.secondConnect =
            options_.secondConnect.isEmpty() ? options_.firstConnect : options_.secondConnect;
    }
    const bool connected = database_.Connect(connectOptions_);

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
        return true;
    }
    databaseFailure_ = database_.FailureText().isEmpty() ? QStringLiteral("not reachable")
                                                         : database_.FailureText();
    // A PC without the standard data source has no results database installed: the status bar
    // says so. A database that is there but unusable, or one named on purpose, is an event for
    // the operator.
    if (database_.DataSourceMissing() && options_.firstConnect.isEmpty()) {
        platform::Ui().SetStatusText(NotOpenedText(databaseFailure_));
    } else {
        if (options_.notice) {
            options_.notice(NotOpenedText(databaseFailure_));
        }
        ScheduleConnectRetry();
    }
    return false;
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
    connectRetrySeconds_ = connectRetrySeconds_ == 0 ? 5 : qMin(connectRetrySeconds_ * 2, 60);
    connectRetry_->start(connectRetrySeconds_ * 1000);
}

void CResultsService::RetryConnect() {
    if (stopped_ || manager_) {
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
        MarkNotConnected(instruments.InstrumentAt(index)->Name());
    }
    ApplyReportSettings();
    if (options_.notice) {
        options_.notice(results::ResultsManager::AvailableAgainText());
    }
}

void CResultsService::MarkNotConnected(const QString& instrument) {
    if (manager_) {
        manager_->SetInstrumentState(instrument, results::instrument_state::kNotConnected);
    }
}

void CResultsService::LoadReportSettings(const QStringList& instruments) {
    if (platform::SettingsStore().Flag(platform::setting::kReportPersist)) {
        reportSettings_.Load(ReportSettingsPath(), instruments);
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
    return !databaseFailure_.isEmpty() || troubledAtExit_ ||
           (manager_ != nullptr && manager_->RecordingTroubled());
}

void CResultsService::SetReportConsumer(
    std::function<void(const QString& path, bool showWindow)> consumer) {
    reportConsumer_ = std::move(consumer);
}

void CResultsService::StopRetrying() {
    stopped_ = true;
    if (connectRetry_ != nullptr) {
        connectRetry_->stop();
    }
}

void CResultsService::SaveReportSettings() {
    reportSettings_.Save(ReportSettingsPath());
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

void CResultsService::Disconnect() {
    if (options_.managerChanged) {
        options_.managerChanged(nullptr);
    }
    manager_.reset();
    database_.Disconnect();
}

}  // namespace app
