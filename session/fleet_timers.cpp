#include "session/fleet_timers.h"

#include "link/reply_parsing.h"
#include "platform/clock.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "session/instrument.h"

namespace session {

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
    connect(&statusTimer_, &QTimer::timeout, this, [this] { RunTick(Tick::Status, false); });
    connect(&minuteTimer_, &QTimer::timeout, this, [this] { RunTick(Tick::Minute, false); });
    connect(&measurementTimer_, &QTimer::timeout, this,
            [this] { RunTick(Tick::Measurement, false); });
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
    fibers_.CancelAll();
}

void CFleetTimers::StatusTick() {
    RunTick(Tick::Status, true);
}

void CFleetTimers::MinuteTick() {
    RunTick(Tick::Minute, true);
}

void CFleetTimers::MeasurementTick() {
    RunTick(Tick::Measurement, true);
}

void CFleetTimers::RunTick(Tick tick, bool wait) {
    if (tick == Tick::Status) {
        ++statusTicks_;
        if (platform::SettingsStore().Flag(platform::setting::kNoLeds)) {
            return;
        }
    }
    std::vector<CInstrument*> chosen;
    for (int index = 0; index < table_.InstrumentCount(); ++index) {
        CInstrument* instrument = table_.InstrumentAt(index);
        if (instrument == nullptr || inTick_.count(instrument) != 0) {
            continue;
        }
        const bool eligible =
            tick == Tick::Minute ||
            (tick == Tick::Status && instrument->Connected() && instrument->Background() == 0 &&
             !instrument->IsBusy()) ||
            (tick == Tick::Measurement && instrument->TestRunning() && !instrument->IsBusy());
        if (eligible) {
            chosen.push_back(instrument);
        }
    }
    // Every instrument's turn starts before the first one waits, so a silent one holds up none.
    platform::FiberGroup* group = &fibers_;
    platform::FiberGroup local;
    if (wait) {
        group = &local;
    }
    for (CInstrument* instrument : chosen) {
        inTick_.insert(instrument);
        group->Start(
            [this, tick, instrument] {
                if (tick == Tick::Status) {
                    StatusOf(*instrument);
                } else if (tick == Tick::Minute) {
                    MinuteOf(*instrument);
                } else {
                    instrument->PollMeasurements();
                }
            },
            [this, instrument] {
                inTick_.erase(instrument);
                InstrumentDone();
            });
    }
    if (wait) {
        // A tick called directly tells its observers before it returns, as a test expects.
        local.WaitAll();
        if (changed_) {
            changed_ = false;
            platform::Ui().RequestRepaint();
        }
        if (tickObserver_) {
            tickObserver_();
        }
    } else if (chosen.empty()) {
        InstrumentDone();
    }
}

void CFleetTimers::StatusOf(CInstrument& instrument) {
    bool changed = instrument.PollStatus();
    if (!instrument.Removed()) {
        changed = instrument.PollGating() || changed;
    }
    if (!instrument.Removed()) {
        changed = instrument.PollUsers() || changed;
    }
    if (changed) {
        changed_ = true;
        if (observer_ && !instrument.Removed()) {
            observer_(instrument);
        }
    }
}

void CFleetTimers::MinuteOf(CInstrument& instrument) {
    instrument.PeriodicUploadCheck(platform::NowSeconds());
    if (!instrument.Removed()) {
        instrument.ReconnectStep(platform::NowSeconds());
    }
}

void CFleetTimers::InstrumentDone() {
    if (observerPosted_) {
        return;
    }
    observerPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            observerPosted_ = false;
            if (changed_) {
                changed_ = false;
                platform::Ui().RequestRepaint();
            }
            if (tickObserver_) {
                tickObserver_();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace session
