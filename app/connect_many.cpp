#include "app/connect_many.h"

#include <QCoreApplication>
#include <QEventLoop>

#include "platform/fiber.h"
#include "session/instrument.h"

namespace app {

void ConnectMany(const QList<session::CInstrument*>& instruments, const ConnectManyHooks& hooks) {
    platform::FiberGroup connects;
    for (session::CInstrument* instrument : instruments) {
        while (connects.Running() >= kConnectsInFlight) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        if (hooks.stop && hooks.stop()) {
            break;
        }
        connects.Start([&hooks, instrument] {
            const bool connected = hooks.connect(*instrument);
            if (hooks.ended) {
                hooks.ended(*instrument, connected);
            }
        });
    }
    connects.WaitAll();
}

}  // namespace app
