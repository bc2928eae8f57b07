/*
 * Answers whether an existing results database holds test runs, and puts a copy of it aside on
 * request. All database access goes through command-line tools started by RunTool, whose text
 * output is parsed here. InspectDatabase picks the queries by engine; its result is then handed to
 * KeepCopy, where the SQLite path checks the copy against the counted runs and uses the failure
 * reason to recognise a file that is no database. A failed tool call becomes an Unreadable state
 * or a refused copy, not a count of zero. Finished dumps and snapshots are written under a partial
 * name and renamed once complete.
 */
#include "install/database_guard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace install {

namespace {

// Inserted into SQL text without escaping, so it must not contain a quote.
const QString kServerDatabase = QStringLiteral("VellDatabase");

// A statement waits this long for the program's own writes before the tool gives up on it.
constexpr int kLockWaitMs = 60000;
// 90 seconds: longer than the SQLite lock wait, so a locked database is reported by the tool's own
// message before RunTool kills the process.
constexpr int kInspectDeadlineMs = kLockWaitMs + 30000;
// A copy of a large database takes long; the tools' own waits for locks and the server stay
// bounded, so this only ends a copy that hangs.
constexpr int kCopyDeadlineMs = 4 * 60 * 60 * 1000;

// On failure error is filled; on success it stays empty even if the tool printed warnings.
struct ToolResult {
    bool ok = false;
    QString output;  // standard output, trimmed
    QString error;   // the last line the tool wrote to standard error, or why it did not run
};

// Blocks until the tool ends or the deadline passes. Failing to start, running too long, crashing
// and a non-zero exit status all come back as ok = false with a reason, so callers need only one
// test.
ToolResult RunTool(const QString& program, const QStringList& arguments, int deadlineMs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A server that does not answer fails the connection instead of stalling it.
    if (!env.contains(QStringLiteral("PGCONNECT_TIMEOUT"))) {
        // Ten seconds, read by libpq in psql and pg_dump; a value already in the environment wins.
        env.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("10"));
    }
    process.setProcessEnvironment(env);
    // A tool that tries to read input gets end of file at once instead of waiting for someone to
    // type.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForStarted()) {
        result.error = program + QStringLiteral(": ") + process.errorString();
        return result;
    }
    if (!process.waitForFinished(deadlineMs)) {
        process.kill();
        // Waits for the killed process to go, since destroying a QProcess that still runs is
        // itself an error case.
        process.waitForFinished();
        result.error = program + QStringLiteral(" did not finish in time");
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    const QStringList errors = QString::fromLocal8Bit(process.readAllStandardError())
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Both tests are needed: the exit code means nothing after a crash.
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!result.ok) {
        result.error =
            errors.isEmpty()
                ? program + QStringLiteral(" failed (exit status %1)").arg(process.exitCode())
                : errors.last().trimmed();
    }
    return result;
}

// Takes a plain non-negative number only. Empty output, a message or "-1" gives nullopt, so an odd
// answer is not mistaken for 0 runs.
std::optional<qint64> Count(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
}

// HoldsResults counts this state as holding results, so a failed look errs towards keeping the
// data.
DatabaseContents Unreadable(const QString& reason) {
    DatabaseContents contents;
    contents.state = DatabaseContents::State::Unreadable;
    contents.reason = reason;
    return contents;
}

// The recorders list starts empty; the SQLite and PostgreSQL inspections fill it afterwards.
DatabaseContents Holding(qint64 runs) {
    DatabaseContents contents;
    contents.state = DatabaseContents::State::Present;
    contents.runs = runs;
    return contents;
}

// A statement on one SQLite file: no start-up file of the user's, plain output.
ToolResult Sqlite(const InstallPlan& plan, const QString& file, const QString& sql,
                  int deadlineMs) {
    // The -cmd option runs before the statement, so the lock wait is already in force when the SQL
    // starts. Without header and in list mode, a count arrives as a bare number that Count can
    // parse.
    return RunTool(
        plan.QueryTool(),
        {QStringLiteral("-init"), QProcess::nullDevice(), QStringLiteral("-batch"),
         QStringLiteral("-bail"), QStringLiteral("-noheader"), QStringLiteral("-list"),
         QStringLiteral("-cmd"), QStringLiteral(".timeout %1").arg(kLockWaitMs), file, sql},
        deadlineMs);
}

// A recording lease beats every few seconds and lasts at least this long: one younger than it
// belongs to a supervisor that records now.
constexpr qint64 kFreshLeaseSeconds = 30;

