/*
 * Duplicates a batch by rebuilding its records one by one, since the batch type itself cannot be
 * copied.
 */
#include "monitoring/measurement_batch.h"

namespace monitoring {

MeasurementBatch MeasurementBatch::Copy() const {
    MeasurementBatch copy;
    copy.records_.reserve(records_.size());
    for (const MeasurementRecord& record : records_) {
        MeasurementRecord kept(record.InstrumentName(), record.Group(), record.Measurement(),
                               record.Time().GetTime());
        // Each value is cloned and added under its name in the original order, so the two batches
        // share no value objects.
        for (std::size_t i = 0; i < record.ValueCount(); ++i) {
            kept.AddValue(record.ValueNames().value(static_cast<qsizetype>(i)),
                          record.Value(i).Clone());
        }
        copy.Add(std::move(kept));
    }
    return copy;
}

}  // namespace monitoring
