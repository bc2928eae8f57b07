#pragma once

// What the report generator hands to the report build.

#include <QString>
#include <map>

namespace results {

namespace report_output {
inline constexpr qint32 kWindow = 1;
inline constexpr qint32 kEmail = 2;
inline constexpr qint32 kPager = 4;
inline constexpr qint32 kFile = 16;
}  // namespace report_output

struct ReportRequest {
    qint64 firstRunStart = 0;
    qint64 sessionStart = 0;
    qint32 outputs = report_output::kWindow;
    QString instruments;
    QString emailRecipients;
    QString pagerRecipients;
    std::map<QString, qint64> clockOffsets;  // instrument time minus local time
    bool completed = false;
    QString reasons;
};

class AReportMaker {
public:
    virtual ~AReportMaker() = default;
    virtual void MakeReport(const ReportRequest& request) = 0;
};

}  // namespace results
