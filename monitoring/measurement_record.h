#pragma once

// One changed value of one measurement item: who measured it, in which group, under which value
// name, and when. The record owns its value objects and its time.

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "monitoring/vell_value_type.h"

namespace monitoring {

class MeasurementRecord {
public:
    MeasurementRecord(QString instrumentName, QString group, QString measurement, qint64 time);

    MeasurementRecord(const MeasurementRecord&) = delete;
    MeasurementRecord& operator=(const MeasurementRecord&) = delete;
    MeasurementRecord(MeasurementRecord&&) noexcept = default;
    MeasurementRecord& operator=(MeasurementRecord&&) noexcept = default;

    // Appends one named value; the record takes it over.
    void AddValue(const QString& valueName, std::unique_ptr<CVellValueType> value);

    const QString& InstrumentName() const { return instrumentName_; }
    const QString& Group() const { return group_; }
    const QString& Measurement() const { return measurement_; }
    const QStringList& ValueNames() const { return valueNames_; }
    std::size_t ValueCount() const { return values_.size(); }
    const CVellValueType& Value(std::size_t index) const { return *values_[index]; }
    const CVellCTimeType& Time() const { return *time_; }

private:
    QString instrumentName_;
    QString group_;
    QString measurement_;
    QStringList valueNames_;
    std::vector<std::unique_ptr<CVellValueType>> values_;
    std::unique_ptr<CVellCTimeType> time_;
};

}  // namespace monitoring