// The oldest accepted heartbeat is computed from this machine's clock: at second 1000 it is 970,
// so a heartbeat of 970 is listed and one of 969 is not. The quoted names and the || operator work
// in both SQLite and PostgreSQL, which share this query.
QString FreshLeasesQuery() {
    return QStringLiteral(
               "SELECT \"Instrument\" || ' (' || \"Host\" || ')' FROM \"Recording Leases\" "
               "WHERE \"Heartbeat\" >= %1 ORDER BY 1")
        .arg(QDateTime::currentSecsSinceEpoch() - kFreshLeaseSeconds);
}

// Empty output gives an empty list, which means that no lease is fresh.
QStringList Lines(const QString& output) {
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Looks for the table before counting it, because counting a missing table would fail and turn an
// empty database into an Unreadable one. SQLite ignores case in table names, so the lookup does
// too. Also used to read back a fresh snapshot.
DatabaseContents CountSqliteRuns(const InstallPlan& plan, const QString& file) {
    const ToolResult table = Sqlite(plan, file,
                                    QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE "
                                                   "type = 'table' AND name = 'TestRuns' "
                                                   "COLLATE NOCASE"),
                                    kInspectDeadlineMs);
    if (!table.ok) {
        return Unreadable(table.error);
    }
    if (table.output == QLatin1String("0")) {
        return Holding(0);
    }
    const ToolResult runs =
        Sqlite(plan, file, QStringLiteral("SELECT COUNT(*) FROM \"TestRuns\""), kInspectDeadlineMs);
    // A tool that failed and a tool that answered with something other than a number are both
    // Unreadable; the reason tells them apart.
    const auto count = Count(runs.output);
    if (!runs.ok || !count) {
        return Unreadable(runs.ok ? QStringLiteral("unexpected answer: ") + runs.output
                                  : runs.error);
    }
    DatabaseContents contents = Holding(*count);
    // A database without the lease table is normal and leaves recorders empty.
    const ToolResult leaseTable = Sqlite(plan, file,
                                         QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE "
                                                        "type = 'table' AND name = 'Recording "
                                                        "Leases' COLLATE NOCASE"),
                                         kInspectDeadlineMs);
    if (!leaseTable.ok) {
        return Unreadable(leaseTable.error);
    }
    if (leaseTable.output != QLatin1String("0")) {
        const ToolResult leases = Sqlite(plan, file, FreshLeasesQuery(), kInspectDeadlineMs);
        // Gives up the run count as well: returning it with an empty list would claim that nobody
        // is recording.
        if (!leases.ok) {
            return Unreadable(leases.error);
        }
        contents.recorders = Lines(leases.output);
    }
    return contents;
}

// Accepted by psql and pg_dump alike. With -w neither asks for a password, which would get no
// answer here; a login that needs one must find it elsewhere or fail. Without a configured user
// the tool falls back to its own default.
QStringList PgConnection(const InstallPlan& plan, const QString& database) {
    const InstallSettings& settings = plan.Settings();
    QStringList arguments = {QStringLiteral("-w"), QStringLiteral("-h"), settings.server,
                             QStringLiteral("-p"), settings.port};
    if (!settings.user.isEmpty()) {
        arguments << QStringLiteral("-U") << settings.user;
    }
    return arguments << QStringLiteral("-d") << database;
}

// Unaligned, rows only, and without the user's start-up file, so the output is the bare value.
ToolResult Psql(const InstallPlan& plan, const QString& database, const QString& sql) {
    return RunTool(
        plan.QueryTool(),
        QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                    QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")} +
            PgConnection(plan, database) + QStringList{QStringLiteral("-c"), sql},
        kInspectDeadlineMs);
}

