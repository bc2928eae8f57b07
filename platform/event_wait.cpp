/*
 * Holds the caller for a number of milliseconds while events are still served: a fiber suspends
 * until a timer wakes it, other code runs a nested event loop.
 */
#include "platform/event_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "platform/fiber.h"

namespace platform {

void PumpingWait(int milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    if (InFiber()) {
        // A fiber sleeps by suspending: the thread goes on with the others meanwhile.
        const FiberRef self = CurrentFiber();
        QElapsedTimer elapsed;
        elapsed.start();
        // Another wake can end the suspend early, so the rest is waited for again: woken at 30 of
        // 100 ms, the next timer is set for 70.
        while (elapsed.elapsed() < milliseconds && !CurrentFiberCancelled()) {
            QTimer::singleShot(static_cast<int>(milliseconds - elapsed.elapsed()),
                               QCoreApplication::instance(), [self] { WakeFiber(self); });
            SuspendFiber();
        }
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace platform
