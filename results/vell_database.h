#pragma once

// One connection to the results database, with the engine's dialect and the schema operations
// the recorder and the catalogue need. Every statement is issued under "Database Mutex".

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "monitoring/measurement_table_definition.h"
#include "results/odbc.h"
#include "results/sql_dialect.h"

namespace platform {
class NamedLock;
}

namespace results {

struct ColumnInfo;

class CVellDatabase {
public:
    static constexpr int kDefaultTimeoutSeconds = 60;
    static constexpr int kLoginTimeoutSeconds = 15;
    // "Database Mutex": guards the database connections, their statements and transactions;
    // last in the lock order.
    static const QString kLockName;

    // The statement time-out: 60 seconds, or "SQLTimeout" when that is larger.
    CVellDatabase();
    ~CVellDatabase();
    CVellDatabase(const CVellDatabase&) = delete;
    CVellDatabase& operator=(const CVellDatabase&) = delete;

    static int TimeoutFromSettings();
    // The longest wait of one statement for a lock another connection holds
    // ("DatabaseWaitSeconds").
    static int LockWaitSeconds();

    // Opens the connection unless it is open already (the first recordset to open does it).
    bool Open(const QString& connectString);
    bool IsOpen() const { return connection_.IsOpen(); }
    void Close();

    int TimeoutSeconds() const { return timeoutSeconds_; }
    odbc::Connection& Connection() { return connection_; }
    const ASqlDialect& Dialect() const { return *dialect_; }
    platform::NamedLock& Lock() const { return lock_; }

    // The diagnostic of the last failed statement.
    const odbc::Diagnostic& LastError() const { return lastError_; }

    // 0 when the table does not exist.
    bool TableExists(const QString& bareName, qint16* result);
    // Runs createSql under the "Database Mutex" when the table is not there yet; true when the
    // table is there afterwards.
    bool CreateTableIfMissing(const QString& bareName, const QString& createSql);
    // 0 when the column does not accept NULL.
    bool AllowsNulls(const QString& table, const QString& column, qint16* result);
    bool AddColumn(const QString& table, const QString& column, const QString& type);
    bool MakeColumnNullable(const QString& table, const QString& column, const QString& type);
    // To a type that holds every value the column has (whole numbers to float).
    bool WidenColumn(const QString& table, const QString& column, const QString& type);

    // Creates the group's table under the engine's name for it (ASqlDialect::Identifier), with
    // its test-run index, and lists it by that name in "[List Of Tables]" in one transaction,
    // under the next number free in the database (at least minimumNumber); number receives it.
    bool CreateMeasurementTable(const monitoring::MeasurementTableDefinition& definition,
                                qint32 minimumNumber, qint32* number);

    // A statement without result rows.
    bool Execute(const QString& sql, const std::vector<SqlValue>& params = {});
    // The first column of the first row as an integer; empty for no row or NULL.
    bool QueryInt(const QString& sql, const std::vector<SqlValue>& params,
                  std::optional<qint32>* value);
    // The columns of one table in catalogue order.
    bool ReadColumns(const QString& table, std::vector<ColumnInfo>* columns);

    void NoteError(const odbc::Diagnostic& error) { lastError_ = error; }

    // A statement prepared once and kept for the next batches of any recorder on this
    // connection: every instrument of a group writes the same insert into the same table, so a
    // few statements serve the whole fleet. Nothing (with LastError) when it cannot be prepared.
    // Call with the lock held.
    odbc::Statement* Prepared(const QString& sql);
    // A statement that failed is in no state to be trusted again.
    void ForgetPrepared(const QString& sql);

private:
    // Runs the dialect's statements for one column change in one transaction; SQLite's are made
    // from the table's columns as they are.
    bool ChangeColumn(
        const QString& table,
        const std::function<QStringList(const std::vector<ColumnShape>&)>& statements);
    bool RunShortQuery(const ShortQuery& query, qint16* result);
    void DropPrepared();

    // The statements most recently used, the last at the back.
    static constexpr std::size_t kPreparedKept = 64;
    struct PreparedStatement {
        QString sql;
        std::unique_ptr<odbc::Statement> statement;
    };

    odbc::Connection connection_;
    std::unique_ptr<ASqlDialect> dialect_;
    int timeoutSeconds_;
    platform::NamedLock& lock_;
    odbc::Diagnostic lastError_;
    std::vector<PreparedStatement> prepared_;
    quint64 preparedGeneration_ = 0;
};

}  // namespace results
