#pragma once

// The summary text as one e-mail to the report's e-mail recipients.

#include "results/summary_report.h"

namespace monitoring {
class ANotificationPort;
}

namespace results {

class EmailReport final : public SummaryReport {
public:
    EmailReport(const QString& hostName, qint64 reportTime, qint64 firstRunStart,
                QString recipients, QString reasons, monitoring::ANotificationPort* mail);

    bool Deliver() override;

private:
    QString recipients_;
    QString reasons_;
    monitoring::ANotificationPort* mail_;
};

}  // namespace results
