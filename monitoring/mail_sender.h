#pragma once

// Sends one MailJob through the mail transport, behind the verification gate: until a test mail
// has gone out on this PC ("EmailTested" = "Y"), only test mails are handed over.

#include <QString>
#include <QStringList>

#include "monitoring/mail_job.h"

namespace platform {
class AMailTransport;
}

namespace monitoring {

class CMailSender {
public:
    // The transport may be null: every send then fails, as without a mail library.
    explicit CMailSender(platform::AMailTransport* transport);

    bool Send(const MailJob& job) const;
    // As Send, telling a mail to try again later (ServerAway: no server answered at all) from one
    // refused for good; a mail the gate holds back is HeldBack, one without a transport NotSent.
    // reply receives the server's words on a failure.
    enum class Result { Sent, TryAgain, ServerAway, Refused, HeldBack, NotSent };
    Result Deliver(const MailJob& job, QString* reply) const;

    // The bare addresses of a recipients text: an "SMTP:" prefix (any case) dropped, split at ";"
    // and "," outside quotes, pieces trimmed, empty pieces dropped.
    static QStringList Recipients(const QString& text);
    // "EmailTested" reads "Y".
    static bool EmailVerified();

private:
    platform::AMailTransport* transport_;
};

}  // namespace monitoring
