#pragma once

// One item of a measurement record session, its five texts kept exactly as the instrument sent
// them.

#include <QString>

struct MeasurementItem {
    QString definition;   // element of the definitions reply; argument of the data query
    QString measurement;  // "[Measurement]" column of the results row; key of user events
    QString group;        // results table name
    QString result;       // "Count" or "Status" in any letter case: the value column's name
    QString type;         // "int", "bit" or "float": value type and SQL column type

    bool operator==(const MeasurementItem&) const = default;
};
