/*
 * Shares instruments out among recording programs through two database tables: one row per
 * instrument names the host and process that record it, and one row per supervisor shows that it
 * is running. Both carry a heartbeat in seconds, and a heartbeat older than the expiry makes a
 * lease free to take and a supervisor uncounted. EnsureTable has to succeed before the other
 * methods can work. A holder then goes from Acquire through repeated Renew to Release, while Beat
 * and Leave keep its supervisor row and ReadShare counts both tables together.
 */
#include "results/recording_lease.h"

#include <algorithm>
#include <utility>

#include "platform/named_lock.h"
#include "platform/process_signal.h"
#include "platform/settings_store.h"
#include "results/vell_database.h"

namespace results {

const QString CRecordingLeases::kTableName = QStringLiteral("Recording Leases");
const QString CRecordingLeases::kSupervisorsTable = QStringLiteral("Recording Supervisors");

namespace {

// The time is narrowed to 32 bits, so it must not exceed 2147483647 to keep its value.
SqlValue Seconds(qint64 time) {
    return SqlValue::Int(static_cast<qint32>(time));
}

}  // namespace

// The expiry is read once, at construction; the methods here then judge heartbeats by the stored
// value, not by a setting changed later.
CRecordingLeases::CRecordingLeases(CVellDatabase& database, QString host, qint64 process)
    : database_(database),
      host_(std::move(host)),
      process_(process),
      expirySeconds_(ExpiryFromSettings()) {}

qint64 CRecordingLeases::ExpiryFromSettings() {
    bool ok = false;
    const qint64 period =
        platform::SettingsStore().Text(platform::setting::kMrsFreq).trimmed().toLongLong(&ok);
    // Three periods, but never less than the minimum: a period of 1000 gives 3000 if the minimum
    // is smaller. A setting that is no number counts as 0, so the minimum applies, as it does for
    // a zero or negative period.
    return std::max(kMinimumExpirySeconds, ok ? 3 * period : 0);
}

bool CRecordingLeases::EnsureTable() {
    const ASqlDialect& d = database_.Dialect();
    // The key is host and process together, so several supervisors on one PC have a row each. All
    // names go into a single arg call, which fills the places in one pass; a percent sign within a
    // name is therefore not taken for another place.
    if (!database_.CreateTableIfMissing(
            kSupervisorsTable,
            QStringLiteral("CREATE TABLE %1 (%2 varchar(255) NOT NULL, %3 %4 NOT NULL, %5 %6 NOT "
                           "NULL, PRIMARY KEY (%2, %3))")
                .arg(d.Quote(kSupervisorsTable), d.Quote(QStringLiteral("Host")),
                     d.Quote(QStringLiteral("Process")), d.DeclaredType(type_name::kInt),
                     d.Quote(QStringLiteral("Heartbeat")), d.DeclaredType(type_name::kInt)))) {
        return false;
    }
    // The primary key on the instrument alone allows one lease per instrument. Acquire depends on
    // it: its insert has to fail where another program's row exists.
    return database_.CreateTableIfMissing(
        kTableName,
        QStringLiteral("CREATE TABLE %1 (%2 varchar(255) NOT NULL PRIMARY KEY, %3 varchar(255) "
                       "NOT NULL, %4 %5 NOT NULL, %6 %7 NOT NULL)")
            .arg(d.Quote(kTableName), d.Quote(QStringLiteral("Instrument")),
                 d.Quote(QStringLiteral("Host")), d.Quote(QStringLiteral("Process")),
                 d.DeclaredType(type_name::kInt), d.Quote(QStringLiteral("Heartbeat")),
                 d.DeclaredType(type_name::kInt)));
}

// Finds out whether the lease table can be written by really inserting a row, then leaves the
// table as it was.
bool CRecordingLeases::ProbeWrite() {
    const ASqlDialect& d = database_.Dialect();
    // Taken before the transaction begins: locals are destroyed in reverse order, so the rollback
    // is finished before the lock is let go.
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    odbc::Transaction transaction(database_.Connection());
    if (!transaction.Began()) {
        database_.NoteError(database_.Connection().Error());
        return false;
    }
    // Never committed: the transaction's end rolls it back.
    return database_.Execute(
        QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5) VALUES (?, ?, ?, ?)")
            .arg(d.Quote(kTableName), d.Quote(QStringLiteral("Instrument")),
                 d.Quote(QStringLiteral("Host")), d.Quote(QStringLiteral("Process")),
                 d.Quote(QStringLiteral("Heartbeat"))),
        {SqlValue::Text(QString()), SqlValue::Text(host_),
         SqlValue::Int(static_cast<qint32>(process_)), SqlValue::Int(0)});
}

