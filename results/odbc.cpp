/*
 * Wraps the ODBC C interface in objects that free their handles, and moves SqlValue data into the
 * driver's buffers and back. A Connection has to be open before a Transaction or Statement is made
 * on it. A Statement runs SQL either with a list of values copied into its own buffers, or with a
 * ParameterBlock that Set fills, Bind ties to the prepared statement and ExecuteBound sends,
 * repeatedly if wanted. Transactions nest through the connection's depth counter, the inner ones
 * as savepoints. A failed call leaves its diagnostic with the statement, the connection or both.
 */
#include "results/odbc.h"

#include <langinfo.h>
#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <utility>

namespace results::odbc {

namespace {

// Only a tally, so relaxed ordering is enough: no other data is published through it.
std::atomic<quint64> mainThreadCalls{0};

// Counts a call that reaches the driver from the application's main thread, where a locked
// database would stop the event loop.
void NoteCall() {
    // Without an application object there is no main thread to compare with, and the call goes
    // uncounted.
    const QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr && QThread::currentThread() == application->thread()) {
        mainThreadCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

// The driver wants a non-const pointer, hence a named string that has to outlive the call. The
// cast holds only where SQLWCHAR is 16 bits wide, as FromWide assumes too.
SQLWCHAR* Wide(std::u16string& text) {
    return reinterpret_cast<SQLWCHAR*>(text.data());
}

std::u16string ToWide(const QString& text) {
    return text.toStdU16String();
}

// length counts 16-bit units, so a byte count from the driver has to be divided by
// sizeof(SQLWCHAR) first.
QString FromWide(const SQLWCHAR* text, qsizetype length) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

// One environment for the whole process; ODBC allows every connection to share it.
SQLHENV SharedEnvironment() {
    // A local static is initialised once even when several threads open connections at the same
    // moment.
    static const Handle environment = [] {
        SQLHANDLE env = SQL_NULL_HANDLE;
        if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
            return Handle();
        }
        // ODBC wants the version declared before a connection handle is allocated from the
        // environment; that allocation fails otherwise.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)), 0);
        return Handle(SQL_HANDLE_ENV, env);
    }();
    return environment.Get();
}

}  // namespace

quint64 MainThreadCalls() {
    return mainThreadCalls.load(std::memory_order_relaxed);
}

QString Diagnostic::ToString() const {
    return QStringLiteral("[%1] (%2) %3").arg(sqlState).arg(nativeError).arg(message);
}

// The source is left with a null handle, so only one of the two objects frees it.
Handle::Handle(Handle&& other) noexcept
    : type_(other.type_), handle_(std::exchange(other.handle_, nullptr)) {}

// Frees the handle held so far before taking the other one. Without the self check, moving an
// object onto itself would free its own handle and keep nothing.
Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        Reset();
        type_ = other.type_;
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

// Nulling the handle makes a second Reset do nothing. SQLFreeHandle needs the type the handle was
// allocated as, which is why type_ travels along in moves.
void Handle::Reset() {
    if (handle_ != SQL_NULL_HANDLE) {
        SQLFreeHandle(type_, handle_);
        handle_ = SQL_NULL_HANDLE;
    }
}

// Has to run right after the failing call, because the next ODBC call on the same handle discards
// its diagnostic records.
Diagnostic ReadDiagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    Diagnostic diagnostic;
    // A null handle has no records to read, so a general error is made up. Connection::Run gets
    // here when the connection is closed.
    if (handle == SQL_NULL_HANDLE) {
        diagnostic.sqlState = QStringLiteral("HY000");
        diagnostic.message = QStringLiteral("no ODBC handle");
        return diagnostic;
    }
    QStringList messages;
    // ODBC numbers the records from 1. The first gives the state and native code, and the messages
    // of up to eight are joined.
    for (SQLSMALLINT record = 1; record <= 8; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, text,
                                            static_cast<SQLSMALLINT>(std::size(text)), &length);
        if (!Succeeded(rc)) {
            break;
        }
        if (record == 1) {
            diagnostic.sqlState = FromWide(state, 5);
            diagnostic.nativeError = static_cast<int>(native);
        }
        // length is that of the whole message even when it was cut: 1500 characters are reported
        // as 1500 while the buffer holds 1023 and the terminator.
        const qsizetype shown =
            qMin<qsizetype>(length, static_cast<qsizetype>(std::size(text)) - 1);
        messages << FromWide(text, shown);
    }
    diagnostic.message = messages.join(QStringLiteral("; "));
    return diagnostic;
}

