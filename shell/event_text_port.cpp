/*
 * Passes event texts to a receiver object through a list under a timed lock, posting one message
 * for each text it queues.
 */
#include "shell/event_text_port.h"

#include "platform/posted_message.h"

namespace shell {

bool CEventTextPort::QueueEventText(const QString& text) {
    if (receiver_.isNull()) {
        return false;
    }
    std::unique_lock lock(queueLock_, kLockWait);
    if (!lock.owns_lock()) {
        return false;
    }
    texts_.append(text);
    // Released before the post, so the receiver's TakeFirst does not have to wait for this call.
    lock.unlock();
    platform::PostNumberedMessage(receiver_.data(), kTextQueuedMessage);
    return true;
}

void CEventTextPort::QueueMail(const QString& /*subject*/, const QString& /*body*/,
                               const QString& /*recipients*/) {}

bool CEventTextPort::TakeFirst(QString* text) {
    std::unique_lock lock(queueLock_, kLockWait);
    if (!lock.owns_lock() || texts_.isEmpty()) {
        return false;
    }
    *text = texts_.takeFirst();
    return true;
}

}  // namespace shell