// Tries in turn to update a row it may take, to insert a new one, and to read who holds the lease.
// The holder is written only once that row has been read; a lease gained by the first update or
// the insert leaves it untouched.
CRecordingLeases::Outcome CRecordingLeases::Acquire(const QString& instrument, qint64 now,
                                                    QString* holder) {
    const ASqlDialect& d = database_.Dialect();
    const QString table = d.Quote(kTableName);
    const QString instrumentColumn = d.Quote(QStringLiteral("Instrument"));
    const QString hostColumn = d.Quote(QStringLiteral("Host"));
    const QString processColumn = d.Quote(QStringLiteral("Process"));
    const QString heartbeatColumn = d.Quote(QStringLiteral("Heartbeat"));
    const SqlValue process = SqlValue::Int(static_cast<qint32>(process_));
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    // One statement takes a lease that is ours or has expired, so two programs that both saw an
    // expired lease cannot both take it: the second finds the first one's fresh heartbeat.
    {
        // Each statement has a block of its own, so its handle is freed before the next statement
        // runs.
        odbc::Statement update(database_.Connection(), database_.TimeoutSeconds());
        const QString sql =
            QStringLiteral(
                "UPDATE %1 SET %3 = ?, %4 = ?, %5 = ? WHERE %2 = ? AND ((%3 = ? AND %4 "
                "= ?) OR %5 < ?)")
                .arg(table, instrumentColumn, hostColumn, processColumn, heartbeatColumn);
        // Values are bound in the order of the question marks, not of the numbered places: the new
        // host, process and heartbeat, the instrument, then the conditions. With now at 1000 and
        // an expiry of 300 the limit is 700: a heartbeat of 699 has expired, one of 700 still
        // holds.
        if (!update.ExecDirect(
                sql, {SqlValue::Text(host_), process, Seconds(now), SqlValue::Text(instrument),
                      SqlValue::Text(host_), process, Seconds(now - expirySeconds_)})) {
            database_.NoteError(update.Error());
            return Outcome::Failed;
        }
        // No row changed means either that the instrument has no row yet or that another holder's
        // heartbeat is fresh. The insert below tells the two apart.
        if (update.RowCount() > 0) {
            return Outcome::Acquired;
        }
    }
    {
        odbc::Statement insert(database_.Connection(), database_.TimeoutSeconds());
        const QString sql =
            QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5) VALUES (?, ?, ?, ?)")
                .arg(table, instrumentColumn, hostColumn, processColumn, heartbeatColumn);
        if (insert.ExecDirect(
                sql, {SqlValue::Text(instrument), SqlValue::Text(host_), process, Seconds(now)})) {
            return Outcome::Acquired;
        }
        // Not returned as a failure yet, because a row that already exists is the expected cause.
        // The error is noted even where the outcome becomes HeldElsewhere.
        database_.NoteError(insert.Error());
    }
    // Declared outside the block because both are needed after the select has been freed.
    SqlValue host;
    SqlValue holderProcess;
    {
        odbc::Statement select(database_.Connection(), database_.TimeoutSeconds());
        if (!select.ExecDirect(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = ?")
                                   .arg(hostColumn, processColumn, table, instrumentColumn),
                               {SqlValue::Text(instrument)})) {
            database_.NoteError(select.Error());
            return Outcome::Failed;
        }
        bool hasRow = false;
        if (!select.Fetch(&hasRow) || !hasRow || !select.GetValue(1, SqlType::Text, &host) ||
            !select.GetValue(2, SqlType::Integer, &holderProcess)) {
            return Outcome::Failed;  // no row: the insert failed for another reason
        }
    }
    *holder = host.ToText().trimmed();
    // A holder on this PC whose process has gone (killed, crashed, restarted by the service
    // manager) records nothing any more: its lease is free at once, not after the expiry. The
    // update names the holder read, so a lease another program took meanwhile stays its own.
    if (*holder == host_ && holderProcess.ToInt() != static_cast<qint32>(process_) &&
        !platform::ProcessAlive(holderProcess.ToInt())) {
        // Only a holder on this host gets here, since a process number can be looked up only on
        // its own PC. The heartbeat is not part of the condition: a process that has just died may
        // have left a fresh one. The host column already has the right value and is not set.
        odbc::Statement takeOver(database_.Connection(), database_.TimeoutSeconds());
        const QString sql =
            QStringLiteral("UPDATE %1 SET %3 = ?, %4 = ? WHERE %2 = ? AND %5 = ? AND %3 = ?")
                .arg(table, instrumentColumn, processColumn, heartbeatColumn, hostColumn);
        if (!takeOver.ExecDirect(sql, {process, Seconds(now), SqlValue::Text(instrument),
                                       SqlValue::Text(host_), holderProcess})) {
            database_.NoteError(takeOver.Error());
            return Outcome::Failed;
        }
        // No row changed means the lease passed to another program after it was read. It then
        // counts as held elsewhere, and the holder is still the host read before.
        if (takeOver.RowCount() > 0) {
            return Outcome::Acquired;
        }
    }
    return Outcome::HeldElsewhere;
}

