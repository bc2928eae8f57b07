#pragma once

// The texts waiting for the "Event Notifications" window. Producers on any thread append a text
// and post one numbered message per text to the receiver (the main frame), whose handler takes
// one text off per message. Both locks are waited for at most 100000 ms; a text whose lock is not
// obtained in time is dropped.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <mutex>

#include "platform/timed_mutex.h"

namespace monitoring {

class CEventTextQueue {
public:
    static constexpr std::chrono::milliseconds kLockWait{100000};
    // The message posted per text (relative to the user range).
    static constexpr int kTextQueuedMessage = 2;

    // The receiver of the messages; null: there is no main frame and nothing is queued. Set on
    // the receiver's thread before producers run.
    void SetReceiver(QObject* receiver);

    // False when the text was dropped.
    bool Queue(const QString& text);
    // The first text, taken off the queue; false when there is none or the lock timed out.
    bool TakeFirst(QString* text);
    int Size();

    // Guards the consumer's pointer to its open window.
    platform::CTimedMutex& WindowLock() { return windowLock_; }

private:
    // Guards texts_ and receiver_.
    platform::CTimedMutex queueLock_;
    // Guards the consumer's pointer to its open window (the consumer's own data).
    platform::CTimedMutex windowLock_;
    QStringList texts_;
    QObject* receiver_ = nullptr;
};

}  // namespace monitoring
