/*
 * Keeps a table of who took, released, locked and unlocked control of an instrument during a test
 * run, and turns the stored events back into readable holdings and gaps without data. Polled
 * holders come in through Seen, which compares them with the last ones known for the instrument;
 * Changes makes events of the difference, and Record stores them and then tells the observer.
 * RunStarted uses the same remembered holders to open a new run's history. On the way back,
 * ReadRun delivers a run's events in time order, which Holdings and NoData rely on. Test run 0
 * means that no run is there to record for.
 */
#include "results/control_history.h"

#include <algorithm>

#include "monitoring/vell_value_type.h"
#include "platform/named_lock.h"
#include "results/no_data_intervals.h"
#include "results/odbc.h"
#include "results/sql_dialect.h"
#include "results/sql_value.h"
#include "results/vell_database.h"

using monitoring::ControlHolders;

namespace results {

const QString ControlHistory::kTable = QStringLiteral("RunEvents");

namespace {

// The order is shared: EnsureTable picks names by index, Append lists its values and ReadRun its
// types in this order, and ReadRun filters on the first name. A change here has to be made in all
// three.
const QStringList kColumns = {QStringLiteral("Test Run"), QStringLiteral("Event Time"),
                              QStringLiteral("Kind"),     QStringLiteral("User"),
                              QStringLiteral("PC"),       QStringLiteral("Reason")};

// Cuts the text to the width EnsureTable declares for the varchar columns, so a long reason is
// stored shortened.
SqlValue Text(const QString& text) {
    return SqlValue::Text(text.left(ControlHistory::kTextLength));
}

QString Who(const QString& user, const QString& pc) {
    return pc.isEmpty() ? user : user + QStringLiteral(" on ") + pc;
}

QString TimeText(qint64 seconds) {
    return monitoring::CVellCTimeType(seconds).Format();
}

}  // namespace

// The table is ensured once per database, remembered by its pointer. A failed attempt leaves
// ready_ null, so the next call tries again, and a different database gets its own check.
bool ControlHistory::Ready(CVellDatabase* database) {
    if (database == nullptr || !database->IsOpen()) {
        return false;
    }
    if (ready_ != database) {
        ready_ = EnsureTable(*database) ? database : nullptr;
    }
    return ready_ == database;
}

bool ControlHistory::EnsureTable(CVellDatabase& database) {
    const ASqlDialect& d = database.Dialect();
    const QString text = QStringLiteral("varchar(%1)").arg(kTextLength);
    // %7, the text type, serves four columns. The first arg call fills %1 to %9, the most it takes
    // at once, and the second one fills %10.
    const QString sql =
        QStringLiteral(
            "CREATE TABLE %1 (%2 %3 NOT NULL, %4 %5 NOT NULL, %6 %7 NOT NULL, "
            "%8 %7 NULL, %9 %7 NULL, %10 %7 NULL)")
            .arg(d.Quote(kTable), d.Quote(kColumns[0]), d.DeclaredType(type_name::kInt),
                 d.Quote(kColumns[1]), d.DeclaredType(type_name::kDateTime), d.Quote(kColumns[2]),
                 text, d.Quote(kColumns[3]), d.Quote(kColumns[4]))
            .arg(d.Quote(kColumns[5]));
    return database.CreateTableIfMissing(kTable, sql);
}

bool ControlHistory::Append(CVellDatabase& database, const RunEvent& event) {
    const ASqlDialect& d = database.Dialect();
    QStringList quoted;
    for (const QString& column : kColumns) {
        quoted << d.Quote(column);
    }
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?, ?)")
                            .arg(d.Quote(kTable), quoted.join(QStringLiteral(", ")));
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    return database.Execute(
        sql, {SqlValue::Int(event.testRun), SqlValue::DateTime(event.time), Text(event.kind),
              Text(event.user), Text(event.pc), Text(event.reason)});
}

