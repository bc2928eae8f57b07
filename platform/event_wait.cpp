#include "platform/event_wait.h"

#include <QEventLoop>
#include <QTimer>

namespace platform {

void PumpingWait(int milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace platform
