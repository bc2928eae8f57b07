/*
 * Builds values of the five kinds that can be bound to a statement, and typed NULLs. Each public
 * factory fills the one field its kind uses and leaves the others at their defaults, so a reader
 * must check the type and IsNull before picking a getter.
 */
#include "results/sql_value.h"

namespace results {

SqlValue SqlValue::Null(SqlType type) {
    SqlValue value;
    // The null flag stays at its default, true.
    value.type_ = type;
    return value;
}

SqlValue SqlValue::Present(SqlType type) {
    SqlValue value;
    value.type_ = type;
    value.null_ = false;
    return value;
}

SqlValue SqlValue::Int(qint32 v) {
    SqlValue value = Present(SqlType::Integer);
    value.int_ = v;
    return value;
}

SqlValue SqlValue::Text(const QString& v) {
    SqlValue value = Present(SqlType::Text);
    value.text_ = v;
    return value;
}

SqlValue SqlValue::DateTime(qint64 seconds) {
    SqlValue value = Present(SqlType::DateTime);
    value.time_ = seconds;
    return value;
}

SqlValue SqlValue::Bool(bool v) {
    SqlValue value = Present(SqlType::Boolean);
    // Booleans share the integer field, which ToBool tests against zero.
    value.int_ = v ? 1 : 0;
    return value;
}

SqlValue SqlValue::Double(double v) {
    SqlValue value = Present(SqlType::Double);
    value.double_ = v;
    return value;
}

}  // namespace results
