#include "monitoring/mail_queue.h"

#include "platform/named_lock.h"

const QString CMailQueue::kLockName = QStringLiteral("CEmailThread Mutex");

bool CMailQueue::Queue(MailJob job) {
    platform::NamedLockGuard lock(kLockName, kLockWait);
    if (!lock.Owns()) {
        return false;
    }
    jobs_.push_back(std::move(job));
    return true;
}

std::optional<MailJob> CMailQueue::TakeFirst() {
    platform::NamedLockGuard lock(kLockName, kLockWait);
    if (!lock.Owns() || jobs_.empty()) {
        return std::nullopt;
    }
    MailJob job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

int CMailQueue::Size() {
    platform::NamedLockGuard lock(kLockName, kLockWait);
    return lock.Owns() ? static_cast<int>(jobs_.size()) : 0;
}
