#pragma once

// Where the sessions' event texts go in the windowed program: a queue drained by the main frame,
// one text per posted message (user message 2). Both locks are waited for at most 100000 ms; a
// text whose lock is not had in time is dropped. E-mail has no queue in this program yet, so
// mails are dropped.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <mutex>

#include "monitoring/notification_port.h"

namespace shell {

class CEventTextPort : public ANotificationPort {
public:
    static constexpr std::chrono::milliseconds kLockWait{100000};
    static constexpr int kTextQueuedMessage = 2;

    void SetReceiver(QObject* receiver) { receiver_ = receiver; }

    bool QueueEventText(const QString& text) override;
    void QueueMail(const QString& subject, const QString& body, const QString& recipients) override;

    // The first queued text; false when there is none or its lock was not had in time.
    bool TakeFirst(QString* text);
    std::timed_mutex& WindowLock() { return windowLock_; }

private:
    std::timed_mutex queueLock_;
    std::timed_mutex windowLock_;
    QStringList texts_;
    QPointer<QObject> receiver_;
};

}  // namespace shell