DatabaseContents InspectPostgreSql(const InstallPlan& plan) {
    // Asked through the "postgres" database, because connecting to a missing database fails just
    // like any other connection error and could not be told from it.
    const ToolResult exists = Psql(plan, QStringLiteral("postgres"),
                                   QStringLiteral("SELECT COUNT(*) FROM pg_database WHERE "
                                                  "datname = '%1'")
                                       .arg(kServerDatabase));
    if (!exists.ok) {
        return Unreadable(exists.error);
    }
    if (exists.output == QLatin1String("0")) {
        // The default value is Absent with 0 runs.
        return {};
    }
    // to_regclass gives null for a missing table instead of an error. The inner double quotes keep
    // the capitals, which PostgreSQL would otherwise fold to lower case. psql prints the result as
    // "t" or "f".
    const ToolResult table = Psql(plan, kServerDatabase,
                                  QStringLiteral("SELECT to_regclass('\"TestRuns\"') IS NOT NULL"));
    if (!table.ok) {
        return Unreadable(table.error);
    }
    if (table.output != QLatin1String("t")) {
        return Holding(0);
    }
    const ToolResult runs =
        Psql(plan, kServerDatabase, QStringLiteral("SELECT COUNT(*) FROM \"TestRuns\""));
    const auto count = Count(runs.output);
    if (!runs.ok || !count) {
        return Unreadable(runs.ok ? QStringLiteral("unexpected answer: ") + runs.output
                                  : runs.error);
    }
    DatabaseContents contents = Holding(*count);
    const ToolResult leaseTable =
        Psql(plan, kServerDatabase,
             QStringLiteral("SELECT to_regclass('\"Recording Leases\"') IS NOT NULL"));
    if (!leaseTable.ok) {
        return Unreadable(leaseTable.error);
    }
    if (leaseTable.output == QLatin1String("t")) {
        const ToolResult leases = Psql(plan, kServerDatabase, FreshLeasesQuery());
        if (!leases.ok) {
            return Unreadable(leases.error);
        }
        contents.recorders = Lines(leases.output);
    }
    return contents;
}

// The tool's own login, as the set-up batch runs it; the table is counted from inside the
// database so that a missing one never stops the statement from compiling.
DatabaseContents InspectSqlServer(const InstallPlan& plan) {
    // The -b option turns an SQL error into a failing exit status, which RunTool relies on; -l
    // limits the login to ten seconds; -h -1 and -W remove headers and padding.
    const QStringList login = {QStringLiteral("-E"), QStringLiteral("-b"), QStringLiteral("-l"),
                               QStringLiteral("10"), QStringLiteral("-h"), QStringLiteral("-1"),
                               QStringLiteral("-W")};
    // One query tells three cases apart: 0 for no database, 1 for a database without the table, 2
    // for both present. The single arg call fills both places marked %1.
    const ToolResult exists = RunTool(
        plan.QueryTool(),
        login + QStringList{QStringLiteral("-Q"),
                            QStringLiteral("SET NOCOUNT ON; SELECT CASE WHEN DB_ID(N'%1') IS NULL "
                                           "THEN 0 WHEN OBJECT_ID(N'%1.dbo.TestRuns', N'U') IS "
                                           "NULL THEN 1 ELSE 2 END")
                                .arg(kServerDatabase)},
        kInspectDeadlineMs);
    if (!exists.ok) {
        return Unreadable(exists.error);
    }
    // Only the last line is the answer, so messages printed ahead of it do no harm: "note\n2"
    // gives "2". RunTool has trimmed the output, so the last line is not a blank one.
    const QString state = exists.output.section(QLatin1Char('\n'), -1).trimmed();
    if (state == QLatin1String("0")) {
        return {};
    }
    if (state == QLatin1String("1")) {
        return Holding(0);
    }
    // COUNT_BIG returns a 64-bit number, matching the qint64 of runs.
    const ToolResult runs = RunTool(
        plan.QueryTool(),
        login +
            QStringList{QStringLiteral("-d"), kServerDatabase, QStringLiteral("-Q"),
                        QStringLiteral("SET NOCOUNT ON; SELECT COUNT_BIG(*) FROM dbo.TestRuns")},
        kInspectDeadlineMs);
    const auto count = Count(runs.output.section(QLatin1Char('\n'), -1).trimmed());
    if (!runs.ok || !count) {
        return Unreadable(runs.ok ? QStringLiteral("unexpected answer: ") + runs.output
                                  : runs.error);
    }
    return Holding(*count);
}

// The first "<stem>-<date>[-n]<suffix>" in the folder that no earlier copy took.
QString FreeCopyName(const QString& folder, const QString& stem, const QString& suffix,
                     const QDate& day) {
    const QString base =
        folder + QLatin1Char('/') + stem + QLatin1Char('-') + day.toString(Qt::ISODate);
    // Tries stem-date.mdb, then stem-date-2.mdb, and so on to -999. After that the name is empty,
    // which callers must test for before using it.
    for (int n = 1; n < 1000; ++n) {
        const QString name = base + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + suffix;
        if (!QFileInfo::exists(name)) {
            return name;
        }
    }
    return {};
}