// True means the row still names this host and process. False has two causes: the statement
// failed, with its error noted, or the lease is no longer ours, with none noted. The expiry is not
// tested, so a lease that ran out but was taken by no one is simply refreshed. A missing row is
// not created again; that takes Acquire.
bool CRecordingLeases::Renew(const QString& instrument, qint64 now) {
    const ASqlDialect& d = database_.Dialect();
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    odbc::Statement update(database_.Connection(), database_.TimeoutSeconds());
    const QString sql =
        QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ? AND %4 = ? AND %5 = ?")
            .arg(d.Quote(kTableName), d.Quote(QStringLiteral("Heartbeat")),
                 d.Quote(QStringLiteral("Instrument")), d.Quote(QStringLiteral("Host")),
                 d.Quote(QStringLiteral("Process")));
    if (!update.ExecDirect(sql, {Seconds(now), SqlValue::Text(instrument), SqlValue::Text(host_),
                                 SqlValue::Int(static_cast<qint32>(process_))})) {
        database_.NoteError(update.Error());
        return false;
    }
    return update.RowCount() > 0;
}

// Host and process are part of the condition, so a lease that another program has taken over stays
// in place. Deleting no row is not reported separately, so true does not prove that the lease was
// still held.
bool CRecordingLeases::Release(const QString& instrument) {
    const ASqlDialect& d = database_.Dialect();
    return database_.Execute(
        QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND %3 = ? AND %4 = ?")
            .arg(d.Quote(kTableName), d.Quote(QStringLiteral("Instrument")),
                 d.Quote(QStringLiteral("Host")), d.Quote(QStringLiteral("Process"))),
        {SqlValue::Text(instrument), SqlValue::Text(host_),
         SqlValue::Int(static_cast<qint32>(process_))});
}

// Refreshes this supervisor's row, or creates it on the first beat, then clears out old ones. With
// an expiry of 300 the rows deleted are those more than 30000 seconds old, long after ReadShare
// stopped counting them; the row just written has the time now and stays.
bool CRecordingLeases::Beat(qint64 now) {
    const ASqlDialect& d = database_.Dialect();
    const QString table = d.Quote(kSupervisorsTable);
    const QString host = d.Quote(QStringLiteral("Host"));
    const QString process = d.Quote(QStringLiteral("Process"));
    const QString heartbeat = d.Quote(QStringLiteral("Heartbeat"));
    const SqlValue self = SqlValue::Int(static_cast<qint32>(process_));
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    {
        odbc::Statement update(database_.Connection(), database_.TimeoutSeconds());
        if (!update.ExecDirect(QStringLiteral("UPDATE %1 SET %4 = ? WHERE %2 = ? AND %3 = ?")
                                   .arg(table, host, process, heartbeat),
                               {Seconds(now), SqlValue::Text(host_), self})) {
            database_.NoteError(update.Error());
            return false;
        }
        // An update that matches nothing is no error, so the row count decides whether the insert
        // is needed.
        if (update.RowCount() == 0 &&
            !database_.Execute(QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (?, ?, ?)")
                                   .arg(table, host, process, heartbeat),
                               {SqlValue::Text(host_), self, Seconds(now)})) {
            return false;
        }
    }
    // Supervisors long gone leave no trace.
    return database_.Execute(QStringLiteral("DELETE FROM %1 WHERE %2 < ?").arg(table, heartbeat),
                             {Seconds(now - 100 * expirySeconds_)});
}

