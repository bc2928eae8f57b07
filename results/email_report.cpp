/*
 * Completes the summary text with the reasons, then queues it with its title as mail; a true
 * result means queued, not received.
 */
#include "results/email_report.h"

#include "monitoring/notification_port.h"

namespace results {

EmailReport::EmailReport(const QString& hostName, qint64 reportTime, qint64 firstRunStart,
                         QString recipients, QString reasons, monitoring::ANotificationPort* mail)
    : SummaryReport(hostName, reportTime, firstRunStart),
      recipients_(std::move(recipients)),
      reasons_(std::move(reasons)),
      mail_(mail) {}

bool EmailReport::Deliver() {
    CompleteText(reasons_);
    // Without a mail port nothing can be sent, so the caller gets false.
    if (mail_ == nullptr) {
        return false;
    }
    mail_->QueueMail(title_, text_, recipients_);
    return true;
}

}  // namespace results
