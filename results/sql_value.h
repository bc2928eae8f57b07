#pragma once

// One value passed to or read from the database: one of the five column kinds the program can
// bind, or NULL of one of those kinds.

#include <QString>
#include <QtGlobal>

namespace results {

enum class SqlType { Integer, Text, DateTime, Boolean, Double };

class SqlValue {
public:
    SqlValue() = default;

    static SqlValue Null(SqlType type);
    static SqlValue Int(qint32 value);
    static SqlValue Text(const QString& value);
    // Seconds since 1970, stored as the local wall-clock time in whole seconds.
    static SqlValue DateTime(qint64 seconds);
    static SqlValue Bool(bool value);
    static SqlValue Double(double value);

    SqlType Type() const { return type_; }
    bool IsNull() const { return null_; }
    qint32 ToInt() const { return int_; }
    const QString& ToText() const { return text_; }
    qint64 ToDateTime() const { return time_; }
    bool ToBool() const { return int_ != 0; }
    double ToDouble() const { return double_; }

private:
    // A value of the type that is not NULL; the factory sets its field.
    static SqlValue Present(SqlType type);

    SqlType type_ = SqlType::Integer;
    bool null_ = true;
    qint32 int_ = 0;
    qint64 time_ = 0;
    double double_ = 0.0;
    QString text_;
};

}  // namespace results
