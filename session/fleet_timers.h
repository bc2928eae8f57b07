#pragma once

// The timers that drive every instrument session: the status poll, the minute tick (periodic
// logging upload and reconnection), the measurement poll and, every second, the reconnection of
// lost instruments whose pause has passed. The windowed frame and the console front end each
// own one; tests call the ticks directly.
//
// Each instrument's part of a tick is a task of its own: a transaction that waits on one
// instrument suspends only that instrument's task, and the others go on. An instrument takes
// part in a tick only when its task of an earlier tick has ended, so its own transactions keep
// their order and never overlap. A status tick that finds an instrument busy (a measurement poll
// or a transfer in flight) queues one status poll for it, which starts as soon as the call in
// flight ends, so the status keeps its period.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "platform/async.h"
#include "session/instrument_table.h"

namespace session {

class CInstrument;

class CFleetTimers : public QObject {
    Q_OBJECT

public:
    static constexpr int kMinimumStatusSeconds = 5;
    static constexpr int kDefaultStatusSeconds = 5;
    static constexpr int kMinimumMeasurementSeconds = 1;
    static constexpr int kDefaultMeasurementSeconds = 10;
    static constexpr int kMinuteSeconds = 60;
    static constexpr int kReconnectCheckMs = 1000;

    // Reads the periods from the settings ("LEDFreq", "MRSFreq") once, here.
    explicit CFleetTimers(AInstrumentTable& table, QObject* parent = nullptr);

    void Start();
    // Stops the timers, and ends the waits of the instruments still in a tick (they fail as
    // stopped); ends when none is left.
    QCoro::Task<> Stop();
    // Stops only the timers; the instruments' parts already started go on.
    void StopTimers();

    int StatusPeriodSeconds() const { return statusSeconds_; }
    int MeasurementPeriodSeconds() const { return measurementSeconds_; }

    // One tick each, ending when every instrument's part has ended (the timers' ticks are not
    // awaited). Instruments that are busy, gone or still in an earlier tick are skipped; a
    // status tick queues a status poll for a busy or still ticking one instead (at most one per
    // instrument), which is not awaited.
    QCoro::Task<> StatusTick();
    QCoro::Task<> MinuteTick();
    QCoro::Task<> MeasurementTick();
    // The lost instruments that are due a restore attempt (or the give-up) try it.
    QCoro::Task<> ReconnectTick();
    // Instruments whose part of a tick has not ended yet.
    int InstrumentsInTicks() const { return static_cast<int>(inTick_.size()); }
    // Instruments with a status poll queued behind the call in flight.
    int StatusPollsQueued() const { return static_cast<int>(statusQueued_.size()); }

    // How many times each tick was entered, for the tests and benchmarks.
    int StatusTicks() const { return statusTicks_; }

    // Called after a status poll of an instrument reported a change (besides the repaint).
    void SetChangeObserver(std::function<void(CInstrument&)> observer) {
        observer_ = std::move(observer);
    }
    // Called after a tick's instruments have had their turn (soon after, once for several that end
    // together).
    void SetTickObserver(std::function<void()> observer) { tickObserver_ = std::move(observer); }

    // A period in seconds from its setting text: absent gives the default, below the minimum
    // gives the minimum.
    static int PeriodSeconds(const QString& text, bool present, int defaultSeconds,
                             int minimumSeconds);

signals:
    // An instrument's part of a tick ended.
    void PartEnded();

private:
    enum class Tick { Status, Minute, Measurement, Reconnect };
    // The parts a tick started that have not ended, for the tick that awaits them.
    struct TickParts {
        int pending = 0;
        platform::CWaitPoint allEnded;
    };
    // Starts an instrument's part of a tick as a task of the group; parts may be null.
    void StartPart(Tick tick, CInstrument* instrument, const std::shared_ptr<TickParts>& parts);
    // Queues a status poll for an instrument the status tick could not poll now.
    void QueueStatus(CInstrument* instrument);
    // Starts the queued status poll of the instrument once nothing else holds it (soon, from the
    // event loop).
    void PostQueuedStatus(CInstrument* instrument);
    void StartQueuedStatus(CInstrument* instrument);
    // Starts each eligible instrument's part of the tick as a task of the group; with
    // tellObservers, the task returned ends once they have all ended and tells the observers.
    QCoro::Task<> RunTick(Tick tick, bool tellObservers);
    QCoro::Task<> StatusOf(CInstrument* instrument);
    QCoro::Task<> MinuteOf(CInstrument* instrument);
    QCoro::Task<> PartOf(Tick tick, CInstrument* instrument);
    // After an instrument's part: the observers, coalesced into one call per turn of the loop.
    void InstrumentDone();

    AInstrumentTable& table_;
    int statusSeconds_;
    int measurementSeconds_;
    QTimer statusTimer_;
    QTimer minuteTimer_;
    QTimer measurementTimer_;
    QTimer reconnectTimer_;
    std::function<void(CInstrument&)> observer_;
    std::function<void()> tickObserver_;
    int statusTicks_ = 0;
    bool changed_ = false;
    bool observerPosted_ = false;
    // The instruments whose part of a tick has not ended.
    std::set<CInstrument*> inTick_;
    // The instruments with a status poll queued behind the call in flight.
    std::set<CInstrument*> statusQueued_;
    // The storage of a tick's lists of instruments, kept from tick to tick.
    std::vector<CInstrument*> chosenSpare_;
    std::vector<CInstrument*> listedSpare_;
    // Every instrument's part of every tick; Stop awaits it idle.
    platform::CTaskGroup parts_;
};

}  // namespace session
