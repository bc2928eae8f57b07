#pragma once

// The three timers that drive every instrument session: the status poll, the minute tick
// (periodic logging upload and reconnection) and the measurement poll. The windowed frame and
// the console front end each own one; tests call the ticks directly.
//
// Each instrument's part of a tick runs in a fiber of its own: a transaction that waits on one
// instrument suspends only that instrument's fiber, and the others go on. An instrument takes
// part in a tick only when its fiber of an earlier tick has ended, so its own transactions keep
// their order and never overlap.

#include <QObject>
#include <QTimer>
#include <functional>
#include <set>

#include "platform/fiber.h"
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

    // Reads the periods from the settings ("LEDFreq", "MRSFreq") once, here.
    explicit CFleetTimers(AInstrumentTable& table, QObject* parent = nullptr);

    void Start();
    // Stops the timers, and ends the instruments' fibers still waiting (their waits fail as
    // stopped); returns when none is left.
    void Stop();

    int StatusPeriodSeconds() const { return statusSeconds_; }
    int MeasurementPeriodSeconds() const { return measurementSeconds_; }

    // One tick each, returning when every instrument's part has ended (the timers' ticks do not
    // wait). Instruments that are busy, gone or still in an earlier tick are skipped.
    void StatusTick();
    void MinuteTick();
    void MeasurementTick();
    // Instruments whose part of a tick has not ended yet.
    int InstrumentsInTicks() const { return static_cast<int>(inTick_.size()); }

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

private:
    enum class Tick { Status, Minute, Measurement };
    // Starts each eligible instrument's part of the tick in its fiber; with wait, returns only
    // once they have all ended.
    void RunTick(Tick tick, bool wait);
    void StatusOf(CInstrument& instrument);
    void MinuteOf(CInstrument& instrument);
    // After an instrument's part: the observers, coalesced into one call per turn of the loop.
    void InstrumentDone();

    AInstrumentTable& table_;
    int statusSeconds_;
    int measurementSeconds_;
    QTimer statusTimer_;
    QTimer minuteTimer_;
    QTimer measurementTimer_;
    std::function<void(CInstrument&)> observer_;
    std::function<void()> tickObserver_;
    int statusTicks_ = 0;
    bool changed_ = false;
    bool observerPosted_ = false;
    // The instruments whose fiber of a tick has not ended.
    std::set<const CInstrument*> inTick_;
    // Last: destroyed first, so no fiber outlives what it uses.
    platform::FiberGroup fibers_;
};

}  // namespace session
