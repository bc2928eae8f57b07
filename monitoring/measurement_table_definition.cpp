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

namespace {

// How much of a number a type holds: a bit, a whole number, any number; -1 for other types.
int NumberRank(const QString& typeName) {
    static const QString kRanked[] = {QStringLiteral("bit"), QStringLiteral("int"),
                                      QStringLiteral("float")};
    for (int rank = 0; rank < 3; ++rank) {
        if (typeName.compare(kRanked[rank], Qt::CaseInsensitive) == 0) {
            return rank;
        }
    }
    return -1;
}

}  // namespace

bool MeasurementTableDefinition::AddColumn(const QString& bracketedName, const QString& typeName) {
    const int index = IndexOf(bracketedName);
    if (index < 0) {
        columns_.push_back({bracketedName, typeName});
        return true;
    }
    // Items of one group share the column of their result name: a ratio beside a count needs a
    // column that holds both.
    MeasurementColumn& column = columns_[static_cast<std::size_t>(index)];
    const int rank = NumberRank(column.typeName);
    if (rank >= 0 && NumberRank(typeName) > rank) {
        column.typeName = typeName;
    }
    return false;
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
