#include "monitoring/measurement_table_definition.h"

#include <utility>

namespace monitoring {

QString MeasurementColumn::BareName() const {
    if (name.size() >= 2 && name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'))) {
        return name.mid(1, name.size() - 2);
    }
    return name;
}

MeasurementTableDefinition::MeasurementTableDefinition(QString groupName)
    : groupName_(std::move(groupName)) {}

bool MeasurementTableDefinition::AddColumn(const QString& bracketedName, const QString& typeName) {
    if (IndexOf(bracketedName) >= 0) {
        return false;
    }
    columns_.push_back({bracketedName, typeName});
    return true;
}

int MeasurementTableDefinition::IndexOf(const QString& bracketedName) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].name == bracketedName) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QString MeasurementTableDefinition::Bracketed(const QString& bareName) {
    return QLatin1Char('[') + bareName + QLatin1Char(']');
}

}  // namespace monitoring
