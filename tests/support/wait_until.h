#pragma once

// Waiting in a test for what another thread, another process or this thread's event loop brings
// about, instead of sleeping for a guessed time.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <functional>

namespace testing_support {

// Whether this thread's events run while it waits. Held: for a wait that must leave a socket of
// this thread unread until the test reads it.
enum class WaitEvents { Run, Held };

// Checks the condition until it holds or timeoutMs have passed, running this thread's events in
// between unless they are held; true when it held.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000,
                      WaitEvents events = WaitEvents::Run) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeoutMs) {
            return false;
        }
        if (events == WaitEvents::Run) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QThread::msleep(5);
    }
    return true;
}

}  // namespace testing_support
