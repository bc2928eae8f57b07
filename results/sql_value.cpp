#include "results/sql_value.h"

namespace results {

SqlValue SqlValue::Null(SqlType type) {
    SqlValue value;
    value.type_ = type;
    return value;
}

SqlValue SqlValue::Int(qint32 v) {
    SqlValue value;
    value.type_ = SqlType::Integer;
    value.null_ = false;
    value.int_ = v;
    return value;
}

SqlValue SqlValue::Text(const QString& v) {
    SqlValue value;
    value.type_ = SqlType::Text;
    value.null_ = false;
    value.text_ = v;
    return value;
}

SqlValue SqlValue::DateTime(qint64 seconds) {
    SqlValue value;
    value.type_ = SqlType::DateTime;
    value.null_ = false;
    value.time_ = seconds;
    return value;
}

SqlValue SqlValue::Bool(bool v) {
    SqlValue value;
    value.type_ = SqlType::Boolean;
    value.null_ = false;
    value.int_ = v ? 1 : 0;
    return value;
}

SqlValue SqlValue::Double(double v) {
    SqlValue value;
    value.type_ = SqlType::Double;
    value.null_ = false;
    value.double_ = v;
    return value;
}

}  // namespace results