// Gives the wall-clock time of the process's time zone, not UTC, with the fraction left at zero.
// FromTimestamp reads it back by the zone of its own process.
SQL_TIMESTAMP_STRUCT ToTimestamp(qint64 seconds) {
    const std::time_t value = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&value, &local);
    SQL_TIMESTAMP_STRUCT timestamp{};
    // std::tm counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 become year
    // 2000, month 1.
    timestamp.year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
    timestamp.month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
    timestamp.day = static_cast<SQLUSMALLINT>(local.tm_mday);
    timestamp.hour = static_cast<SQLUSMALLINT>(local.tm_hour);
    timestamp.minute = static_cast<SQLUSMALLINT>(local.tm_min);
    timestamp.second = static_cast<SQLUSMALLINT>(local.tm_sec);
    return timestamp;
}

qint64 FromTimestamp(const SQL_TIMESTAMP_STRUCT& timestamp) {
    std::tm local{};
    local.tm_year = timestamp.year - 1900;
    local.tm_mon = timestamp.month - 1;
    local.tm_mday = timestamp.day;
    local.tm_hour = timestamp.hour;
    local.tm_min = timestamp.minute;
    local.tm_sec = timestamp.second;
    // -1 lets mktime work out whether daylight saving applies on that day; a fixed 0 would put
    // summer times an hour off.
    local.tm_isdst = -1;
    return static_cast<qint64>(std::mktime(&local));
}

// ---------------------------------------------------------------------------------------------

Connection::Connection() = default;

Connection::~Connection() {
    Close();
}

// Gives up any connection held before, even when the new attempt then fails.
bool Connection::Open(const QString& connectString, int loginTimeoutSeconds) {
    NoteCall();
    Close();
    SQLHENV env = SharedEnvironment();
    if (env == SQL_NULL_HANDLE) {
        error_ = {QStringLiteral("HY001"), 0,
                  QStringLiteral("cannot allocate the ODBC environment")};
        return false;
    }
    SQLHANDLE dbc = SQL_NULL_HANDLE;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        error_ = ReadDiagnostic(SQL_HANDLE_ENV, env);
        return false;
    }
    dbc_ = Handle(SQL_HANDLE_DBC, dbc);
    // The login timeout only takes effect when it is set before connecting.
    SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
    std::u16string text = ToWide(connectString);
    SQLWCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(
        dbc, nullptr, Wide(text), static_cast<SQLSMALLINT>(text.size()), out,
        static_cast<SQLSMALLINT>(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT);
    if (!Succeeded(rc)) {
        // The diagnostic belongs to the connection handle, so it is read before the handle is
        // freed.
        error_ = ReadDiagnostic(SQL_HANDLE_DBC, dbc);
        dbc_.Reset();
        return false;
    }
    open_ = true;
    SQLWCHAR name[256] = {};
    SQLSMALLINT nameLength = 0;
    // Lengths are in bytes here: "SQLite" is reported as 12 and divided down to 6 characters. If
    // the query fails the name stays empty, and SavepointSql then uses the standard statements.
    if (Succeeded(SQLGetInfoW(dbc, SQL_DBMS_NAME, name, sizeof(name), &nameLength))) {
        dbmsName_ = FromWide(name, nameLength / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)));
    }
    const char* codeset = nl_langinfo(CODESET);
    // The locale's encoding matters for PostgreSQL alone; SQLite gives true whatever it is, and
    // other engines give false.
    textAsUtf8_ = dbmsName_.startsWith(QLatin1String("SQLite"), Qt::CaseInsensitive) ||
                  (dbmsName_.startsWith(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) &&
                   codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0);
    depth_ = 0;
    error_ = {};
    return true;
}

void Connection::Close() {
    // Transactions remember the number they began under, so a change tells them that their
    // connection is gone.
    ++generation_;
    if (open_) {
        // Disconnecting comes before freeing, since ODBC refuses to free a handle that is still
        // connected.
        SQLDisconnect(dbc_.Get());
        open_ = false;
    }
    dbc_.Reset();
    dbmsName_.clear();
    depth_ = 0;
}

bool Connection::Run(const QString& sql) {
    NoteCall();
    // SavepointSql returns an empty text where the engine has no such step, and that counts as
    // done.
    if (sql.isEmpty()) {
        return true;
    }
    SQLHANDLE stmt = SQL_NULL_HANDLE;
    if (!open_ || !Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_.Get(), &stmt))) {
        error_ = ReadDiagnostic(SQL_HANDLE_DBC, dbc_.Get());
        return false;
    }
    // Frees the statement on each way out, after any diagnostic has been read from it.
    const Handle statement(SQL_HANDLE_STMT, stmt);
    std::u16string text = ToWide(sql);
    const SQLRETURN rc = SQLExecDirectW(stmt, Wide(text), static_cast<SQLINTEGER>(text.size()));
    // SQL_NO_DATA comes from a statement such as a DELETE that touched no rows, which is no
    // failure.
    if (rc != SQL_NO_DATA && !Succeeded(rc)) {
        error_ = ReadDiagnostic(SQL_HANDLE_STMT, stmt);
        return false;
    }
    return true;
}

