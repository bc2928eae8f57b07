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
    // Transactions open on this connection: the outermost turned autocommit off, each one
    // within it is a savepoint.
    int TransactionDepth() const { return depth_; }
    // A savepoint could not be rolled back: the driver rolled the whole transaction back when a
    // statement failed (a setting of the server's driver), and the outer transaction is gone.
    bool TransactionLost() const { return lost_; }
    // Text parameters go to the driver as UTF-8, which it stores unchanged, rather than UTF-16:
    // the embedded engine's driver passes bytes through, the server's converts from the process's
    // character set, so only where that is UTF-8.
    bool TextAsUtf8() const { return textAsUtf8_; }

    SQLHDBC Get() const { return dbc_.Get(); }
    const Diagnostic& Error() const { return error_; }
    void SetError(Diagnostic error) { error_ = std::move(error); }

private:
    friend class Transaction;
    // One statement of the connection's own, for savepoints.
    bool Run(const QString& sql);
    QString SavepointSql(const char* action, int level) const;

    Handle dbc_;
    bool open_ = false;
    quint64 generation_ = 0;
    QString dbmsName_;
    bool textAsUtf8_ = false;
    int depth_ = 0;
    bool lost_ = false;
    Diagnostic error_;
};

// Autocommit off for one scope; rolled back unless committed. Within another transaction of the
// connection it is a savepoint of that one: its rollback undoes only its own statements, and its
// commit keeps them for the outer one's.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool Began() const { return began_; }
    bool Commit();
    // Rolls back now; the destructor does it otherwise.
    void Rollback();

private:
    // The connection was closed since: its transaction went with it.
    bool Gone() const { return connection_.Generation() != generation_; }
    void Finish(bool commit);

    Connection& connection_;
    quint64 generation_ = 0;
    int level_ = 0;  // 1: the outermost
    bool began_ = false;
    bool done_ = false;
};

// The values of the rows of a prepared insert, in buffers the statement binds once: each
// parameter's rows lie side by side, and an execution only refreshes the values. A buffer that
// has to grow (a longer text) moves, and the statements bound to the block bind again before
// they run.
class ParameterBlock {
public:
    // One parameter of each kind a row; utf8Text: text in UTF-8 (see Connection::TextAsUtf8).
    ParameterBlock(std::vector<SqlType> kinds, bool utf8Text);

    std::size_t Capacity() const { return capacity_; }
    std::size_t ParameterCount() const { return columns_.size(); }
    // Room for at least rows rows; the rows set already keep their values.
    void Reserve(std::size_t rows);
    // Sets parameter column (0-based) of the row; a value of another kind than the parameter's
    // is taken as NULL.
    void Set(std::size_t row, std::size_t column, const SqlValue& value);
    // Changes whenever a buffer moved.
    quint64 Layout() const { return layout_; }

private:
    friend class Statement;
    struct Column {
        SqlType kind = SqlType::Integer;
        SQLLEN width = 0;  // bytes of one row's value
        std::vector<unsigned char> data;
        std::vector<SQLLEN> indicators;
        // The last time converted: most rows of a batch share their second.
        qint64 lastSeconds = 0;
        SQL_TIMESTAMP_STRUCT lastTimestamp{};
    };
    void Grow(Column& column, SQLLEN width);

    std::vector<Column> columns_;
    std::size_t capacity_ = 0;
    bool utf8_;
    quint64 layout_ = 1;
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

    // Binds the parameters of the prepared statement, rows of the block's parameters each, to
    // the block's first rows: parameter r * n + c + 1 to parameter c of row r. Parameter arrays
    // would bind a row's parameters once for all rows, but both drivers run them row by row,
    // which is slower than one statement of many rows.
    bool Bind(ParameterBlock& block, std::size_t rows);
    // Runs the prepared statement with the block's values, binding again first where its
    // buffers moved.
    bool ExecuteBound();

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
    bool BindColumn(SQLUSMALLINT number, ParameterBlock::Column& column, std::size_t row,
                    bool utf8);
    // Forgets the block before values are bound one by one again.
    void Unbind();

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
    ParameterBlock* block_ = nullptr;
    quint64 blockLayout_ = 0;
    std::size_t blockRows_ = 0;
    SQLSMALLINT returnValue_ = 0;
    SQLLEN returnIndicator_ = 0;
    Diagnostic error_;
};

// Local broken-down time of seconds since 1970 and back.
SQL_TIMESTAMP_STRUCT ToTimestamp(qint64 seconds);
qint64 FromTimestamp(const SQL_TIMESTAMP_STRUCT& timestamp);

}  // namespace results::odbc
