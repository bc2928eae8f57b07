#include "session/fleet_timers.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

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
    reconnectTimer_.setInterval(kReconnectCheckMs);
    // The timers' ticks are not awaited: each instrument's part runs on by itself.
    connect(&statusTimer_, &QTimer::timeout, this, [this] { RunTick(Tick::Status, false); });
    connect(&minuteTimer_, &QTimer::timeout, this, [this] { RunTick(Tick::Minute, false); });
    connect(&measurementTimer_, &QTimer::timeout, this,
            [this] { RunTick(Tick::Measurement, false); });
    connect(&reconnectTimer_, &QTimer::timeout, this, [this] { RunTick(Tick::Reconnect, false); });
}

void CFleetTimers::Start() {
    statusTimer_.start();
    minuteTimer_.start();
    measurementTimer_.start();
    reconnectTimer_.start();
}

void CFleetTimers::StopTimers() {
    statusQueued_.clear();
    statusTimer_.stop();
    minuteTimer_.stop();
    measurementTimer_.stop();
    reconnectTimer_.stop();
}

QCoro::Task<> CFleetTimers::Stop() {
    StopTimers();
    // A part whose wait was ended may start another before it ends: its waits are ended again
    // until it has.
    while (parts_.Running() > 0) {
        for (CInstrument* instrument : inTick_) {
            instrument->CancelWaits();
        }
        // A sleep of the event loop's own: the program's stop does not end it early.
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }
}

QCoro::Task<> CFleetTimers::StatusTick() {
    co_await RunTick(Tick::Status, true);
}

QCoro::Task<> CFleetTimers::MinuteTick() {
    co_await RunTick(Tick::Minute, true);
}

QCoro::Task<> CFleetTimers::MeasurementTick() {
    co_await RunTick(Tick::Measurement, true);
}

QCoro::Task<> CFleetTimers::ReconnectTick() {
    co_await RunTick(Tick::Reconnect, true);
}

QCoro::Task<> CFleetTimers::RunTick(Tick tick, bool tellObservers) {
    if (tick == Tick::Status) {
        ++statusTicks_;
        if (platform::SettingsStore().Flag(platform::setting::kNoLeds)) {
            co_return;
        }
    }
    std::optional<ReconnectSettings> reconnect;
    const qint64 now = platform::NowSeconds();
    if (tick == Tick::Reconnect) {
        reconnect = ReconnectSettings::Read();
        if (!reconnect->enabled) {
            co_return;
        }
    }
    // The lists of the last tick lend their storage: a tick allocates nothing for the fleet.
    std::vector<CInstrument*> chosen = std::exchange(chosenSpare_, {});
    std::vector<CInstrument*> listed = std::exchange(listedSpare_, {});
    chosen.clear();
    listed.clear();
    for (int index = 0; index < table_.InstrumentCount(); ++index) {
        CInstrument* instrument = table_.InstrumentAt(index);
        if (instrument == nullptr) {
            continue;
        }
        listed.push_back(instrument);
        const bool held = inTick_.count(instrument) != 0 || instrument->IsBusy();
        if (tick == Tick::Status && instrument->Connected() && instrument->Background() == 0 &&
            held) {
            QueueStatus(instrument);
            continue;
        }
        if (inTick_.count(instrument) != 0) {
            continue;
        }
        const bool eligible =
            tick == Tick::Minute ||
            (tick == Tick::Status && instrument->Connected() && instrument->Background() == 0 &&
             !held) ||
            (tick == Tick::Measurement && instrument->TestRunning() && !held) ||
            (tick == Tick::Reconnect && !held && instrument->ReconnectDue(now, *reconnect));
        if (eligible) {
            chosen.push_back(instrument);
        }
    }
    if (tick == Tick::Status) {
        // A queued poll of an instrument that left the list has nobody to poll.
        std::sort(listed.begin(), listed.end());
        std::erase_if(statusQueued_, [&listed](CInstrument* instrument) {
            return !std::binary_search(listed.begin(), listed.end(), instrument);
        });
    }
    // Every instrument's part starts before the first one waits, so a silent one holds up none.
    const auto parts = std::make_shared<TickParts>();
    for (CInstrument* instrument : chosen) {
        if (tick == Tick::Status) {
            statusQueued_.erase(instrument);
        }
        StartPart(tick, instrument, parts);
    }
    chosenSpare_ = std::move(chosen);
    listedSpare_ = std::move(listed);
    if (!tellObservers) {
        if (chosen.empty()) {
            InstrumentDone();
        }
        co_return;
    }
    if (parts->pending > 0) {
        // Woken by the last part; the program's stop ends every wait of the parts as well.
        co_await parts->allEnded.Wait(-1);
        while (parts->pending > 0) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
    }
    // A tick awaited directly tells its observers before it ends, as a test expects.
    if (changed_) {
        changed_ = false;
        platform::Ui().RequestRepaint();
    }
    if (tickObserver_) {
        tickObserver_();
    }
}

