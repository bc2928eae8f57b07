#pragma once

// The test mail that verifies e-mail sending on this PC, whichever front end asks for it: its
// texts, and its outcome written as the PC's verification state ("EmailTested").

#include <QObject>
#include <QString>

#include "monitoring/mail_job.h"
#include "monitoring/mail_sender.h"

namespace platform {
class AMailTransport;
}

namespace monitoring {

extern const QString kTestMailSubject;
extern const QString kTestMailBody;

// The address as it is sent: the typed text without its trailing white space.
QString TestMailAddress(const QString& typed);

// The test mail to address; window hears when it was handed over (may be null).
MailJob TestMailJob(const QString& address, QObject* window);

// Writes "EmailTested" = "Y" when the test mail went out, else "N"; false when the settings
// could not be written.
bool RecordTestMailOutcome(bool sent);

struct TestMailOutcome {
    CMailSender::Result result = CMailSender::Result::NotSent;
    QString reply;          // the server's or the library's words when it did not go out
    bool recorded = false;  // the verification state was written
};

// Sends the test mail to address now, on the calling thread, and records its outcome.
TestMailOutcome SendTestMail(platform::AMailTransport* transport, const QString& address);

}  // namespace monitoring