// Level 2 gives "SAVEPOINT linescope_2", or "SAVE TRANSACTION linescope_2" on SQL Server. The
// level keeps nested savepoints apart. An action other than "save" or "rollback" is taken as a
// release.
QString Connection::SavepointSql(const char* action, int level) const {
    const QString name = QStringLiteral("linescope_%1").arg(level);
    // The server of the third dialect names savepoints its own way and has no release.
    const bool saveTransaction = dbmsName_.contains(QLatin1String("SQL Server"));
    if (std::strcmp(action, "save") == 0) {
        return (saveTransaction ? QStringLiteral("SAVE TRANSACTION ")
                                : QStringLiteral("SAVEPOINT ")) +
               name;
    }
    if (std::strcmp(action, "rollback") == 0) {
        return (saveTransaction ? QStringLiteral("ROLLBACK TRANSACTION ")
                                : QStringLiteral("ROLLBACK TO SAVEPOINT ")) +
               name;
    }
    return saveTransaction ? QString() : QStringLiteral("RELEASE SAVEPOINT ") + name;
}

// ODBC has no call to begin a transaction: with autocommit off, the next statement opens one that
// lasts until SQLEndTran.
bool Connection::SetAutoCommit(bool on) {
    NoteCall();
    const SQLULEN value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    const SQLRETURN rc =
        SQLSetConnectAttrW(dbc_.Get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(value), 0);
    if (!Succeeded(rc)) {
        error_ = ReadDiagnostic(SQL_HANDLE_DBC, dbc_.Get());
        return false;
    }
    return true;
}

// Ends the driver's transaction but leaves autocommit off; the destructor of the outermost
// Transaction turns it back on.
bool Connection::Commit() {
    NoteCall();
    if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, dbc_.Get(), SQL_COMMIT))) {
        error_ = ReadDiagnostic(SQL_HANDLE_DBC, dbc_.Get());
        return false;
    }
    return true;
}

