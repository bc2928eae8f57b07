#pragma once

// The changed values of one read of one instrument, in the order they were found; deleting the
// batch deletes its records and their values.

#include <vector>

#include "monitoring/measurement_record.h"

namespace monitoring {

class MeasurementBatch {
public:
    MeasurementBatch() = default;
    MeasurementBatch(const MeasurementBatch&) = delete;
    MeasurementBatch& operator=(const MeasurementBatch&) = delete;
    MeasurementBatch(MeasurementBatch&&) noexcept = default;
    MeasurementBatch& operator=(MeasurementBatch&&) noexcept = default;

    void Add(MeasurementRecord record) { records_.push_back(std::move(record)); }

    const std::vector<MeasurementRecord>& Records() const { return records_; }
    bool IsEmpty() const { return records_.empty(); }
    std::size_t Size() const { return records_.size(); }
    // A deep copy, for a batch handed to another thread while the reader keeps its own.
    MeasurementBatch Copy() const;

private:
    std::vector<MeasurementRecord> records_;
};

}  // namespace monitoring