bool ControlHistory::ReadRun(CVellDatabase& database, qint32 testRun,
                             std::vector<RunEvent>* events) {
    events->clear();
    const ASqlDialect& d = database.Dialect();
    QStringList quoted;
    for (const QString& column : kColumns) {
        quoted << d.Quote(column);
    }
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                            .arg(quoted.join(QStringLiteral(", ")), d.Quote(kTable), quoted[0]);
    // The lock is taken before the look for the table and held until the last row is read, so both
    // steps run under the same hold.
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    qint16 exists = 0;
    if (!database.TableExists(kTable, &exists)) {
        return false;
    }
    if (exists == 0) {
        return true;  // a database from before the table: nothing was recorded
    }
    odbc::Statement statement(database.Connection(), database.TimeoutSeconds());
    if (!statement.ExecDirect(sql, {SqlValue::Int(testRun)})) {
        database.NoteError(statement.Error());
        return false;
    }
    bool hasRow = false;
    while (statement.Fetch(&hasRow)) {
        SqlValue values[6];
        const SqlType types[6] = {SqlType::Integer, SqlType::DateTime, SqlType::Text,
                                  SqlType::Text,    SqlType::Text,     SqlType::Text};
        for (int column = 0; column < 6; ++column) {
            if (!statement.GetValue(column + 1, types[column], &values[column])) {
                database.NoteError(statement.Error());
                return false;
            }
        }
        // Fixed-width text columns come back padded with blanks.
        const auto text = [&values](int column) {
            return values[column].IsNull() ? QString() : values[column].ToText().trimmed();
        };
        events->push_back(
            {values[0].ToInt(), values[1].ToDateTime(), text(2), text(3), text(4), text(5)});
    }
    // Fetch also ends the loop when it fails. In that case the events read so far stay in the
    // list, unsorted, and the result is false.
    if (!statement.Error().IsEmpty()) {
        database.NoteError(statement.Error());
        return false;
    }
    // Rows of one second keep the order they were written in.
    std::stable_sort(events->begin(), events->end(),
                     [](const RunEvent& a, const RunEvent& b) { return a.time < b.time; });
    return true;
}

// Compares two states of the holders and gives up to four events, all with the same time. The old
// holder's events come before the new one's: when control goes from Ann to Bob, the list is Ann's
// release, then Bob's take. The same user on another PC counts as a change, while a different lock
// reason alone does not.
std::vector<RunEvent> ControlHistory::Changes(const ControlHolders& before,
                                              const ControlHolders& after, qint32 testRun,
                                              qint64 time) {
    std::vector<RunEvent> changes;
    const bool lockChanged = before.lockUser != after.lockUser || before.lockPc != after.lockPc;
    const bool controlChanged =
        before.controlUser != after.controlUser || before.controlPc != after.controlPc;
    if (lockChanged && !before.lockUser.isEmpty()) {
        changes.push_back({testRun, time, run_event::kUnlock, before.lockUser, before.lockPc, {}});
    }
    if (controlChanged && !before.controlUser.isEmpty()) {
        changes.push_back(
            {testRun, time, run_event::kRelease, before.controlUser, before.controlPc, {}});
    }
    if (controlChanged && !after.controlUser.isEmpty()) {
        changes.push_back(
            {testRun, time, run_event::kTake, after.controlUser, after.controlPc, {}});
    }
    if (lockChanged && !after.lockUser.isEmpty()) {
        changes.push_back(
            {testRun, time, run_event::kLock, after.lockUser, after.lockPc, after.lockReason});
    }
    return changes;
}

// Pairs each start with its end and gives one line per holding, in the order the holdings began. A
// take by Ann on PC1 and her release become "Control: Ann on PC1 from ... to ...". A runEnd of 0
// means the run goes on, so open holdings read "still held".
std::vector<DigestEntry> ControlHistory::Holdings(const std::vector<RunEvent>& events,
                                                  qint64 runEnd) {
    struct Open {
        const RunEvent* start;
        // An index and not a pointer, since entries may move its elements when it grows. The start
        // pointer is good because events doesn't change during the call.
        std::size_t entry;
    };
    std::vector<DigestEntry> entries;
    std::map<QString, Open> open;  // by kind of holding, user and PC
    const auto key = [](const QString& what, const RunEvent& e) {
        return what + QLatin1Char('\n') + e.user + QLatin1Char('\n') + e.pc;
    };
    const auto begin = [&](const QString& what, const RunEvent& e) {
        if (open.count(key(what, e)) != 0) {
            return;  // seen again while held: the holding goes on
        }
        QString text = what + QStringLiteral(": ") + Who(e.user, e.pc) + QStringLiteral(" from ") +
                       TimeText(e.time);
        entries.push_back({e.time, text});
        open[key(what, e)] = {&e, entries.size() - 1};
    };
    const auto end = [&](const QString& what, const RunEvent& e) {
        const auto found = open.find(key(what, e));
        // An end without a known start has no line to complete and is passed over.
        if (found == open.end()) {
            return;
        }
        DigestEntry& entry = entries[found->second.entry];
        entry.text += QStringLiteral(" to ") + TimeText(e.time);
        // The reason is taken from the start event, as Changes gives one to locks but not to
        // unlocks.
        if (!found->second.start->reason.isEmpty()) {
            entry.text += QStringLiteral(" (") + found->second.start->reason + QLatin1Char(')');
        }
        open.erase(found);
    };
    // Kinds other than these four, such as the data events that NoData reads, leave the holdings
    // alone.
    for (const RunEvent& e : events) {
        if (e.kind == run_event::kTake) {
            begin(QStringLiteral("Control"), e);
        } else if (e.kind == run_event::kRelease) {
            end(QStringLiteral("Control"), e);
        } else if (e.kind == run_event::kLock) {
            begin(QStringLiteral("Lock"), e);
        } else if (e.kind == run_event::kUnlock) {
            end(QStringLiteral("Lock"), e);
        }
    }
    // What is left here had no end event. Each pass touches only its own entry, so the map's order
    // doesn't affect the result.
    for (const auto& [name, held] : open) {
        DigestEntry& entry = entries[held.entry];
        entry.text += runEnd != 0 ? QStringLiteral(" to ") + TimeText(runEnd)
                                  : QStringLiteral(", still held");
        if (!held.start->reason.isEmpty()) {
            entry.text += QStringLiteral(" (") + held.start->reason + QLatin1Char(')');
        }
    }
    return entries;
}