bool Connection::Rollback() {
    NoteCall();
    if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, dbc_.Get(), SQL_ROLLBACK))) {
        error_ = ReadDiagnostic(SQL_HANDLE_DBC, dbc_.Get());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

Transaction::Transaction(Connection& connection) : connection_(connection) {
    if (!connection_.IsOpen()) {
        return;
    }
    generation_ = connection_.Generation();
    // With one transaction open depth_ is 1, so the next one runs "SAVEPOINT linescope_2" and gets
    // level 2.
    began_ = connection_.depth_ == 0
                 ? connection_.SetAutoCommit(false)
                 : connection_.Run(connection_.SavepointSql("save", connection_.depth_ + 1));
    // depth_ rises only after a successful begin, so a failed one leaves the numbering of the
    // levels alone.
    if (began_) {
        level_ = ++connection_.depth_;
        if (level_ == 1) {
            connection_.lost_ = false;
        }
    }
}

// Undoes a transaction that was not committed; after Commit, Rollback returns at once because
// done_ is set. Nested objects have to go in reverse order of their creation, as scoped locals do,
// because the depth is set from this object's own level.
Transaction::~Transaction() {
    Rollback();
    if (began_ && !Gone()) {
        connection_.depth_ = level_ - 1;
        // Turning autocommit on commits whatever is still open, so it has to follow the rollback.
        // Inner levels leave it off for the outer transaction.
        if (level_ == 1) {
            connection_.SetAutoCommit(true);
        }
    }
}

// Works once: a second call, or one after Rollback, returns false. Committing an inner level only
// gives up its savepoint; its changes last only if the outermost level commits.
bool Transaction::Commit() {
    if (!began_ || done_) {
        return false;
    }
    if (Gone()) {
        done_ = true;
        connection_.SetError(
            {QStringLiteral("08003"), 0, QStringLiteral("the connection closed mid-transaction")});
        return false;
    }
    if (level_ > 1) {
        // done_ stays unset until the release has succeeded, because Rollback would otherwise
        // return without undoing anything.
        if (!connection_.Run(connection_.SavepointSql("release", level_))) {
            const Diagnostic error = connection_.Error();
            Rollback();
            connection_.SetError(error);
            return false;
        }
        done_ = true;
        return true;
    }
    done_ = true;
    // The commit's own error is put back after the rollback, which may record another, so the
    // caller learns why the commit failed.
    if (!connection_.Commit()) {
        const Diagnostic error = connection_.Error();
        connection_.Rollback();
        connection_.SetError(error);
        return false;
    }
    return true;
}

void Transaction::Rollback() {
    if (!began_ || done_) {
        return;
    }
    done_ = true;
    if (Gone()) {
        return;
    }
    if (level_ == 1) {
        connection_.Rollback();
        return;
    }
    // A failed savepoint leaves the outer transaction unusable on some engines; the outer one's
    // commit then fails, which its caller handles.
    const Diagnostic error = connection_.Error();
    // Rolling back to a savepoint undoes the work but keeps the savepoint, so it is released as
    // well. On SQL Server the release text is empty and Run does nothing.
    if (connection_.Run(connection_.SavepointSql("rollback", level_))) {
        connection_.Run(connection_.SavepointSql("release", level_));
    } else {
        // Marks that the inner work could not be undone. The constructor of the next outermost
        // transaction clears the flag.
        connection_.lost_ = true;
    }
    // Callers want the error that led to the rollback, not one from the savepoint statements.
    connection_.SetError(error);
}

// ---------------------------------------------------------------------------------------------

ParameterBlock::ParameterBlock(std::vector<SqlType> kinds, bool utf8Text) : utf8_(utf8Text) {
    // Each column keeps its values in one buffer of equally wide cells, row r starting at r *
    // width. The buffers stay empty until Reserve, which therefore has to come before Set.
    columns_.resize(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        Column& column = columns_[i];
        column.kind = kinds[i];
        switch (column.kind) {
            case SqlType::Integer:
                column.width = sizeof(SQLINTEGER);
                break;
            case SqlType::Double:
                column.width = sizeof(double);
                break;
            case SqlType::Boolean:
                column.width = 1;
                break;
            case SqlType::DateTime:
                column.width = sizeof(SQL_TIMESTAMP_STRUCT);
                break;
            case SqlType::Text:
                // In bytes: 64 hold 32 UTF-16 units, or 21 units at the three bytes each that Set
                // allows for UTF-8.
                column.width = 64;  // grows for longer text
                break;
        }
    }
}

// Only grows; a request for fewer rows changes nothing. New cells are NULL until Set fills them.
void ParameterBlock::Reserve(std::size_t rows) {
    if (rows <= capacity_) {
        return;
    }
    capacity_ = rows;
    for (Column& column : columns_) {
        // Column-wise, the rows set already lie at the front and stay.
        column.data.resize(capacity_ * static_cast<std::size_t>(column.width), 0);
        column.indicators.resize(capacity_, SQL_NULL_DATA);
    }
    // Resizing can move the buffers, and a new layout number makes ExecuteBound bind the new
    // addresses.
    ++layout_;
}

// Wider cells change where each row starts: from 64 to 128 bytes, row 2 moves from offset 128 to
// 256. width must not be below the present one, since whole old cells are copied.
void ParameterBlock::Grow(Column& column, SQLLEN width) {
    // The rows set already keep their values.
    std::vector<unsigned char> data(capacity_ * static_cast<std::size_t>(width), 0);
    for (std::size_t row = 0; row < capacity_; ++row) {
        std::memcpy(&data[row * static_cast<std::size_t>(width)],
                    &column.data[row * static_cast<std::size_t>(column.width)],
                    static_cast<std::size_t>(column.width));
    }
    column.data = std::move(data);
    column.width = width;
    ++layout_;
}

// Writes one cell; row has to lie below the reserved capacity. Cells may be overwritten between
// executions, and ExecuteBound then sends the new contents.
void ParameterBlock::Set(std::size_t row, std::size_t index, const SqlValue& value) {
    Column& column = columns_[index];
    SQLLEN& indicator = column.indicators[row];
    // Nothing is converted between types: a value of another type than the column's is stored as
    // NULL.
    if (value.IsNull() || value.Type() != column.kind) {
        indicator = SQL_NULL_DATA;
        return;
    }
    unsigned char* at = &column.data[row * static_cast<std::size_t>(column.width)];
    indicator = 0;
    switch (column.kind) {
        case SqlType::Integer: {
            const SQLINTEGER v = value.ToInt();
            std::memcpy(at, &v, sizeof v);
            return;
        }
        case SqlType::Double: {
            const double v = value.ToDouble();
            std::memcpy(at, &v, sizeof v);
            return;
        }
        case SqlType::Boolean:
            *at = value.ToBool() ? 1 : 0;
            return;
        case SqlType::DateTime:
            // Keeps the last conversion, so equal times in successive rows cost a single
            // localtime_r. Year 0 means the kept timestamp is still blank.
            if (value.ToDateTime() != column.lastSeconds || column.lastTimestamp.year == 0) {
                column.lastSeconds = value.ToDateTime();
                column.lastTimestamp = ToTimestamp(column.lastSeconds);
            }
            std::memcpy(at, &column.lastTimestamp, sizeof column.lastTimestamp);
            return;
        case SqlType::Text:
            break;
    }
    const QString& text = value.ToText();
    const auto units = static_cast<SQLLEN>(text.size());
    // At most three bytes of UTF-8 for each UTF-16 unit (four for a pair of two).
    const SQLLEN needed = utf8_ ? 3 * units : 2 * units;
    // At least doubling keeps rebuilds few when texts lengthen step by step. In UTF-8, 40 units
    // need 120 bytes, and a 64-byte cell then grows to 128.
    if (needed > column.width) {
        Grow(column, std::max(needed, 2 * column.width));
        // Grow has replaced the buffer, so the old address is no longer valid. It leaves the
        // indicators in place, so the reference taken above still holds.
        at = &column.data[row * static_cast<std::size_t>(column.width)];
    }
    if (!utf8_) {
        std::memcpy(at, text.utf16(), static_cast<std::size_t>(2 * units));
        // The length in bytes, so no terminator is needed, and empty text, with 0, stays distinct
        // from NULL.
        indicator = 2 * units;
        return;
    }
    unsigned char* out = at;
    const char16_t* in = reinterpret_cast<const char16_t*>(text.utf16());
    for (SQLLEN i = 0; i < units; ++i) {
        char32_t c = in[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && in[i + 1] >= 0xDC00 &&
            in[i + 1] < 0xE000) {
            // Joins a surrogate pair and steps over its second half. In hexadecimal, D83D DE00
            // gives 10000 + (3D << 10) + 200 = 1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate, as the conversion to UTF-8 of the text would give
        }
        // The size of the code point decides the number of bytes: in hexadecimal, E9 becomes C3
        // A9, and 1F600 becomes F0 9F 98 80.
        if (c < 0x80) {
            *out++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *out++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    // The room asked for was only an upper limit: a surrogate pair takes 4 bytes of the 6 allowed
    // for its two units.
    indicator = static_cast<SQLLEN>(out - at);
}

// ---------------------------------------------------------------------------------------------

Statement::Statement(Connection& connection, int timeoutSeconds)
    : connection_(connection), timeoutSeconds_(timeoutSeconds) {
    // When the connection is closed or the allocation fails, stmt_ gets no handle and error_ holds
    // the reason.
    SQLHANDLE stmt = SQL_NULL_HANDLE;
    if (!connection_.IsOpen()) {
        error_ = {QStringLiteral("08003"), 0, QStringLiteral("connection not open")};
        return;
    }
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection_.Get(), &stmt))) {
        error_ = ReadDiagnostic(SQL_HANDLE_DBC, connection_.Get());
        return;
    }
    stmt_ = Handle(SQL_HANDLE_STMT, stmt);
    ApplyTimeout();
}

