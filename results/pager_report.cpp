/*
 * Sorts instrument names into two comma-terminated lists by their reported state, then turns the
 * lists into one sentence that is queued as both text arguments of a mail. Deliver builds that
 * sentence from what the lists hold at that moment, so states added later are missing from it.
 */
#include "results/pager_report.h"

#include "monitoring/notification_port.h"

namespace results {

namespace {

// Turns "A,B," into "A,B", since each name was added with its own comma.
QString WithoutTrailingCommas(QString text) {
    while (text.endsWith(QLatin1Char(','))) {
        text.chop(1);
    }
    return text;
}

}  // namespace

PagerReport::PagerReport(const QString& hostName, qint64 reportTime, qint64 firstRunStart,
                         QString recipients, monitoring::ANotificationPort* mail)
    : SummaryReport(hostName, reportTime, firstRunStart),
      recipients_(std::move(recipients)),
      mail_(mail) {}

void PagerReport::AddInstrumentState(const QString& name, const QString& state) {
    // The match is on the exact text; an instrument in another state enters neither list.
    if (state == QLatin1String("No Trouble")) {
        noTrouble_ += name + QLatin1Char(',');
    } else if (state == QLatin1String("Problems Detected")) {
        problems_ += name + QLatin1Char(',');
    }
}

QString PagerReport::Message(const QString& problems, const QString& noTrouble) {
    if (problems.isEmpty() && noTrouble.isEmpty()) {
        return QStringLiteral("All Tests Completed");
    }
    if (problems.isEmpty()) {
        return QStringLiteral("No Trouble on Any Testing Instrument");
    }
    QString text = QStringLiteral("Problems Detected on ") + WithoutTrailingCommas(problems) +
                   QStringLiteral(". ");
    if (!noTrouble.isEmpty()) {
        text += QStringLiteral("No Trouble on ") + WithoutTrailingCommas(noTrouble);
    }
    return text;
}

// The message is built even without a mail port, so MessageText has it although false is returned.
bool PagerReport::Deliver() {
    message_ = Message(problems_, noTrouble_);
    if (message_.isEmpty() || mail_ == nullptr) {
        return false;
    }
    mail_->QueueMail(message_, message_, recipients_);
    return true;
}

}  // namespace results
