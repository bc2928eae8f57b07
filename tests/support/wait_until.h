#pragma once

// Waiting in a test for what another thread, another process or this thread's event loop brings
// about, instead of sleeping for a guessed time.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QtGlobal>
#include <functional>

namespace testing_support {

// How many times slower than a plain build on a quiet machine this run may be: every deadline of
// the tests is multiplied by LINESCOPE_TEST_SLOWDOWN (1 when unset; the sanitizers' run sets more).
inline double Slowdown() {
    static const double factor = [] {
        bool ok = false;
        const double value = qEnvironmentVariable("LINESCOPE_TEST_SLOWDOWN").toDouble(&ok);
        return ok && value >= 1.0 ? value : 1.0;
    }();
    return factor;
}

// A deadline of ms milliseconds on a quiet machine, stretched by the slowdown factor.
inline int Deadline(int ms) {
    return static_cast<int>(ms * Slowdown());
}

// Whether this thread's events run while it waits. Held: for a wait that must leave a socket of
// this thread unread until the test reads it.
enum class WaitEvents { Run, Held };

// Checks the condition until it holds or timeoutMs (stretched by the slowdown factor) have passed,
// running this thread's events in between unless they are held; true when it held.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000,
                      WaitEvents events = WaitEvents::Run) {
    const int deadlineMs = Deadline(timeoutMs);
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > deadlineMs) {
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