// In ODBC a timeout of 0 means no limit.
void Statement::ApplyTimeout() {
    // Drivers that cannot time statements out say so with a warning; the statement still runs.
    SQLSetStmtAttrW(stmt_.Get(), SQL_ATTR_QUERY_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds_)), 0);
}

// Returns true when the call succeeded, despite the name, so callers can pass the result straight
// on. A failure is noted here and in the connection. Success does not clear error_, so an earlier
// error remains readable.
bool Statement::Fail(SQLRETURN rc) {
    if (Succeeded(rc)) {
        return true;
    }
    error_ = ReadDiagnostic(SQL_HANDLE_STMT, stmt_.Get());
    // A failing call may leave no diagnostic record; the message then carries the bare code, as in
    // "ODBC call returned -2".
    if (error_.IsEmpty()) {
        error_.sqlState = QStringLiteral("HY000");
        error_.message = QStringLiteral("ODBC call returned %1").arg(rc);
    }
    connection_.SetError(error_);
    return false;
}

// The driver keeps the addresses it is given and reads them at execution, so the values live in
// buffers_ until the next call replaces them. firstNumber is 2 when marker 1 takes a return value.
bool Statement::BindParams(const std::vector<SqlValue>& params, int firstNumber) {
    buffers_.clear();
    // Sized before the loop, because growing it later would move the elements and leave earlier
    // bindings pointing at freed memory.
    buffers_.resize(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        const SqlValue& value = params[i];
        ParamBuffer& buffer = buffers_[i];
        const auto number = static_cast<SQLUSMALLINT>(firstNumber + static_cast<int>(i));
        SQLSMALLINT cType = SQL_C_SLONG;
        SQLSMALLINT sqlType = SQL_INTEGER;
        SQLULEN columnSize = 0;
        SQLSMALLINT digits = 0;
        SQLPOINTER data = nullptr;
        SQLLEN bufferLength = 0;
        switch (value.Type()) {
            case SqlType::Integer:
                buffer.integer = value.ToInt();
                data = &buffer.integer;
                break;
            case SqlType::Double:
                cType = SQL_C_DOUBLE;
                sqlType = SQL_DOUBLE;
                buffer.real = value.ToDouble();
                data = &buffer.real;
                break;
            case SqlType::Boolean:
                cType = SQL_C_BIT;
                sqlType = SQL_BIT;
                buffer.bit = value.ToBool() ? 1 : 0;
                data = &buffer.bit;
                break;
            case SqlType::DateTime:
                cType = SQL_C_TYPE_TIMESTAMP;
                sqlType = SQL_TYPE_TIMESTAMP;
                // "yyyy-mm-dd hh:mm:ss" has 19 characters; digits stays 0 because no fraction is
                // sent.
                columnSize = 19;
                buffer.timestamp = ToTimestamp(value.ToDateTime());
                data = &buffer.timestamp;
                break;
            case SqlType::Text:
                cType = SQL_C_WCHAR;
                sqlType = SQL_WVARCHAR;
                buffer.text = ToWide(value.ToText());
                // columnSize counts characters and bufferLength bytes: "abc" gives 3 and 6. Empty
                // text still declares 1, since some drivers refuse a size of 0.
                columnSize = qMax<SQLULEN>(1, buffer.text.size());
                bufferLength = static_cast<SQLLEN>(buffer.text.size() * sizeof(char16_t));
                data = buffer.text.data();
                break;
        }
        // A NULL is bound with the type of its value, and the indicator alone marks it. For the
        // fixed-size types the 0 is not used as a length.
        buffer.indicator = value.IsNull()                  ? SQL_NULL_DATA
                           : value.Type() == SqlType::Text ? bufferLength
                                                           : 0;
        const SQLRETURN rc =
            SQLBindParameter(stmt_.Get(), number, SQL_PARAM_INPUT, cType, sqlType, columnSize,
                             digits, data, bufferLength, &buffer.indicator);
        if (!Fail(rc)) {
            return false;
        }
    }
    return true;
}