// The copy reaches the disk before anything deletes what it copies.
bool SyncToDisk(const QString& path) {
#ifdef Q_OS_UNIX
    // Opening for reading is enough for fsync, and it is the only way to open a folder, which
    // Finish also passes here.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
#else
    // Elsewhere nothing is flushed and the call reports success, so Finish goes on to the rename.
    Q_UNUSED(path);
    return true;
#endif
}

// A finished copy under its own name; the partial name never looks like a kept copy.
KeptCopy Finish(const QString& partial, const QString& target) {
    KeptCopy copy;
    // Synced before the rename, so the final name never stands for data that is still on its way
    // to the disk. QFile::rename does not overwrite: if the target has appeared meanwhile, it
    // fails and the partial file is removed.
    if (!SyncToDisk(partial) || !QFile::rename(partial, target)) {
        QFile::remove(partial);
        copy.reason = QStringLiteral("cannot write %1").arg(target);
        return copy;
    }
    // The new name is an entry in the folder, so the folder is synced as well.
    SyncToDisk(QFileInfo(target).absolutePath());
    copy.ok = true;
    copy.path = target;
    return copy;
}

KeptCopy Refused(const QString& reason) {
    KeptCopy copy;
    copy.reason = reason;
    return copy;
}

// Matches the wording of SQLite's own messages, case included. Other errors, such as a locked
// database, must not match, because a match makes CopySqlite move the live file away.
bool NotADatabase(const QString& reason) {
    return reason.contains(QLatin1String("not a database")) ||
           reason.contains(QLatin1String("malformed"));
}

// Tries a snapshot first, which leaves the source where it is. Only when that fails and the file
// is recognised as no database is the source itself moved to the copy's name.
KeptCopy CopySqlite(const InstallPlan& plan, const DatabaseContents& contents, const QDate& day) {
    const QString source = plan.DataFilePath();
    const QString target = FreeCopyName(plan.DatabaseDir(), QStringLiteral("VellDatabase"),
                                        QStringLiteral(".mdb"), day);
    if (target.isEmpty()) {
        return Refused(QStringLiteral("no free name for a copy in %1").arg(plan.DatabaseDir()));
    }
    const QString partial = target + QStringLiteral(".part");
    // VACUUM INTO refuses a target that already has content, so a leftover from an interrupted
    // attempt must go first.
    QFile::remove(partial);
    QString literal = partial;
    // The path becomes an SQL string, where a quote is written twice: it's.mdb.part becomes
    // it''s.mdb.part.
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    const ToolResult snapshot =
        Sqlite(plan, source, QStringLiteral("VACUUM INTO '%1'").arg(literal), kCopyDeadlineMs);
    if (snapshot.ok) {
        // The snapshot must hold at least the runs counted before it was taken.
        const DatabaseContents copied = CountSqliteRuns(plan, partial);
        // Runs may be added between the count and the snapshot, so more is fine: after 120 counted
        // runs, a copy with 125 passes and one with 119 is refused. If the earlier inspection was
        // Unreadable, contents.runs is 0 and the copy only has to be readable.
        if (copied.state != DatabaseContents::State::Present || copied.runs < contents.runs) {
            QFile::remove(partial);
            return Refused(QStringLiteral("the copy in %1 does not read back (%2)")
                               .arg(partial, copied.reason));
        }
        return Finish(partial, target);
    }
    QFile::remove(partial);
    // What the engine cannot read it cannot snapshot, nor can the set-up batch clear it: the
    // file moves aside whole, with its journal if it has one, so the batch starts a new one.
    if (NotADatabase(snapshot.error) || NotADatabase(contents.reason)) {
        if (!QFile::rename(source, target)) {
            return Refused(QStringLiteral("cannot move %1 to %2").arg(source, target));
        }
        // SQLite finds a rollback journal by the data file's name plus "-journal", so the pair
        // must keep matching names after the move.
        const QString journal = source + QStringLiteral("-journal");
        if (QFileInfo::exists(journal) &&
            !QFile::rename(journal, target + QStringLiteral("-journal"))) {
            return Refused(QStringLiteral("cannot move %1 aside").arg(journal));
        }
        SyncToDisk(plan.DatabaseDir());
        KeptCopy copy;
        copy.ok = true;
        copy.path = target;
        return copy;
    }
    // For any other failure the source stays untouched and the tool's message is the reason.
    return Refused(snapshot.error);
}

