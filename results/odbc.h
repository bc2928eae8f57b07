#pragma once

// The ODBC layer: owned handles that free themselves, every failure turned into false with its
// diagnostic (SQLSTATE, native code and the driver's message) kept for the caller.

#include <sql.h>
#include <sqlext.h>

#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

#include "results/sql_value.h"

namespace results::odbc {

struct Diagnostic {
    QString sqlState;
    int nativeError = 0;
    QString message;

    bool IsEmpty() const { return sqlState.isEmpty() && message.isEmpty(); }
    QString ToString() const;
};

// Owns one ODBC handle of any kind.
class Handle {
public:
    Handle() = default;
    Handle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    SQLHANDLE Get() const { return handle_; }
    SQLSMALLINT Type() const { return type_; }
    explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }
    void Reset();
    // Forgets the handle without freeing it: its parent freed it already.
    void Forget() { handle_ = SQL_NULL_HANDLE; }

private:
    SQLSMALLINT type_ = 0;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The calls made so far to the driver from the application's main thread (the event loop's); the
// results worker makes them all, so this stays as it was once the program has started.
quint64 MainThreadCalls();

// The diagnostics of the last call on a handle, first record first.
Diagnostic ReadDiagnostic(SQLSMALLINT type, SQLHANDLE handle);

inline bool Succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Open(const QString& connectString, int loginTimeoutSeconds);
    void Close();
    bool IsOpen() const { return open_; }
    // Changes with every open and close: a statement kept from another generation was freed with
    // its connection.
    quint64 Generation() const { return generation_; }

    // The engine's name as the driver reports it ("SQLite", "PostgreSQL", "Microsoft SQL Server").
    QString DbmsName() const { return dbmsName_; }

    bool SetAutoCommit(bool on);
    bool Commit();
    bool Rollback();

    SQLHDBC Get() const { return dbc_.Get(); }
    const Diagnostic& Error() const { return error_; }
    void SetError(Diagnostic error) { error_ = std::move(error); }

private:
    Handle dbc_;
    bool open_ = false;
    quint64 generation_ = 0;
    QString dbmsName_;
    Diagnostic error_;
};

// Autocommit off for one scope; rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool Began() const { return began_; }
    bool Commit();

private:
    Connection& connection_;
    bool began_ = false;
    bool done_ = false;
};

class Statement {
public:
    Statement(Connection& connection, int timeoutSeconds);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool IsValid() const { return static_cast<bool>(stmt_); }
    // The connection was closed and freed this statement: the object goes without freeing it.
    void Abandon() { stmt_.Forget(); }

    bool Prepare(const QString& sql);
    // Binds the values as input parameters 1..n and runs the prepared statement.
    bool Execute(const std::vector<SqlValue>& params);
    bool ExecDirect(const QString& sql, const std::vector<SqlValue>& params = {});

    // A procedure call "{? = call name(?...)}" whose return value is bound as output parameter 1
    // (signed short read from an integer); the given values become parameters 2..n.
    bool CallReturningShort(const QString& sql, const std::vector<SqlValue>& params,
                            qint16* result);

    // The standard column listing of one table (the name is matched exactly, not as a pattern).
    bool Columns(const QString& tableName);

    // Moves to the next row; false with hasRow false at the end, false with an error on failure.
    bool Fetch(bool* hasRow);
    // Reads column (1-based) of the current row as the given kind.
    bool GetValue(int column, SqlType type, SqlValue* value);
    int ResultColumnCount();
    bool CloseCursor();

    qint64 RowCount();
    const Diagnostic& Error() const { return error_; }

private:
    bool Fail(SQLRETURN rc);
    bool BindParams(const std::vector<SqlValue>& params, int firstNumber);
    void ApplyTimeout();

    struct ParamBuffer {
        SQLLEN indicator = 0;
        SQLINTEGER integer = 0;
        double real = 0.0;
        unsigned char bit = 0;
        SQL_TIMESTAMP_STRUCT timestamp{};
        std::u16string text;
    };

    Connection& connection_;
    Handle stmt_;
    int timeoutSeconds_;
    // Kept until the next bind: the driver reads bound parameters at execution time.
    std::vector<ParamBuffer> buffers_;
    SQLSMALLINT returnValue_ = 0;
    SQLLEN returnIndicator_ = 0;
    Diagnostic error_;
};

// Local broken-down time of seconds since 1970 and back.
SQL_TIMESTAMP_STRUCT ToTimestamp(qint64 seconds);
qint64 FromTimestamp(const SQL_TIMESTAMP_STRUCT& timestamp);

}  // namespace results::odbc