// Drops a block bound earlier, so the order is Prepare, Bind, then ExecuteBound.
bool Statement::Prepare(const QString& sql) {
    NoteCall();
    if (!IsValid()) {
        return false;
    }
    SQLFreeStmt(stmt_.Get(), SQL_CLOSE);
    Unbind();
    std::u16string text = ToWide(sql);
    return Fail(SQLPrepareW(stmt_.Get(), Wide(text), static_cast<SQLINTEGER>(text.size())));
}

// Runs the prepared text with new values. A bound block is let go, so ExecuteBound fails
// afterwards until Bind is called again.
bool Statement::Execute(const std::vector<SqlValue>& params) {
    NoteCall();
    if (!IsValid()) {
        return false;
    }
    SQLFreeStmt(stmt_.Get(), SQL_CLOSE);
    Unbind();
    SQLFreeStmt(stmt_.Get(), SQL_RESET_PARAMS);
    if (!BindParams(params, 1)) {
        return false;
    }
    const SQLRETURN rc = SQLExecute(stmt_.Get());
    // A statement that touches no rows reports "no data"; for us that is success.
    return rc == SQL_NO_DATA || Fail(rc);
}

bool Statement::ExecDirect(const QString& sql, const std::vector<SqlValue>& params) {
    NoteCall();
    if (!IsValid()) {
        return false;
    }
    // A cursor still open from the last query would make the driver refuse to execute again.
    SQLFreeStmt(stmt_.Get(), SQL_CLOSE);
    Unbind();
    SQLFreeStmt(stmt_.Get(), SQL_RESET_PARAMS);
    if (!BindParams(params, 1)) {
        return false;
    }
    std::u16string text = ToWide(sql);
    const SQLRETURN rc =
        SQLExecDirectW(stmt_.Get(), Wide(text), static_cast<SQLINTEGER>(text.size()));
    return rc == SQL_NO_DATA || Fail(rc);
}

// Makes the driver forget the addresses inside the block. The block itself is only borrowed and is
// not freed here.
void Statement::Unbind() {
    if (block_ != nullptr) {
        SQLFreeStmt(stmt_.Get(), SQL_RESET_PARAMS);
        block_ = nullptr;
    }
}

// Ties one cell to one marker by address, so what Set writes there later is read at the next
// execution.
bool Statement::BindColumn(SQLUSMALLINT number, ParameterBlock::Column& column, std::size_t row,
                           bool utf8) {
    SQLSMALLINT cType = SQL_C_SLONG;
    SQLSMALLINT sqlType = SQL_INTEGER;
    SQLULEN columnSize = 0;
    switch (column.kind) {
        case SqlType::Integer:
            break;
        case SqlType::Double:
            cType = SQL_C_DOUBLE;
            sqlType = SQL_DOUBLE;
            break;
        case SqlType::Boolean:
            cType = SQL_C_BIT;
            sqlType = SQL_BIT;
            break;
        case SqlType::DateTime:
            cType = SQL_C_TYPE_TIMESTAMP;
            sqlType = SQL_TYPE_TIMESTAMP;
            columnSize = 19;
            break;
        case SqlType::Text:
            cType = utf8 ? SQL_C_CHAR : SQL_C_WCHAR;
            sqlType = utf8 ? SQL_VARCHAR : SQL_WVARCHAR;
            // Declares the width of the cell, not the length of the present text, so the binding
            // also fits longer texts set later. A 64-byte cell counts as 64 in UTF-8 or 32 wide
            // characters.
            columnSize = static_cast<SQLULEN>(utf8 ? column.width : column.width / 2);
            break;
    }
    return Fail(SQLBindParameter(stmt_.Get(), number, SQL_PARAM_INPUT, cType, sqlType, columnSize,
                                 0, &column.data[row * static_cast<std::size_t>(column.width)],
                                 column.width, &column.indicators[row]));
}

