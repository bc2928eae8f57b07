#pragma once

// The one-sentence pager message: which included instruments have problems and which none.

#include "results/summary_report.h"

namespace monitoring {
class ANotificationPort;
}

namespace results {

class PagerReport final : public SummaryReport {
public:
    PagerReport(const QString& hostName, qint64 reportTime, qint64 firstRunStart,
                QString recipients, monitoring::ANotificationPort* mail);

    void AddInstrumentState(const QString& name, const QString& state) override;
    bool Deliver() override;

    // The sentence for the two comma-terminated lists.
    static QString Message(const QString& problems, const QString& noTrouble);
    const QString& MessageText() const { return message_; }

private:
    QString recipients_;
    monitoring::ANotificationPort* mail_;
    QString noTrouble_;
    QString problems_;
    QString message_;
};

}  // namespace results
