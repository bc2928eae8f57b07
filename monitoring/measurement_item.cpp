/*
 * Maps an item's type text to its value type by comparing the whole text, so "Float" matches but
 * "float " with a trailing blank ends as Other.
 */
#include "monitoring/measurement_item.h"

namespace monitoring {

MeasurementType MeasurementTypeOf(const QString& typeText) {
    if (typeText.compare(QLatin1String("bit"), Qt::CaseInsensitive) == 0) {
        return MeasurementType::Bit;
    }
    if (typeText.compare(QLatin1String("int"), Qt::CaseInsensitive) == 0) {
        return MeasurementType::Int;
    }
    if (typeText.compare(QLatin1String("float"), Qt::CaseInsensitive) == 0) {
        return MeasurementType::Float;
    }
    return MeasurementType::Other;
}

}  // namespace monitoring