// Serves a statement with one marker for each cell, such as an INSERT with several value lists,
// prepared for exactly this number of rows. The block has to outlive the binding.
bool Statement::Bind(ParameterBlock& block, std::size_t rows) {
    NoteCall();
    if (!IsValid() || rows == 0 || rows > block.Capacity()) {
        error_ = {QStringLiteral("HY009"), 0, QStringLiteral("no rows to bind")};
        return false;
    }
    SQLFreeStmt(stmt_.Get(), SQL_RESET_PARAMS);
    block_ = nullptr;
    const std::size_t perRow = block.columns_.size();
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t c = 0; c < perRow; ++c) {
            // Markers run row by row from 1: with 3 columns, row 1 and column 2 give 1 * 3 + 2 + 1
            // = 6.
            if (!BindColumn(static_cast<SQLUSMALLINT>(row * perRow + c + 1), block.columns_[c], row,
                            block.utf8_)) {
                // Takes back the markers bound so far. block_ is still null, so ExecuteBound
                // refuses to run.
                SQLFreeStmt(stmt_.Get(), SQL_RESET_PARAMS);
                return false;
            }
        }
    }
    block_ = &block;
    blockLayout_ = block.Layout();
    blockRows_ = rows;
    return true;
}

bool Statement::ExecuteBound() {
    NoteCall();
    if (!IsValid() || block_ == nullptr) {
        error_ = {QStringLiteral("HY010"), 0, QStringLiteral("no parameters bound")};
        connection_.SetError(error_);
        return false;
    }
    // Reserve or Grow has changed a buffer since the binding, so the driver's addresses and sizes
    // are renewed before it reads them.
    if (blockLayout_ != block_->Layout() && !Bind(*block_, blockRows_)) {
        return false;
    }
    const SQLRETURN rc = SQLExecute(stmt_.Get());
    return rc == SQL_NO_DATA || Fail(rc);
}

// Marker 1 receives the return value and the parameters follow from 2, as in "{? = call name(?)}".
// result is written only on success, with 0 for NULL.
bool Statement::CallReturningShort(const QString& sql, const std::vector<SqlValue>& params,
                                   qint16* result) {
    NoteCall();
    if (!IsValid()) {
        return false;
    }
    SQLFreeStmt(stmt_.Get(), SQL_CLOSE);
    Unbind();
    SQLFreeStmt(stmt_.Get(), SQL_RESET_PARAMS);
    // Members rather than locals, because the driver writes through their addresses after the
    // binding call has returned.
    returnValue_ = 0;
    returnIndicator_ = 0;
    if (!Fail(SQLBindParameter(stmt_.Get(), 1, SQL_PARAM_OUTPUT, SQL_C_SSHORT, SQL_INTEGER, 0, 0,
                               &returnValue_, 0, &returnIndicator_))) {
        return false;
    }
    if (!BindParams(params, 2)) {
        return false;
    }
    std::u16string text = ToWide(sql);
    if (!Fail(SQLExecDirectW(stmt_.Get(), Wide(text), static_cast<SQLINTEGER>(text.size())))) {
        return false;
    }
    // Output parameters are complete once every result of the call has been consumed.
    while (SQLMoreResults(stmt_.Get()) == SQL_SUCCESS) {
    }
    *result = returnIndicator_ == SQL_NULL_DATA ? 0 : static_cast<qint16>(returnValue_);
    return true;
}

// Starts a listing with one row for each column of the table, to be read with Fetch and GetValue
// like the rows of a query.
bool Statement::Columns(const QString& tableName) {
    NoteCall();
    if (!IsValid()) {
        return false;
    }
    SQLFreeStmt(stmt_.Get(), SQL_CLOSE);
    // The table argument is a search pattern: escape its wildcards so "_" and "%" stay letters.
    QString pattern = tableName;
    SQLWCHAR escape[8] = {};
    SQLSMALLINT escapeLength = 0;
    if (Succeeded(SQLGetInfoW(connection_.Get(), SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof(escape),
                              &escapeLength)) &&
        escapeLength > 0) {
        const QString esc =
            FromWide(escape, escapeLength / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)));
        // The escape character is doubled first; later, this would also double those just added.
        // With a backslash, "run_1" becomes "run\_1".
        pattern.replace(esc, esc + esc);
        pattern.replace(QLatin1Char('_'), esc + QLatin1Char('_'));
        pattern.replace(QLatin1Char('%'), esc + QLatin1Char('%'));
    }
    std::u16string text = ToWide(pattern);
    SQLRETURN rc;
    // Drivers working asynchronously report "still executing" until the listing is ready.
    do {
        rc = SQLColumnsW(stmt_.Get(), nullptr, 0, nullptr, 0, Wide(text),
                         static_cast<SQLSMALLINT>(text.size()), nullptr, 0);
    } while (rc == SQL_STILL_EXECUTING);
    return Fail(rc);
}