// Takes this supervisor out of ReadShare's count at once instead of after the expiry. Its leases
// are not touched; they go by Release or by running out.
bool CRecordingLeases::Leave() {
    const ASqlDialect& d = database_.Dialect();
    return database_.Execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND %3 = ?")
                                 .arg(d.Quote(kSupervisorsTable), d.Quote(QStringLiteral("Host")),
                                      d.Quote(QStringLiteral("Process"))),
                             {SqlValue::Text(host_), SqlValue::Int(static_cast<qint32>(process_))});
}

bool CRecordingLeases::ReadShare(qint64 now, Share* share) {
    const ASqlDialect& d = database_.Dialect();
    const QString host = d.Quote(QStringLiteral("Host"));
    const QString process = d.Quote(QStringLiteral("Process"));
    const QString heartbeat = d.Quote(QStringLiteral("Heartbeat"));
    // Rows exactly at the limit count as live, which matches Acquire, where only an older
    // heartbeat has expired.
    const SqlValue since = Seconds(now - expirySeconds_);
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    // Each live supervisor with the number of instruments it records, none for those without.
    odbc::Statement select(database_.Connection(), database_.TimeoutSeconds());
    // The outer rows are supervisors, so a lease whose supervisor has no live row is not counted
    // at all. The limit is bound twice, first for the leases and then for the supervisors.
    const QString sql =
        QStringLiteral(
            "SELECT s.%2, s.%3, (SELECT COUNT(*) FROM %4 l WHERE l.%2 = s.%2 AND l.%3 = s.%3 AND "
            "l.%5 >= ?) FROM %1 s WHERE s.%5 >= ?")
            .arg(d.Quote(kSupervisorsTable), host, process, d.Quote(kTableName), heartbeat);
    if (!select.ExecDirect(sql, {since, since})) {
        database_.NoteError(select.Error());
        return false;
    }
    // Filled in a local and copied out at the end, so a failed read leaves the caller's share
    // unchanged.
    Share read;
    read.supervisors = 0;
    bool othersSeen = false;
    bool hasRow = false;
    while (select.Fetch(&hasRow) && hasRow) {
        SqlValue rowHost;
        SqlValue rowProcess;
        SqlValue count;
        if (!select.GetValue(1, SqlType::Text, &rowHost) ||
            !select.GetValue(2, SqlType::Integer, &rowProcess) ||
            !select.GetValue(3, SqlType::Integer, &count)) {
            return false;
        }
        ++read.supervisors;
        read.recorded += count.ToInt();
        // Both host and process must match: another supervisor on this same PC counts as
        // elsewhere.
        if (rowHost.ToText().trimmed() == host_ &&
            rowProcess.ToInt() == static_cast<qint32>(process_)) {
            read.mine = count.ToInt();
        } else {
            // The first other supervisor sets the value and later ones can only lower it: counts
            // of 4, 2 and 5 give 2. The flag is needed because 0 is a real count and cannot stand
            // for "none seen yet".
            read.fewestElsewhere =
                othersSeen ? std::min<qint64>(read.fewestElsewhere, count.ToInt()) : count.ToInt();
            othersSeen = true;
        }
    }
    // The loop ends in the same way after the last row and on a failed fetch; only the statement's
    // diagnostic tells them apart.
    if (!hasRow && !select.Error().IsEmpty()) {
        database_.NoteError(select.Error());
        return false;
    }
    // Before the first Beat, or when this supervisor's own heartbeat has expired, there may be no
    // live row; the count is still at least one.
    read.supervisors = std::max<qint64>(read.supervisors, 1);
    *share = read;
    return true;
}

}  // namespace results
