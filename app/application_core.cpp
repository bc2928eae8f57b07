#include "app/application_core.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <chrono>

#include "app/client_identifier.h"
#include "platform/ui_services.h"

namespace app {

CApplicationCore::CApplicationCore()
    : instruments_(std::make_unique<CInstrumentCollection>(context_)) {}

CApplicationCore::~CApplicationCore() {
    // A front end awaits Shutdown before this; without it nothing may wait here, so the
    // connections are only dropped.
    if (!shutDown_) {
        if (timers_) {
            timers_->StopTimers();
        }
        instruments_->SaveList();
        instruments_->Clear();
        settings_.Save();
    }
}

void CApplicationCore::Start(const QString& installDir) {
    settings_.Load();
    if (!installDir.isEmpty()) {
        settings_.SetInstallDir(installDir);
    }
    context_.installDir = settings_.InstallDir();
    context_.userName = settings_.UserName();
    context_.clientIdentifier = ClientIdentifier();
    // The periods are read once, when the timers are made, as the frame does when it is created.
    timers_ = std::make_unique<session::CFleetTimers>(*instruments_);
}

int CApplicationCore::LoadInstruments() {
    return instruments_->LoadList();
}

void CApplicationCore::StartTimers() {
    if (timers_) {
        timers_->Start();
    }
}

QCoro::Task<> CApplicationCore::Shutdown() {
    if (shutDown_ || shuttingDown_) {
        co_return;
    }
    shuttingDown_ = true;
    // First, so no tick is left waiting on an instrument that is about to go.
    if (timers_) {
        co_await timers_->Stop();
    }
    // Operations started elsewhere (a transfer, a connect) end as stopped before the
    // instruments go.
    CountExitDisconnects();
    const QList<session::CInstrument*> all = instruments_->All();
    for (session::CInstrument* instrument : all) {
        instrument->CancelWaits();
    }
    QElapsedTimer waited;
    waited.start();
    while (AnyBusy()) {
        // A call that starts another after its wait was ended (a dripping link answers a byte
        // now and then) is not waited for past the limit: its connection goes.
        const bool drop = waited.elapsed() >= kExitDisconnectLimitMs;
        for (session::CInstrument* instrument : instruments_->All()) {
            if (drop && instrument->IsBusy()) {
                instrument->DropConnection();
            } else {
                instrument->CancelWaits();
            }
        }
        if (drop) {
            TellExitProgress();
        }
        // A sleep of the event loop's own: the program's stop does not end it early.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    instruments_->SaveList();
    for (session::CInstrument* instrument : instruments_->All()) {
        if (instrument->Connected()) {
            co_await DisconnectAtExit(*instrument);
        }
    }
    // Written again so the disconnect times of this exit are not lost.
    instruments_->SaveList();
    instruments_->Clear();
    co_await instruments_->WhenRemovalsDone();
    settings_.Save();
    shutDown_ = true;
}

void CApplicationCore::CountExitDisconnects() {
    if (exitCounted_) {
        return;
    }
    exitCounted_ = true;
    exitProgress_ = ExitProgress{};
    for (const session::CInstrument* instrument : instruments_->All()) {
        exitProgress_.total += instrument->Connected() ? 1 : 0;
    }
    TellExitProgress();
}

void CApplicationCore::TellExitProgress() {
    // Counted from what is still connected, so that one dropped while its calls were ended
    // counts as well as one that said goodbye.
    int connected = 0;
    for (const session::CInstrument* instrument : instruments_->All()) {
        connected += instrument->Connected() ? 1 : 0;
    }
    exitProgress_.done =
        qBound(exitProgress_.done, exitProgress_.total - connected, exitProgress_.total);
    if (exitObserver_) {
        exitObserver_(exitProgress_);
    }
}

QCoro::Task<> CApplicationCore::DisconnectAtExit(session::CInstrument& instrument) {
    CountExitDisconnects();
    if (!instrument.Connected()) {
        co_return;
    }
    QCoro::Task<bool> disconnect = instrument.Disconnect(false);
    QElapsedTimer waited;
    waited.start();
    bool dropped = false;
    while (!disconnect.isReady()) {
        if (!dropped && waited.elapsed() >= kExitDisconnectLimitMs) {
            // The instrument does not let go in time: its link goes without a goodbye, which
            // ends the disconnect's waits.
            dropped = true;
            instrument.DropConnection();
        } else if (dropped) {
            instrument.CancelWaits();
        }
        // A sleep of the event loop's own: the program's stop does not end it early.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    co_await disconnect;
    TellExitProgress();
}

bool CApplicationCore::AnyBusy() const {
    for (const session::CInstrument* instrument : instruments_->All()) {
        if (instrument->IsBusy()) {
            return true;
        }
    }
    return false;
}

void CApplicationCore::SetStatusText(const QString& text) {
    platform::Ui().SetStatusText(text);
}

}  // namespace app
