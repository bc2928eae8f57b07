#pragma once

// One instrument's open test run: its numbers and one writer per measurement table.

#include <QString>
#include <map>
#include <memory>

#include "results/measurement_table_writer.h"

namespace results {

struct InstrumentTestRun {
    QString instrumentName;
    qint32 testRun = 0;
    qint32 groupTest = 0;
    // The newest record time written (the start time before the first row): the end time the
    // run is closed with when it cannot end normally.
    qint64 lastTime = 0;
    std::map<QString, std::unique_ptr<MeasurementTableWriter>> writers;  // by group name
};

}  // namespace results
