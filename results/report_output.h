#pragma once

// One output of a monitor report, fed by the report builder in this order: the states, the test
// runs, the measurements; then delivered.

#include <QString>
#include <QStringList>
#include <optional>

namespace results {

class ReportOutput {
public:
    virtual ~ReportOutput() = default;
    virtual void AddInstrumentState(const QString& name, const QString& state) = 0;
    virtual void AddTestRun(const QString& name, const QString& location, const QString& state,
                            qint64 startTime, qint64 endTime,
                            std::optional<qint64> clockOffset) = 0;
    virtual void AddMeasurements(const QString& name, const QString& table,
                                 const QString& measurements) = 0;
    // What happened during the run besides its values: control changes, intervals without data;
    // outputs that have no room for them leave them out.
    virtual void AddRunHistory(const QString& /*name*/, const QStringList& /*lines*/) {}
    // False when the output could not be delivered.
    virtual bool Deliver() = 0;
};

}  // namespace results