void CFleetTimers::StartPart(Tick tick, CInstrument* instrument,
                             const std::shared_ptr<TickParts>& parts) {
    inTick_.insert(instrument);
    if (parts) {
        ++parts->pending;
    }
    parts_.Start(PartOf(tick, instrument), [this, instrument, parts] {
        inTick_.erase(instrument);
        if (statusQueued_.count(instrument) != 0) {
            PostQueuedStatus(instrument);
        }
        InstrumentDone();
        emit PartEnded();
        if (parts && --parts->pending == 0) {
            parts->allEnded.Wake();
        }
    });
}

void CFleetTimers::QueueStatus(CInstrument* instrument) {
    if (!statusQueued_.insert(instrument).second) {
        return;  // one queued poll is enough: it reads the status as it is then
    }
    if (inTick_.count(instrument) != 0) {
        return;  // the end of its part starts it
    }
    // Held by a call of its own (a transfer, a connect step): started when that ends.
    const QPointer<CFleetTimers> self(this);
    instrument->WhenIdle([self, instrument] {
        if (self) {
            self->PostQueuedStatus(instrument);
        }
    });
}

void CFleetTimers::PostQueuedStatus(CInstrument* instrument) {
    // From the event loop: the call or part that just ended is still on the stack.
    QMetaObject::invokeMethod(
        this, [this, instrument] { StartQueuedStatus(instrument); }, Qt::QueuedConnection);
}

void CFleetTimers::StartQueuedStatus(CInstrument* instrument) {
    if (statusQueued_.count(instrument) == 0 || inTick_.count(instrument) != 0) {
        return;  // polled by a tick meanwhile, or the end of its part comes back here
    }
    // The instrument may have left the list since the poll was queued.
    bool listed = false;
    for (int index = 0; index < table_.InstrumentCount() && !listed; ++index) {
        listed = table_.InstrumentAt(index) == instrument;
    }
    if (!listed) {
        statusQueued_.erase(instrument);
        return;
    }
    if (instrument->IsBusy()) {
        // Another call took it first: wait for that one.
        const QPointer<CFleetTimers> self(this);
        instrument->WhenIdle([self, instrument] {
            if (self) {
                self->PostQueuedStatus(instrument);
            }
        });
        return;
    }
    statusQueued_.erase(instrument);
    if (!instrument->Connected() || instrument->Background() != 0 || instrument->Removed()) {
        return;
    }
    StartPart(Tick::Status, instrument, nullptr);
}

QCoro::Task<> CFleetTimers::PartOf(Tick tick, CInstrument* instrument) {
    if (tick == Tick::Status) {
        co_await StatusOf(instrument);
    } else if (tick == Tick::Minute) {
        co_await MinuteOf(instrument);
    } else if (tick == Tick::Reconnect) {
        co_await instrument->ReconnectStep(platform::NowSeconds());
    } else {
        co_await instrument->PollMeasurements();
    }
}

QCoro::Task<> CFleetTimers::StatusOf(CInstrument* instrument) {
    const bool changed = co_await instrument->PollStatusTick();
    if (changed) {
        changed_ = true;
        if (observer_ && !instrument->Removed()) {
            observer_(*instrument);
        }
    }
}

QCoro::Task<> CFleetTimers::MinuteOf(CInstrument* instrument) {
    co_await instrument->PeriodicUploadCheck(platform::NowSeconds());
    if (!instrument->Removed()) {
        co_await instrument->ReconnectStep(platform::NowSeconds());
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
