/*
 * Opens the one connection, picks the SQL dialect from what the server calls itself, and runs
 * statements and schema changes through it. Execute and QueryInt make a fresh statement per call,
 * while Prepared keeps a bounded set for reuse. Failures come back as false, with the diagnostic
 * left in lastError_. Methods that hold the lock call others that take it again, so the named lock
 * must be one the same thread can enter repeatedly. Schema changes of several steps run in a
 * transaction and return before Commit when a step fails.
 */
#include "results/vell_database.h"

#include <QRegularExpression>
#include <algorithm>

#include "platform/debug_output.h"
#include "platform/named_lock.h"
#include "platform/settings_store.h"
#include "results/columns.h"

namespace results {

const QString CVellDatabase::kLockName = QStringLiteral("Database Mutex");

// The dialect starts as SQL Server so that Dialect() has an object to return before the first
// Open, which replaces it once the engine is known.
CVellDatabase::CVellDatabase()
    : dialect_(ASqlDialect::ForEngine(Engine::SqlServer)),
      timeoutSeconds_(TimeoutFromSettings()),
      lock_(platform::NamedLock::Get(kLockName)) {}

CVellDatabase::~CVellDatabase() {
    Close();
}

// The setting can only lengthen the time-out: "90" gives 90, while "30", an empty text or one that
// is no number gives 60.
int CVellDatabase::TimeoutFromSettings() {
    const QString text = platform::SettingsStore().Text(platform::setting::kSqlTimeout).trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value > kDefaultTimeoutSeconds ? value : kDefaultTimeoutSeconds;
}

int CVellDatabase::LockWaitSeconds() {
    return platform::SettingsStore().Number(platform::setting::kDatabaseWait);
}

// An open connection is kept as it is and connectString is not looked at, so the first caller's
// string decides which database all users of this object share.
bool CVellDatabase::Open(const QString& connectString) {
    if (connection_.IsOpen()) {
        return true;
    }
    platform::NamedLockGuard guard(kLockName);
    if (!connection_.Open(connectString, kLoginTimeoutSeconds)) {
        lastError_ = connection_.Error();
        return false;
    }
    // The engine is known only after connecting, which is why the SQLite time-out below is checked
    // on a connection already made and may need a second one.
    dialect_ = ASqlDialect::ForDbmsName(connection_.DbmsName());
    // The bound is in milliseconds, multiplied in 64 bits so that a large setting cannot overflow.
    // With a wait of 5 seconds it is 5000: a string with "Timeout=2000" is left alone, while
    // "Timeout=60000" or no Timeout at all leads to a reopening with "Timeout=5000;" in front. The
    // pattern wants the word at the start or after a semicolon, so a longer key that merely ends
    // in "Timeout" does not count.
    const qint64 boundMs = qint64{LockWaitSeconds()} * 1000;
    static const QRegularExpression kGivenTimeout(
        QStringLiteral("(?:^|;)\\s*Timeout\\s*=\\s*(\\d+)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch given = kGivenTimeout.match(connectString);
    if (dialect_->Kind() == Engine::Sqlite &&
        (!given.hasMatch() || given.captured(1).toLongLong() > boundMs)) {
        // The driver waits for a locked file as long as its "Timeout" attribute says (often a
        // minute in the data source), and the first value given wins: reopened with the bound.
        connection_.Close();
        const QString bounded = QStringLiteral("Timeout=%1;").arg(boundMs) + connectString;
        if (!connection_.Open(bounded, kLoginTimeoutSeconds)) {
            lastError_ = connection_.Error();
            return false;
        }
    }
    QStringList setup = dialect_->SessionSetupSql();
    setup << dialect_->LockWaitSql(LockWaitSeconds());
    for (const QString& sql : setup) {
        // A set-up statement that fails is only logged: the connection stays open and Open still
        // returns true, though lastError_ then holds that failure.
        if (!Execute(sql)) {
            platform::DebugOutput(QStringLiteral("Connection set-up failed: ") + sql +
                                  QStringLiteral(": ") + lastError_.ToString() + QLatin1Char('\n'));
        }
    }
    return true;
}

void CVellDatabase::Close() {
    platform::NamedLockGuard guard(kLockName);
    // The kept statements belong to this connection, so they go before it is closed.
    DropPrepared();
    connection_.Close();
}

// Empties the kept statements in one of two ways. While their own connection is still open,
// clear() simply destroys them; once it has closed or been replaced, each is abandoned first,
// because its handle no longer exists.
void CVellDatabase::DropPrepared() {
    // A connection closed since they were made freed them with it.
    const bool freed = preparedGeneration_ != connection_.Generation() || !connection_.IsOpen();
    for (PreparedStatement& prepared : prepared_) {
        if (freed) {
            prepared.statement->Abandon();
        }
    }
    prepared_.clear();
}

// Looks the SQL up by its exact text and prepares it on a miss. The list runs from least to most
// recently used: with A, B, C kept, a request for A rotates it to B, C, A. The pointer returned
// stays owned by the list and holds until that statement is forgotten, pushed out by newer ones or
// dropped with the connection, so callers should ask again for each batch instead of storing it.
odbc::Statement* CVellDatabase::Prepared(const QString& sql) {
    // A new generation means the connection was reopened, and statements made on the former one
    // cannot run on it.
    if (preparedGeneration_ != connection_.Generation()) {
        DropPrepared();
        preparedGeneration_ = connection_.Generation();
    }
    for (auto it = prepared_.begin(); it != prepared_.end(); ++it) {
        if (it->sql == sql) {
            std::rotate(it, it + 1, prepared_.end());
            return prepared_.back().statement.get();
        }
    }
    auto statement = std::make_unique<odbc::Statement>(connection_, timeoutSeconds_);
    if (!statement->Prepare(sql)) {
        lastError_ = statement->Error();
        return nullptr;
    }
    // Room is made only after the new statement was prepared, so SQL that fails costs no kept
    // statement. With 64 kept, the 65th pushes out the front one, which has gone unused the
    // longest.
    if (prepared_.size() >= kPreparedKept) {
        prepared_.erase(prepared_.begin());
    }
    prepared_.push_back({sql, std::move(statement)});
    return prepared_.back().statement.get();
}

// Destroys the statement too, so a pointer that Prepared returned for this SQL must not be used
// afterwards. The next request prepares it anew.
void CVellDatabase::ForgetPrepared(const QString& sql) {
    std::erase_if(prepared_,
                  [&](const PreparedStatement& prepared) { return prepared.sql == sql; });
}

bool CVellDatabase::Execute(const QString& sql, const std::vector<SqlValue>& params) {
    platform::NamedLockGuard guard(kLockName);
    odbc::Statement statement(connection_, timeoutSeconds_);
    if (!statement.ExecDirect(sql, params)) {
        lastError_ = statement.Error();
        return false;
    }
    return true;
}

bool CVellDatabase::QueryInt(const QString& sql, const std::vector<SqlValue>& params,
                             std::optional<qint32>* value) {
    value->reset();
    platform::NamedLockGuard guard(kLockName);
    odbc::Statement statement(connection_, timeoutSeconds_);
    if (!statement.ExecDirect(sql, params)) {
        lastError_ = statement.Error();
        return false;
    }
    bool hasRow = false;
    if (!statement.Fetch(&hasRow)) {
        // Fetch returns false both at the end of the rows and on failure; only the diagnostic
        // tells them apart. No row is a success that leaves value empty.
        if (!statement.Error().IsEmpty()) {
            lastError_ = statement.Error();
            return false;
        }
        return true;
    }
    SqlValue result;
    if (!statement.GetValue(1, SqlType::Integer, &result)) {
        lastError_ = statement.Error();
        return false;
    }
    if (!result.IsNull()) {
        *value = result.ToInt();
    }
    return true;
}

bool CVellDatabase::ReadColumns(const QString& table, std::vector<ColumnInfo>* columns) {
    return CColumns::Read(*this, table, columns);
}

// The dialect decides whether its question is a procedure call that returns a short or a plain
// query. For the query, no row and NULL both become 0, which callers such as TableExists read as
// "no". When false is returned on the query path, result has not been written.
bool CVellDatabase::RunShortQuery(const ShortQuery& query, qint16* result) {
    std::vector<SqlValue> params;
    for (const QString& argument : query.arguments) {
        params.push_back(SqlValue::Text(argument));
    }
    if (query.isProcedureCall) {
        platform::NamedLockGuard guard(kLockName);
        odbc::Statement statement(connection_, timeoutSeconds_);
        if (!statement.CallReturningShort(query.sql, params, result)) {
            lastError_ = statement.Error();
            return false;
        }
        return true;
    }
    std::optional<qint32> value;
    if (!QueryInt(query.sql, params, &value)) {
        return false;
    }
    *result = static_cast<qint16>(value.value_or(0));
    return true;
}

bool CVellDatabase::TableExists(const QString& bareName, qint16* result) {
    return RunShortQuery(dialect_->TableExistsQuery(bareName), result);
}

bool CVellDatabase::CreateTableIfMissing(const QString& bareName, const QString& createSql) {
    // Held across both the check and the creation, so no other thread that uses this lock can
    // create the table in between.
    platform::NamedLockGuard guard(kLockName);
    qint16 exists = 0;
    if (!TableExists(bareName, &exists)) {
        return false;
    }
    return exists != 0 || Execute(createSql);
}

bool CVellDatabase::AllowsNulls(const QString& table, const QString& column, qint16* result) {
    return RunShortQuery(dialect_->AllowsNullsQuery(table, column), result);
}

bool CVellDatabase::AddColumn(const QString& table, const QString& column, const QString& type) {
    return Execute(dialect_->AddColumnSql(table, column, type));
}

bool CVellDatabase::MakeColumnNullable(const QString& table, const QString& column,
                                       const QString& type) {
    return ChangeColumn(table, [&](const std::vector<ColumnShape>& shapes) {
        return dialect_->MakeNullableSql(table, column, type, shapes);
    });
}

bool CVellDatabase::WidenColumn(const QString& table, const QString& column, const QString& type) {
    return ChangeColumn(table, [&](const std::vector<ColumnShape>& shapes) {
        return dialect_->WidenColumnSql(table, column, type, shapes);
    });
}

// Common frame for MakeColumnNullable and WidenColumn: it gathers the column shapes, asks the
// callback for the statements and runs them in order. One column change may take several
// statements, and the transaction keeps a table from being left half changed when a later one
// fails.
bool CVellDatabase::ChangeColumn(
    const QString& table,
    const std::function<QStringList(const std::vector<ColumnShape>&)>& statements) {
    platform::NamedLockGuard guard(kLockName);
    std::vector<ColumnShape> shapes;
    // Only SQLite's statements are made from the whole table's shapes; for other engines the
    // callback receives an empty list and must not rely on it.
    if (dialect_->Kind() == Engine::Sqlite) {
        std::vector<ColumnInfo> columns;
        if (!ReadColumns(table, &columns)) {
            return false;
        }
        for (const ColumnInfo& info : columns) {
            // A column whose nullability the driver does not know counts as nullable, since only
            // SQL_NO_NULLS is taken as NOT NULL.
            shapes.push_back({info.columnName, info.typeName, info.nullable != SQL_NO_NULLS});
        }
    }
    odbc::Transaction transaction(connection_);
    if (!transaction.Began()) {
        lastError_ = connection_.Error();
        return false;
    }
    for (const QString& sql : statements(shapes)) {
        if (!Execute(sql)) {
            return false;
        }
    }
    if (!transaction.Commit()) {
        lastError_ = connection_.Error();
        return false;
    }
    return true;
}

// Table, index and catalogue entry are made in one transaction, so the list does not name a table
// whose creation failed. The number is settled first because it may become part of the key and
// index names.
bool CVellDatabase::CreateMeasurementTable(const monitoring::MeasurementTableDefinition& definition,
                                           qint32 minimumNumber, qint32* number) {
    const QString table = dialect_->Identifier(definition.GroupName());
    // A row carries the value of one item, so where several value columns share the table every
    // row leaves the others NULL: those columns take NULL from the start, whoever records.
    const QString constraint =
        definition.Columns().size() < 2 ? QStringLiteral(" NOT NULL ") : QStringLiteral(" NULL ");
    QStringList valueColumns;
    for (const monitoring::MeasurementColumn& column : definition.Columns()) {
        const QString type = dialect_->DeclaredType(dialect_->BindableTypeName(column.typeName));
        if (type.isEmpty()) {
            continue;  // a type the program cannot bind never becomes a column
        }
        valueColumns << dialect_->Quote(dialect_->Identifier(column.BareName())) +
                            QLatin1Char(' ') + type + constraint;
    }
    const QString listTable = QStringLiteral("List Of Tables");
    platform::NamedLockGuard guard(kLockName);
    odbc::Transaction transaction(connection_);
    if (!transaction.Began()) {
        lastError_ = connection_.Error();
        return false;
    }
    // Taken before the largest ID is read, so that another connection cannot read the same maximum
    // and choose the same number. The text is empty for a dialect that needs no such statement.
    const QString lock = dialect_->LockTableSql(listTable);
    if (!lock.isEmpty() && !Execute(lock)) {
        return false;
    }
    std::optional<qint32> largest;
    if (!QueryInt(dialect_->MaxSql(listTable, QStringLiteral("ID")), {}, &largest)) {
        return false;
    }
    // With 7 as the largest ID, a minimum of 5 gives 8 and a minimum of 10 gives 10. An empty list
    // counts as 0, so the result is then at least 1.
    const qint32 next = qMax(minimumNumber, largest.value_or(0) + 1);
    // Groups whose names differ only in blanks ("A B", "AB") would share a key name, which the
    // engine refuses for the second table: that one takes the table number as well. The index
    // name is free the same way.
    auto freeName = [&](const QString& name, const ShortQuery& taken, QString* free) {
        *free = dialect_->Identifier(name);
        qint16 count = 0;
        if (!RunShortQuery(taken, &count)) {
            return false;
        }
        // For table number 12 a taken name gets "_12" appended. The suffix goes on before
        // Identifier is applied, so the longer name is also put into the engine's form.
        if (count != 0) {
            *free = dialect_->Identifier(name + QLatin1Char('_') + QString::number(next));
        }
        return true;
    };
    const QString keyName = ASqlDialect::PrimaryKeyName(table);
    QString constraintName = dialect_->Identifier(keyName);
    // A dialect without such a query returns nothing here, and the constraint keeps its plain
    // name.
    if (const std::optional<ShortQuery> query = dialect_->SchemaNameTakenQuery(constraintName)) {
        if (!freeName(keyName, *query, &constraintName)) {
            return false;
        }
    }
    const QString indexName = ASqlDialect::TestRunIndexName(table);
    QString index;
    if (!freeName(indexName, dialect_->IndexNameTakenQuery(dialect_->Identifier(indexName)),
                  &index)) {
        return false;
    }
    if (!Execute(dialect_->CreateMeasurementTableSql(table, valueColumns, constraintName)) ||
        !Execute(dialect_->CreateTestRunIndexSql(table, index))) {
        return false;
    }
    // The catalogue lists the table under the name it has in the database.
    if (!Execute(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                     .arg(dialect_->Quote(listTable), dialect_->Quote(QStringLiteral("ID")),
                          dialect_->Quote(QStringLiteral("Table Name"))),
                 {SqlValue::Int(next), SqlValue::Text(table)})) {
        return false;
    }
    // The caller's number is written only after the commit succeeded, so a failed call leaves it
    // as it was.
    if (!transaction.Commit()) {
        lastError_ = connection_.Error();
        return false;
    }
    *number = next;
    return true;
}

}  // namespace results
