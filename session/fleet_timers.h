#pragma once

// The three timers that drive every instrument session: the status poll, the minute tick
// (periodic logging upload and reconnection) and the measurement poll. The windowed frame and
// the console front end each own one; tests call the ticks directly.

#include <QObject>
#include <QTimer>
#include <functional>

#include "session/instrument_table.h"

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
    void Stop();

    int StatusPeriodSeconds() const { return statusSeconds_; }
    int MeasurementPeriodSeconds() const { return measurementSeconds_; }

    // One tick each. A tick may be re-entered while an earlier one waits on an instrument;
    // instruments that are busy or gone are skipped.
    void StatusTick();
    void MinuteTick();
    void MeasurementTick();

    // How many times each tick was entered, for the tests and benchmarks.
    int StatusTicks() const { return statusTicks_; }

    // Called after a status poll of an instrument reported a change (besides the repaint).
    void SetChangeObserver(std::function<void(CInstrument&)> observer) {
        observer_ = std::move(observer);
    }
    // Called after every tick has walked the table.
    void SetTickObserver(std::function<void()> observer) { tickObserver_ = std::move(observer); }

    // A period in seconds from its setting text: absent gives the default, below the minimum
    // gives the minimum.
    static int PeriodSeconds(const QString& text, bool present, int defaultSeconds,
                             int minimumSeconds);

private:
    // The timers do not run a tick themselves: a timer whose handler is still running (waiting
    // on a silent instrument) does not fire again, so every later tick of the whole fleet would
    // wait for that one instrument. Each timeout posts its tick instead; a tick posted while an
    // earlier one waits runs inside that wait and serves every instrument that is not busy.
    void PostTick(bool& queued, void (CFleetTimers::*tick)());

    AInstrumentTable& table_;
    int statusSeconds_;
    int measurementSeconds_;
    QTimer statusTimer_;
    QTimer minuteTimer_;
    QTimer measurementTimer_;
    std::function<void(CInstrument&)> observer_;
    std::function<void()> tickObserver_;
    bool statusQueued_ = false;
    bool minuteQueued_ = false;
    bool measurementQueued_ = false;
    int statusTicks_ = 0;
};
