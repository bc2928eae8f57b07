#pragma once

// One item of a measurement record session, its five texts kept exactly as the instrument sent
// them, and its value type read from the type text once, where the item is parsed.

#include <QString>

namespace monitoring {

// The value type of an item: an alarm bit, a count or a measured number; Other for a type the
// program does not record.
enum class MeasurementType { Other, Bit, Int, Float };

// "bit", "int" or "float" in any letter case; Other for any other text.
MeasurementType MeasurementTypeOf(const QString& typeText);

struct MeasurementItem {
    QString definition;   // element of the definitions reply; argument of the data query
    QString measurement;  // "[Measurement]" column of the results row; key of user events
    QString group;        // results table name
    QString result;       // "Count" or "Status" in any letter case: the value column's name
    QString type;         // "int", "bit" or "float": value type and SQL column type
    MeasurementType kind = MeasurementType::Other;  // what type says

    // The value type follows from its text, so the five texts decide.
    bool operator==(const MeasurementItem& other) const {
        return definition == other.definition && measurement == other.measurement &&
               group == other.group && result == other.result && type == other.type;
    }
};

}  // namespace monitoring
