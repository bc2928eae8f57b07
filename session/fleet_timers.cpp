#include "session/fleet_timers.h"

#include "link/reply_parsing.h"
#include "platform/clock.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "session/instrument.h"

namespace {

int ReadPeriod(const platform::SettingDef& def, int defaultSeconds, int minimumSeconds) {
    const platform::SettingsStore store;
    const QString name = QString::fromLatin1(def.name);
    const bool present = store.HasValue(name);
    return CFleetTimers::PeriodSeconds(store.ReadText(name, QString()), present, defaultSeconds,
                                       minimumSeconds);
}

}  // namespace

int CFleetTimers::PeriodSeconds(const QString& text, bool present, int defaultSeconds,
                                int minimumSeconds) {
    if (!present) {
        return defaultSeconds;
    }
    const qint64 value = scpi::LeadingNumber(text);
    if (value < minimumSeconds) {
        return minimumSeconds;
    }
    return static_cast<int>(qMin<qint64>(value, 24 * 3600));
}

CFleetTimers::CFleetTimers(AInstrumentTable& table, QObject* parent)
    : QObject(parent),
      table_(table),
      statusSeconds_(
          ReadPeriod(platform::setting::kLedFreq, kDefaultStatusSeconds, kMinimumStatusSeconds)),
      measurementSeconds_(ReadPeriod(platform::setting::kMrsFreq, kDefaultMeasurementSeconds,
                                     kMinimumMeasurementSeconds)) {
    statusTimer_.setInterval(statusSeconds_ * 1000);
    minuteTimer_.setInterval(kMinuteSeconds * 1000);
    measurementTimer_.setInterval(measurementSeconds_ * 1000);
    connect(&statusTimer_, &QTimer::timeout, this,
            [this] { PostTick(statusQueued_, &CFleetTimers::StatusTick); });
    connect(&minuteTimer_, &QTimer::timeout, this,
            [this] { PostTick(minuteQueued_, &CFleetTimers::MinuteTick); });
    connect(&measurementTimer_, &QTimer::timeout, this,
            [this] { PostTick(measurementQueued_, &CFleetTimers::MeasurementTick); });
}

void CFleetTimers::PostTick(bool& queued, void (CFleetTimers::*tick)()) {
    // One posted tick of a kind at a time: a fleet slower than its period does not pile them up.
    if (queued) {
        return;
    }
    queued = true;
    QMetaObject::invokeMethod(
        this,
        [this, &queued, tick] {
            queued = false;
            if (statusTimer_.isActive() || minuteTimer_.isActive() ||
                measurementTimer_.isActive()) {
                (this->*tick)();
            }
        },
        Qt::QueuedConnection);
}

void CFleetTimers::Start() {
    statusTimer_.start();
    minuteTimer_.start();
    measurementTimer_.start();
}

void CFleetTimers::Stop() {
    statusTimer_.stop();
    minuteTimer_.stop();
    measurementTimer_.stop();
}

void CFleetTimers::StatusTick() {
    ++statusTicks_;
    if (platform::SettingsStore().Flag(platform::setting::kNoLeds)) {
        return;
    }
    bool anyChange = false;
    // By index, so an instrument added or removed during a wait is not left dangling.
    for (int index = 0; index < table_.InstrumentCount(); ++index) {
        CInstrument* instrument = table_.InstrumentAt(index);
        if (instrument == nullptr || !instrument->Connected() || instrument->Background() != 0 ||
            instrument->IsBusy()) {
            continue;
        }
        bool changed = instrument->PollStatus();
        if (!instrument->Removed()) {
            changed = instrument->PollGating() || changed;
        }
        if (!instrument->Removed()) {
            changed = instrument->PollUsers() || changed;
        }
        if (changed) {
            anyChange = true;
            if (observer_ && !instrument->Removed()) {
                observer_(*instrument);
            }
        }
    }
    if (anyChange) {
        platform::Ui().RequestRepaint();
    }
    if (tickObserver_) {
        tickObserver_();
    }
}

void CFleetTimers::MinuteTick() {
    for (int index = 0; index < table_.InstrumentCount(); ++index) {
        CInstrument* instrument = table_.InstrumentAt(index);
        if (instrument == nullptr) {
            continue;
        }
        instrument->PeriodicUploadCheck(platform::NowSeconds());
        if (!instrument->Removed()) {
            instrument->ReconnectStep(platform::NowSeconds());
        }
    }
    if (tickObserver_) {
        tickObserver_();
    }
}

void CFleetTimers::MeasurementTick() {
    for (int index = 0; index < table_.InstrumentCount(); ++index) {
        CInstrument* instrument = table_.InstrumentAt(index);
        if (instrument != nullptr && instrument->TestRunning() && !instrument->IsBusy()) {
            instrument->PollMeasurements();
        }
    }
    if (tickObserver_) {
        tickObserver_();
    }
}
