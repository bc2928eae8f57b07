#pragma once

// The value columns one measurement group needs in its results table: each a bracketed column
// name with its SQL type name, in the order first seen, every name once.

#include <QString>
#include <vector>

namespace monitoring {

struct MeasurementColumn {
    QString name;      // bracketed: "[" + Result + "]"
    QString typeName;  // SQL type name: "int", "bit", "float", ...

    // The name without its enclosing brackets.
    QString BareName() const;
    bool operator==(const MeasurementColumn&) const = default;
};

class MeasurementTableDefinition {
public:
    MeasurementTableDefinition() = default;
    explicit MeasurementTableDefinition(QString groupName);

    const QString& GroupName() const { return groupName_; }
    const std::vector<MeasurementColumn>& Columns() const { return columns_; }

    // Adds a column unless one of that name exists; true when added. Numbers of different kinds
    // under one name widen the column's type (bit, int, float), any other type stays the first.
    bool AddColumn(const QString& bracketedName, const QString& typeName);
    // The column's position, or -1.
    int IndexOf(const QString& bracketedName) const;

    // The bracketed form of a bare name.
    static QString Bracketed(const QString& bareName);

    bool operator==(const MeasurementTableDefinition&) const = default;

private:
    QString groupName_;
    std::vector<MeasurementColumn> columns_;
};

}  // namespace monitoring
