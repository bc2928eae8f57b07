/*
 * Passes texts from producers to one receiver, pairing each stored text with one posted message
 * that prompts a TakeFirst.
 */
#include "monitoring/event_text_queue.h"

#include "platform/posted_message.h"

namespace monitoring {

void CEventTextQueue::SetReceiver(QObject* receiver) {
    std::unique_lock lock(queueLock_, kLockWait);
    receiver_ = receiver;
}

bool CEventTextQueue::Queue(const QString& text) {
    std::unique_lock lock(queueLock_, kLockWait);
    if (!lock.owns_lock() || receiver_ == nullptr) {
        return false;
    }
    // Stored before the message is posted and under the same lock, so a handler that runs at once
    // waits for the lock and then finds its text.
    texts_ << text;
    platform::PostNumberedMessage(receiver_, platform::kUserMessage + kTextQueuedMessage);
    return true;
}

bool CEventTextQueue::TakeFirst(QString* text) {
    std::unique_lock lock(queueLock_, kLockWait);
    if (!lock.owns_lock() || texts_.isEmpty()) {
        return false;
    }
    *text = texts_.takeFirst();
    return true;
}

int CEventTextQueue::Size() {
    std::unique_lock lock(queueLock_, kLockWait);
    return lock.owns_lock() ? static_cast<int>(texts_.size()) : 0;
}

}  // namespace monitoring