// False means the end of the rows as well as a failure, and only the failure leaves an error.
// hasRow always equals the return value.
bool Statement::Fetch(bool* hasRow) {
    NoteCall();
    *hasRow = false;
    if (!IsValid()) {
        return false;
    }
    const SQLRETURN rc = SQLFetch(stmt_.Get());
    if (rc == SQL_NO_DATA) {
        return false;
    }
    if (!Fail(rc)) {
        return false;
    }
    *hasRow = true;
    return true;
}

// Reads a column, numbered from 1, of the row fetched last. Go from left to right, since many
// drivers cannot return to an earlier column. A database NULL becomes a null SqlValue of the
// requested type, and a failure leaves value as it was.
bool Statement::GetValue(int column, SqlType type, SqlValue* value) {
    const auto number = static_cast<SQLUSMALLINT>(column);
    SQLLEN indicator = 0;
    switch (type) {
        case SqlType::Integer: {
            SQLINTEGER v = 0;
            if (!Fail(SQLGetData(stmt_.Get(), number, SQL_C_SLONG, &v, 0, &indicator))) {
                return false;
            }
            *value = indicator == SQL_NULL_DATA ? SqlValue::Null(type) : SqlValue::Int(v);
            return true;
        }
        case SqlType::Double: {
            double v = 0;
            if (!Fail(SQLGetData(stmt_.Get(), number, SQL_C_DOUBLE, &v, 0, &indicator))) {
                return false;
            }
            *value = indicator == SQL_NULL_DATA ? SqlValue::Null(type) : SqlValue::Double(v);
            return true;
        }
        case SqlType::Boolean: {
            // Read as a number: some drivers hand booleans over as text the bit conversion rejects.
            SQLINTEGER v = 0;
            if (!Fail(SQLGetData(stmt_.Get(), number, SQL_C_SLONG, &v, 0, &indicator))) {
                return false;
            }
            *value = indicator == SQL_NULL_DATA ? SqlValue::Null(type) : SqlValue::Bool(v != 0);
            return true;
        }
        case SqlType::DateTime: {
            SQL_TIMESTAMP_STRUCT v{};
            if (!Fail(SQLGetData(stmt_.Get(), number, SQL_C_TYPE_TIMESTAMP, &v, sizeof(v),
                                 &indicator))) {
                return false;
            }
            *value = indicator == SQL_NULL_DATA ? SqlValue::Null(type)
                                                : SqlValue::DateTime(FromTimestamp(v));
            return true;
        }
        case SqlType::Text: {
            QString text;
            SQLWCHAR chunk[512];
            // Each SQLGetData on the same column continues where the last one stopped. Of 600
            // characters, the first call reports 1200 bytes and delivers 511; the second reports
            // 178 bytes, delivers the other 89 and returns SQL_SUCCESS, which ends the loop.
            for (;;) {
                const SQLRETURN rc =
                    SQLGetData(stmt_.Get(), number, SQL_C_WCHAR, chunk, sizeof(chunk), &indicator);
                // Tested before Fail, because here it means that the whole text has been read.
                if (rc == SQL_NO_DATA) {
                    break;
                }
                if (!Fail(rc)) {
                    return false;
                }
                if (indicator == SQL_NULL_DATA) {
                    *value = SqlValue::Null(type);
                    return true;
                }
                // The last unit of a full piece is the terminator and not part of the text.
                const qsizetype capacity = static_cast<qsizetype>(std::size(chunk)) - 1;
                // The indicator counts the bytes that were left before this piece, so it is capped
                // at what fits. When the driver cannot tell the total, the piece is taken as full.
                const qsizetype got =
                    indicator == SQL_NO_TOTAL
                        ? capacity
                        : qMin<qsizetype>(indicator / static_cast<SQLLEN>(sizeof(SQLWCHAR)),
                                          capacity);
                text += FromWide(chunk, got);
                if (rc == SQL_SUCCESS) {
                    break;
                }
            }
            *value = SqlValue::Text(text);
            return true;
        }
    }
    return false;
}

// 0 stands both for a statement without a result set and for a failed call, which leaves its
// diagnostic in error_.
int Statement::ResultColumnCount() {
    SQLSMALLINT count = 0;
    if (!Fail(SQLNumResultCols(stmt_.Get(), &count))) {
        return 0;
    }
    return count;
}

// Drops the rows not yet fetched but keeps the prepared text and the bindings, so the statement
// can run again.
bool Statement::CloseCursor() {
    return Fail(SQLFreeStmt(stmt_.Get(), SQL_CLOSE));
}

// -1 marks a failed call, and ODBC drivers also return it when they do not know the count.
qint64 Statement::RowCount() {
    SQLLEN count = 0;
    if (!Fail(SQLRowCount(stmt_.Get(), &count))) {
        return -1;
    }
    return count;
}

}  // namespace results::odbc
