/*
 * Fills a record: the constructor moves the texts in and creates the time object, then AddValue
 * appends the values.
 */
#include "monitoring/measurement_record.h"

#include <utility>

namespace monitoring {

MeasurementRecord::MeasurementRecord(QString instrumentName, QString group, QString measurement,
                                     qint64 time)
    : instrumentName_(std::move(instrumentName)),
      group_(std::move(group)),
      measurement_(std::move(measurement)),
      time_(std::make_unique<CVellCTimeType>(time)) {}

void MeasurementRecord::AddValue(const QString& valueName, std::unique_ptr<CVellValueType> value) {
    // A null value is dropped with its name, so ValueNames()[i] keeps naming Value(i), which
    // dereferences without a check.
    if (!value) {
        return;
    }
    valueNames_ << valueName;
    values_.push_back(std::move(value));
}

}  // namespace monitoring
