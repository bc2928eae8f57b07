#pragma once

// One queued e-mail: notification, pager text, report or test mail.

#include <QObject>
#include <QString>

namespace monitoring {

struct MailJob {
    QString recipients;
    QString subject;
    QString body;
    bool test = false;
    // Told with a numbered message when the mail was handed over (test mails); may be null.
    QObject* window = nullptr;
};

}  // namespace monitoring
