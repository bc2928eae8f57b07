#pragma once

// The e-mail queue the e-mail thread empties, guarded by "CEmailThread Mutex". A job whose lock
// is not obtained within 100000 ms is discarded.

#include <chrono>
#include <deque>
#include <optional>

#include "monitoring/mail_job.h"

class CMailQueue {
public:
    // Guards the waiting jobs.
    static const QString kLockName;
    static constexpr std::chrono::milliseconds kLockWait{100000};

    // False when the job was discarded.
    bool Queue(MailJob job);
    std::optional<MailJob> TakeFirst();
    int Size();

private:
    std::deque<MailJob> jobs_;
};
