/*
 * Ties the notification delivery, the results service and one measurement follower per instrument
 * to the application core. Start launches the workers and the database connect; AttachInstruments
 * then gives the listed instruments their followers and reads the notify file and report settings.
 * The results manager comes and goes through UseManager, which keeps the followers' shared context
 * and the sessions' context on the same pointer. The instruments own the followers; followers_
 * only finds them. Shutdown lets go of these parts in a fixed order, and the destructor runs it if
 * nobody did.
 */
#include "app/monitoring_wiring.h"

#include "app/application_core.h"
#include "app/monitored_instrument_adapter.h"
#include "monitoring/notify_file.h"
#include "platform/settings_store.h"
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

namespace app {

namespace {

ResultsServiceOptions ResultsOptions(const MonitoringOptions& options) {
    ResultsServiceOptions results;
    results.firstConnect = options.firstConnect;
    results.secondConnect = options.secondConnect;
    results.workerPeriodMs = options.workerPeriodMs;
    results.chooser = options.chooser;
    results.pause = options.pause;
    return results;
}

}  // namespace

CMonitoringWiring::CMonitoringWiring(CApplicationCore& core, MonitoringOptions options)
    : core_(core),
      delivery_(options.transport, options.workerPeriodMs),
      tick_({}, options.workerPeriodMs),
      results_(core, [&] {
          // This runs while results_ is being built, after delivery_, userEvents_ and monitoring_,
          // so their addresses are valid. The callbacks are only stored now and fire later, when
          // the whole object exists.
          ResultsServiceOptions results = ResultsOptions(options);
          results.mail = &delivery_;
          results.userEvents = &userEvents_;
          results.notice = [this](const QString& text) { delivery_.TellOperator(text); };
          results.managerChanged = [this](results::ResultsManager* manager) {
              UseManager(manager);
          };
          return results;
      }()) {
    monitoring_.events.alert = [this] { delivery_.Alert(); };
    monitoring_.events.notifications = &delivery_;
    monitoring_.events.tick = &tick_;
    monitoring_.userEvents = &userEvents_;
    monitoring_.events.registry = &userEvents_;
}

CMonitoringWiring::~CMonitoringWiring() {
    if (!shutDown_) {
        // Nothing may wait in a destructor: the instruments only drop their connections, and
        // the rest of the shut-down then has nothing to wait on.
        if (core_.Timers() != nullptr) {
            core_.Timers()->StopTimers();
        }
        core_.Instruments().Clear();
        // Also clears the connecting flag, so ConnectEnded inside Shutdown returns without waiting
        // for a signal.
        results_.StopConnecting();
        Shutdown();
    }
}

void CMonitoringWiring::Start() {
    tick_.Start();
    // The connect ends in a call queued to this object's thread, so the manager and its notices
    // come only after delivery_ has been started below.
    results_.Start();
    core_.Context().notifications = &delivery_;
    delivery_.Start(core_.Context().installDir);
}

void CMonitoringWiring::UseManager(results::ResultsManager* manager) {
    monitoring_.results = manager;
    monitoring_.events.results = manager;
    if (manager != nullptr) {
        // The callback holds the bare manager pointer. The results service therefore has this
        // method called with null before it destroys the manager.
        monitoring_.events.episodeEnded = [manager](const EpisodeNote& note) {
            manager->EpisodeEnded(note);
        };
    } else {
        monitoring_.events.episodeEnded = nullptr;
    }
    core_.Context().results = manager;
    if (managerObserver_) {
        managerObserver_(manager);
    }
    if (manager != nullptr) {
        // Runs followed without a database (for their alarms) are recorded from now on.
        for (const auto& [instrument, follower] : followers_) {
            follower->ResultsArrived();
        }
    }
}

CMeasurementFollower* CMonitoringWiring::Attach(CInstrument& instrument) {
    // A second call for the same instrument returns the follower it has, so InstrumentAdded after
    // AttachInstruments makes no duplicate.
    if (CMeasurementFollower* existing = FollowerOf(&instrument)) {
        return existing;
    }
    auto follower = std::make_unique<CMeasurementFollower>(
        std::make_unique<CMonitoredInstrumentAdapter>(instrument), &monitoring_);
    // The raw pointer is taken before the move empties follower. The instrument owns the object
    // from then on, so the map entry must be dropped by Detach when the instrument goes.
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
    results_.InstrumentAdded(instrument.Name());
}

void CMonitoringWiring::InstrumentRemoving(const CInstrument& instrument) {
    Detach(&instrument);
    results_.InstrumentRemoving(instrument.Name());
}

CMeasurementFollower* CMonitoringWiring::FollowerOf(const CInstrument* instrument) const {
    const auto found = followers_.find(instrument);
    return found != followers_.end() ? found->second : nullptr;
}

std::vector<NotifyFileEntry> CMonitoringWiring::NotifyEntries() const {
    // The entries point into the followers, so a list is good only while its instruments stay; it
    // is built anew for each use.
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

void CMonitoringWiring::AttachInstruments() {
    CInstrumentCollection& instruments = core_.Instruments();
    QStringList names;
    for (int index = 0; index < instruments.InstrumentCount(); ++index) {
        CInstrument* instrument = instruments.InstrumentAt(index);
        Attach(*instrument);
        names << instrument->Name();
        // Does nothing while there is no manager; ConnectDone repeats it for instruments not
        // connected when the database arrives.
        results_.MarkNotConnected(instrument->Name());
    }
    results_.LoadReportSettings(names);
    const KeptFile kept =
        ReadKeptFile(NotifyFilePath(), platform::setting::kNotifyPersist, [](const QString& line) {
            return line.startsWith(QLatin1String("Instrument="), Qt::CaseInsensitive);
        });
    writeNotifyFile_ = kept.WriteAtExit();
    if (kept.state == KeptFile::State::Read) {
        // NotifyEntries lists only instruments with a follower, so the loop above has to come
        // first.
        notify_file::ReadText(kept.text, NotifyEntries(), &monitoring_.events);
    } else if (kept.state == KeptFile::State::Damaged) {
        delivery_.TellOperator(QStringLiteral("Notification settings not read: ") + kept.problem +
                               QStringLiteral("; the file is left as it is"));
    }
    results_.ApplyReportSettings();
}

QCoro::Task<> CMonitoringWiring::Shutdown() {
    if (shutDown_) {
        co_return;
    }
    // Set before the first co_await, so a second call made while this one is suspended returns at
    // once instead of repeating the steps.
    shutDown_ = true;
    results_.StopRetrying();
    // Each block's instrument found by lookup: a search of the fleet for every block made the
    // stop of thousands of instruments grow with the square of their number.
    std::map<const AMonitoredInstrument*, CInstrument*> byMonitored;
    CInstrumentCollection& instruments = core_.Instruments();
    for (int index = 0; index < instruments.InstrumentCount(); ++index) {
        CInstrument* instrument = instruments.InstrumentAt(index);
        if (CMeasurementFollower* follower = FollowerOf(instrument)) {
            byMonitored.emplace(&follower->Instrument(), instrument);
        }
    }
    std::vector<CInstrument*> toDisconnect;
    // Only collects: disconnecting needs co_await, which this plain callback cannot do. An
    // instrument already disconnected is skipped.
    const auto disconnectLater = [&byMonitored, &toDisconnect](AMonitoredInstrument& monitored) {
        const auto found = byMonitored.find(&monitored);
        if (found != byMonitored.end() && found->second->Connected()) {
            toDisconnect.push_back(found->second);
        }
    };
    if (writeNotifyFile_) {
        notify_file::Write(NotifyFilePath(), NotifyEntries(), disconnectLater);
    } else {
        for (const NotifyFileEntry& entry : NotifyEntries()) {
            disconnectLater(*entry.instrument);
        }
    }
    for (CInstrument* instrument : toDisconnect) {
        co_await core_.DisconnectAtExit(*instrument);
    }
    results_.SaveReportSettings();
    co_await core_.Shutdown();
    // The instruments and their followers go with the core's shut-down, so the map's pointers must
    // not be used again.
    followers_.clear();
    core_.Context().results = nullptr;
    core_.Context().notifications = nullptr;
    delivery_.Stop();
    tick_.Stop();
    // A connect still running was given up above: it ends with its statement in flight.
    co_await results_.ConnectEnded();
    // Comes before ReleaseMailThread: mail the manager queues while closing runs is still taken
    // into the queue, but would be dropped after the release.
    results_.StopWorkers();
    delivery_.ReleaseMailThread();
    results_.Disconnect();
}

}  // namespace app
