#pragma once

// Builds one monitor report: reads the current group test back from the second connection,
// feeds every output and delivers them. Lives for one build on the report generator thread,
// under the report lock.

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "results/report_output.h"
#include "results/report_request.h"

namespace monitoring {
class ANotificationPort;
}

namespace results {

class CVellDatabase;
class CVellMFCProjectSet;

struct ReportSources {
    CVellDatabase* database = nullptr;
    CVellMFCProjectSet* testRuns = nullptr;
    // The measurement tables of each instrument with registered definitions.
    std::map<QString, QStringList> tables;
    std::map<QString, QString> states;
    monitoring::ANotificationPort* mail = nullptr;
    std::function<void(const QString&, bool)> fileWritten;
    // Empty: the "InstallDir" setting's.
    QString installDir;
};

class ReportBuilder {
public:
    ReportBuilder(const ReportRequest& request, QString hostName, qint32 groupTest,
                  ReportSources sources);

    // False when a database read failed; the report is then abandoned.
    bool Build();

    // Included when its name is one of the comma-separated names of the instruments text.
    static bool Included(const QString& instrument, const QString& instrumentsText);

    // The outputs after Build (for the tests); their order is the creation order.
    const std::vector<std::unique_ptr<ReportOutput>>& Outputs() const { return outputs_; }

private:
    bool ReadMeasurements(const QString& table, qint32 testRun, QString* names);
    // The run's control changes and intervals without data, in time order.
    // openEnd: where an interval still open at the report ends, in the instrument's clock.
    bool RunHistoryLines(qint32 testRun, qint64 openEnd, QStringList* lines);

    ReportRequest request_;
    QString hostName_;
    qint32 groupTest_;
    ReportSources sources_;
    qint64 reportTime_ = 0;
    std::map<qint32, qint64> runEnds_;
    std::vector<std::unique_ptr<ReportOutput>> outputs_;
};

}  // namespace results
