#pragma once

// Where connection events go besides the results subsystem: the main frame's event-text queue
// (the "Event Notifications" window) and the e-mail queue. Null while the front end has none
// (no main frame: nothing is queued).

#include <QString>

namespace monitoring {

class ANotificationPort {
public:
    virtual ~ANotificationPort() = default;

    // Appends a text (with its line end) for the event window; false when it was dropped.
    virtual bool QueueEventText(const QString& text) = 0;
    // Queues an e-mail (the pager text goes out this way too).
    virtual void QueueMail(const QString& subject, const QString& body,
                           const QString& recipients) = 0;
};

}  // namespace monitoring