// No-data events at 100 and 130 followed by data at 160 give one interval, 100 to 160: a repeat
// inside a gap doesn't move its start, and data outside a gap is ignored.
std::vector<NoDataInterval> ControlHistory::NoData(const std::vector<RunEvent>& events,
                                                   qint64 openEnd) {
    std::vector<NoDataInterval> intervals;
    bool inGap = false;
    qint64 from = 0;
    for (const RunEvent& e : events) {
        if (e.kind == run_event::kNoData && !inGap) {
            inGap = true;
            from = e.time;
        } else if (e.kind == run_event::kData && inGap) {
            inGap = false;
            intervals.push_back({from, std::max(from, e.time)});
        }
    }
    if (inGap) {
        // The gap is still open, so openEnd closes it. The maximum keeps the end from falling
        // before the start: from 100 with openEnd 0 gives 100 to 100.
        intervals.push_back({from, std::max(from, openEnd)});
    }
    return intervals;
}

bool ControlHistory::Seen(CVellDatabase* database, const QString& instrument, qint32 testRun,
                          const ControlHolders& holders, qint64 time) {
    // An instrument seen for the first time gets empty holders here, so whoever holds it already
    // shows up as a new take or lock.
    ControlHolders& last = last_[instrument];
    // Between runs the holders are only remembered; RunStarted writes them down once a run begins.
    if (testRun == 0) {
        last = holders;
        return true;
    }
    if (!Record(database, instrument, Changes(last, holders, testRun, time))) {
        return false;  // tried again at the next poll, as nothing was taken as seen
    }
    last = holders;
    return true;
}

bool ControlHistory::RunStarted(CVellDatabase* database, const QString& instrument, qint32 testRun,
                                qint64 time) {
    const auto found = last_.find(instrument);
    if (testRun == 0 || found == last_.end()) {
        return true;
    }
    // Comparing with empty holders yields only takes and locks, so a run that starts while Ann has
    // control opens with her take. last_ stays as it is, and the next Seen reports only what
    // changed since.
    return Record(database, instrument, Changes({}, found->second, testRun, time));
}

bool ControlHistory::Record(CVellDatabase* database, const QString& instrument,
                            const std::vector<RunEvent>& changes) {
    // Comes before the database check, so a poll without changes succeeds even when no database is
    // open.
    if (changes.empty()) {
        return true;
    }
    if (!Ready(database)) {
        return false;
    }
    for (const RunEvent& change : changes) {
        if (!Append(*database, change)) {
            return false;
        }
    }
    // Both functions are copied under the mutex and called after it is released, so an observer
    // may run long or replace itself without blocking on this lock. The observer hears of the
    // changes only once all of them are stored.
    std::function<void(const QString&, const RunEvent&)> observer;
    std::function<void(std::function<void()>)> poster;
    {
        std::lock_guard lock(observerMutex_);
        observer = observer_;
        poster = poster_;
    }
    if (observer) {
        for (const RunEvent& change : changes) {
            if (poster) {
                // The posted call may run after this method has returned, so it captures copies of
                // the observer, the name and the change. Without a poster the observer runs right
                // here, on the calling thread.
                poster([observer, instrument, change] { observer(instrument, change); });
            } else {
                observer(instrument, change);
            }
        }
    }
    return true;
}

bool ControlHistory::NoDataSeen(CVellDatabase* database, const QString& instrument, qint32 testRun,
                                const NoDataInterval& interval) {
    if (testRun == 0) {
        return true;
    }
    if (database == nullptr || !database->IsOpen()) {
        return false;
    }
    // The intervals have a table of their own, hence a second remembered pointer beside ready_; a
    // failure is likewise tried again at the next call.
    if (noDataReady_ != database) {
        noDataReady_ = NoDataIntervals::EnsureTable(*database) ? database : nullptr;
    }
    return noDataReady_ == database &&
           NoDataIntervals::Append(*database, instrument, testRun, interval);
}

}  // namespace results
