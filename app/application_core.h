#pragma once

// The application without windows: its settings, the sessions' shared context, the instrument
// collection and the fleet timers, with the start-up and shut-down order the front ends share.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "app/app_settings.h"
#include "app/instrument_collection.h"
#include "session/fleet_timers.h"
#include "session/session_context.h"

namespace app {

class CApplicationCore {
public:
    CApplicationCore();
    // Without a Shutdown that ended, the instruments' connections are dropped without waiting.
    ~CApplicationCore();

    CApplicationCore(const CApplicationCore&) = delete;
    CApplicationCore& operator=(const CApplicationCore&) = delete;

    // Loads the settings, works out the client identifier and makes the fleet timers; a
    // non-empty installDir replaces the "InstallDir" setting for this run.
    void Start(const QString& installDir = QString());
    // Reads the instrument list (no instrument is connected by this).
    int LoadInstruments();
    void StartTimers();
    // As the Instrument Manager closes, then the application: stops the timers and awaits the
    // instruments' pending operations (their waits cancelled), writes the instrument list,
    // disconnects and destroys every instrument, writes the settings.
    QCoro::Task<> Shutdown();
    bool ShutDown() const { return shutDown_; }

    // How far the shut-down's disconnects are: instruments done of those connected when the
    // first of them began.
    struct ExitProgress {
        int done = 0;
        int total = 0;
    };
    // Told before the first disconnect and after each one.
    void SetExitProgressObserver(std::function<void(const ExitProgress&)> observer) {
        exitObserver_ = std::move(observer);
    }
    const ExitProgress& Progress() const { return exitProgress_; }
    // The shut-down's disconnect of one instrument, counted in the progress: an instrument whose
    // disconnect or pending calls have not ended within the limit (a silent or dripping link)
    // has its connection dropped without waiting for it any more.
    QCoro::Task<> DisconnectAtExit(session::CInstrument& instrument);
    static constexpr int kExitDisconnectLimitMs = 3000;

    CAppSettings& Settings() { return settings_; }
    session::CSessionContext& Context() { return context_; }
    CInstrumentCollection& Instruments() { return *instruments_; }
    // Made by Start().
    session::CFleetTimers* Timers() { return timers_.get(); }

    // Status-bar texts go through the installed UI services; this forwards there.
    static void SetStatusText(const QString& text);

private:
    CAppSettings settings_;
    session::CSessionContext context_;
    std::unique_ptr<CInstrumentCollection> instruments_;
    std::unique_ptr<session::CFleetTimers> timers_;
    bool AnyBusy() const;
    void CountExitDisconnects();
    void TellExitProgress();

    bool shutDown_ = false;
    bool shuttingDown_ = false;
    bool exitCounted_ = false;
    ExitProgress exitProgress_;
    std::function<void(const ExitProgress&)> exitObserver_;
};

}  // namespace app
