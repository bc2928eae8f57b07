#include "app/connect_many.h"

#include "platform/async.h"
#include "session/instrument.h"

namespace app {

namespace {

QCoro::Task<> ConnectOne(session::CInstrument* instrument, const ConnectManyHooks* hooks) {
    const bool connected = co_await hooks->connect(*instrument);
    if (hooks->ended) {
        hooks->ended(*instrument, connected);
    }
}

}  // namespace

QCoro::Task<> ConnectMany(QList<session::CInstrument*> instruments, ConnectManyHooks hooks) {
    // The hooks live in this frame, which outlives every connect it starts.
    platform::CTaskGroup connects;
    platform::CWaitPoint slotFree;
    int inFlight = 0;
    bool stopped = false;
    for (session::CInstrument* instrument : instruments) {
        while (inFlight >= kConnectsInFlight && !stopped) {
            // The program's stop ends the wait at once: no further connect starts.
            stopped = co_await slotFree.Wait(-1) == platform::CWaitPoint::End::Stopped;
        }
        if (stopped || (hooks.stop && hooks.stop())) {
            break;
        }
        ++inFlight;
        connects.Start(ConnectOne(instrument, &hooks), [&inFlight, &slotFree] {
            --inFlight;
            slotFree.Wake();
        });
    }
    co_await connects.WhenIdle();
}

}  // namespace app