// The dump is made in plain SQL. A pg_dump in the query tool's folder is preferred to one on the
// PATH, so both tools come from the same place where possible.
KeptCopy DumpPostgreSql(const InstallPlan& plan, const QDate& day) {
    const QString beside = QFileInfo(plan.QueryTool()).absolutePath() + QStringLiteral("/pg_dump");
    const QString dump = QFileInfo(beside).isExecutable()
                             ? beside
                             : QStandardPaths::findExecutable(QStringLiteral("pg_dump"));
    if (dump.isEmpty()) {
        return Refused(QStringLiteral("pg_dump is not installed (neither beside %1 nor on the "
                                      "PATH), so no copy can be kept")
                           .arg(plan.QueryTool()));
    }
    const QString target = FreeCopyName(plan.DatabaseDir(), QStringLiteral("VellDatabase"),
                                        QStringLiteral(".sql"), day);
    if (target.isEmpty()) {
        return Refused(QStringLiteral("no free name for a copy in %1").arg(plan.DatabaseDir()));
    }
    const QString partial = target + QStringLiteral(".part");
    QFile::remove(partial);
    // The lock wait is in milliseconds: a table locked for longer than 60 seconds fails the dump,
    // instead of holding it until the four-hour deadline.
    const ToolResult dumped =
        RunTool(dump,
                QStringList{QStringLiteral("--lock-wait-timeout=%1").arg(kLockWaitMs),
                            QStringLiteral("-f"), partial} +
                    PgConnection(plan, kServerDatabase),
                kCopyDeadlineMs);
    // A missing file has size 0 too, so this also catches a dump that reported success without
    // creating its output.
    if (!dumped.ok || QFileInfo(partial).size() == 0) {
        QFile::remove(partial);
        return Refused(dumped.ok ? QStringLiteral("pg_dump wrote nothing") : dumped.error);
    }
    return Finish(partial, target);
}

}  // namespace

// Every call asks the database anew, and nothing is cached; the result describes only the moment
// of the call.
DatabaseContents InspectDatabase(const InstallPlan& plan) {
    switch (plan.EngineKind()) {
        case Engine::Sqlite: {
            const QFileInfo file(plan.DataFilePath());
            // A missing or zero-length file is settled without starting the tool. Something else
            // at this path, such as a folder, is passed on to it.
            if (!file.exists() || (file.isFile() && file.size() == 0)) {
                return {};
            }
            return CountSqliteRuns(plan, file.filePath());
        }
        case Engine::PostgreSql:
            return InspectPostgreSql(plan);
        case Engine::SqlServer:
            break;
    }
    return InspectSqlServer(plan);
}

// Looks only at state and runs: a database with 0 runs answers false even if recorders is not
// empty.
bool HoldsResults(const DatabaseContents& contents) {
    return contents.state == DatabaseContents::State::Unreadable ||
           (contents.state == DatabaseContents::State::Present && contents.runs > 0);
}

QString DatabaseLabel(const InstallPlan& plan) {
    const InstallSettings& settings = plan.Settings();
    switch (plan.EngineKind()) {
        case Engine::Sqlite:
            return plan.DataFilePath();
        case Engine::PostgreSql:
            // The arg call with several values replaces them in one pass, so a percent sign in the
            // server name is not taken for a placeholder.
            return QStringLiteral("%1 on %2:%3")
                .arg(kServerDatabase, settings.server, settings.port);
        case Engine::SqlServer:
            break;
    }
    return QStringLiteral("%1 on %2").arg(kServerDatabase, settings.server);
}

// Expects the contents that InspectDatabase returned for the same plan; only the SQLite path uses
// them. The day serves just to name the copy. On refusal path is empty and reason says why.
KeptCopy KeepCopy(const InstallPlan& plan, const DatabaseContents& contents, const QDate& day) {
    // mkpath also succeeds when the folder already exists. It has to be there first, since partial
    // and finished copies are both written into it.
    if (!QDir().mkpath(plan.DatabaseDir())) {
        return Refused(QStringLiteral("cannot create %1").arg(plan.DatabaseDir()));
    }
    switch (plan.EngineKind()) {
        case Engine::Sqlite:
            return CopySqlite(plan, contents, day);
        case Engine::PostgreSql:
            return DumpPostgreSql(plan, day);
        case Engine::SqlServer:
            break;
    }
    return Refused(
        QStringLiteral("no copy of a SQL Server database can be kept here; back it up "
                       "with the server's own tools"));
}

}  // namespace install
