/*
 * Builds the test mail, delivers it and stores "Y" or "N" for whether it went out. SendTestMail
 * uses the address as given, so typed text goes through TestMailAddress first, which keeps leading
 * blanks.
 */
#include "monitoring/test_mail.h"

#include "platform/settings_store.h"

namespace monitoring {

const QString kTestMailSubject = QStringLiteral("Halvorn M318V Linescope");
const QString kTestMailBody = QStringLiteral("Test e-mail from Halvorn M318V Linescope");

QString TestMailAddress(const QString& typed) {
    QString address = typed;
    while (!address.isEmpty() && address.back().isSpace()) {
        address.chop(1);
    }
    return address;
}

MailJob TestMailJob(const QString& address, QObject* window) {
    return MailJob{address, kTestMailSubject, kTestMailBody, true, window};
}

bool RecordTestMailOutcome(bool sent) {
    return platform::SettingsStore().WriteText(
        QString::fromLatin1(platform::setting::kEmailTested.name),
        sent ? QStringLiteral("Y") : QStringLiteral("N"));
}

TestMailOutcome SendTestMail(platform::AMailTransport* transport, const QString& address) {
    TestMailOutcome outcome;
    outcome.result = CMailSender(transport).Deliver(TestMailJob(address, nullptr), &outcome.reply);
    // A failure that brought no words still gets a reason to show.
    if (outcome.result != CMailSender::Result::Sent && outcome.reply.isEmpty()) {
        outcome.reply = QStringLiteral("no mail library");
    }
    // A failed settings write shows in recorded alone; result still tells whether the mail went
    // out.
    outcome.recorded = RecordTestMailOutcome(outcome.result == CMailSender::Result::Sent);
    return outcome;
}

}  // namespace monitoring
