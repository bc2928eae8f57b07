/*
 * Reads a run's stored values and cuts them into step lines at the gaps in the data, and puts
 * together a plain-text digest of a run. The collector gathers episode texts, the period and the
 * recipients per instrument under its mutex. When a run ends or a period is over, it takes them
 * out and, with the mutex released, adds the control changes and gaps read from the database. The
 * text, sorted by time, goes to a file and, where there are recipients, to the mail queue. The
 * start of a run discards what was gathered for the instrument before.
 */
#include "results/run_digest.h"

#include <algorithm>

#include "monitoring/episode.h"
#include "monitoring/notification_port.h"
#include "monitoring/vell_value_type.h"
#include "platform/install_dir.h"
#include "platform/local_time.h"
#include "platform/named_lock.h"
#include "platform/safe_file.h"
#include "results/control_history.h"
#include "results/no_data_intervals.h"
#include "results/odbc.h"
#include "results/sql_value.h"
#include "results/vell_database.h"

namespace results {

namespace {

// Appends to points without clearing them, so that two reads can follow each other into one
// series. The query must give the time as column 1 and the value as column 2, and the caller holds
// the database lock. After a failure, points may hold part of the rows.
bool ReadPoints(CVellDatabase& database, const QString& sql, const std::vector<SqlValue>& params,
                SqlType valueType, std::vector<SeriesPoint>* points) {
    odbc::Statement statement(database.Connection(), database.TimeoutSeconds());
    if (!statement.ExecDirect(sql, params)) {
        database.NoteError(statement.Error());
        return false;
    }
    bool hasRow = false;
    while (statement.Fetch(&hasRow)) {
        SqlValue time;
        SqlValue value;
        if (!statement.GetValue(1, SqlType::DateTime, &time) ||
            !statement.GetValue(2, valueType, &value)) {
            database.NoteError(statement.Error());
            return false;
        }
        if (time.IsNull() || value.IsNull()) {
            continue;  // another value of the same measurement shares the row
        }
        // Alarm values are read as integers and widened here, so both kinds of series share one
        // point type.
        const double number =
            valueType == SqlType::Double ? value.ToDouble() : static_cast<double>(value.ToInt());
        points->push_back({time.ToDateTime(), number});
    }
    // The loop ends in the same way after the last row and on a failed fetch; the statement's
    // error tells the two apart.
    if (!statement.Error().IsEmpty()) {
        database.NoteError(statement.Error());
        return false;
    }
    return true;
}

QString TimeText(qint64 seconds) {
    return monitoring::CVellCTimeType(seconds).Format();
}

// Every time of a digest, control changes included, is read in the clock the run's records carry.
const QString kClockLine = QStringLiteral("Times are the instrument's clock.\n");

}  // namespace

// The newest run is the one with the highest run number, not the latest start time. An instrument
// without runs also gives true, with the run left as it was reset, so callers check testRun for 0;
// false means that the query or a read failed.
bool RunDigest::LatestRun(CVellDatabase& database, const QString& instrument, RunSpan* run) {
    *run = RunSpan{};
    const ASqlDialect& d = database.Dialect();
    const QString sql =
        QStringLiteral(
            "SELECT %1, %2, %3 FROM %4 WHERE %5 = ? AND %1 = "
            "(SELECT MAX(%1) FROM %4 WHERE %5 = ?)")
            .arg(d.Quote(QStringLiteral("Test Run")), d.Quote(QStringLiteral("Start Time")),
                 d.Quote(QStringLiteral("End Time")), d.Quote(QStringLiteral("TestRuns")),
                 d.Quote(QStringLiteral("Instrument")));
    // Declared before the statement, so the statement is destroyed before the lock is let go.
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    odbc::Statement statement(database.Connection(), database.TimeoutSeconds());
    if (!statement.ExecDirect(sql, {SqlValue::Text(instrument), SqlValue::Text(instrument)})) {
        database.NoteError(statement.Error());
        return false;
    }
    bool hasRow = false;
    if (statement.Fetch(&hasRow)) {
        SqlValue number;
        SqlValue start;
        SqlValue end;
        if (!statement.GetValue(1, SqlType::Integer, &number) ||
            !statement.GetValue(2, SqlType::DateTime, &start) ||
            !statement.GetValue(3, SqlType::DateTime, &end)) {
            database.NoteError(statement.Error());
            return false;
        }
        run->testRun = number.ToInt();
        run->start = start.IsNull() ? 0 : start.ToDateTime();
        // A missing end time becomes 0, which Text and Send take as a run that is still open.
        run->end = end.IsNull() ? 0 : end.ToDateTime();
        return true;
    }
    if (!statement.Error().IsEmpty()) {
        database.NoteError(statement.Error());
        return false;
    }
    return true;
}

// Reads the span from..to, both ends included, plus the last value before it. With from 100 and
// changes stored at 40, 90 and 120, the first query yields 90 and the second 120. The strict
// comparison in the first keeps a row at exactly 100 from being read twice.
bool RunDigest::ReadSeries(CVellDatabase& database, qint32 testRun, const SeriesKey& key,
                           qint64 from, qint64 to, RunSeries* series) {
    series->key = key;
    series->points.clear();
    const ASqlDialect& d = database.Dialect();
    const QString table = d.Quote(key.table);
    const QString timestamp = d.Quote(QStringLiteral("Timestamp"));
    const QString value = d.Quote(key.result);
    const QString run = d.Quote(QStringLiteral("Test Run"));
    const QString measurement = d.Quote(QStringLiteral("Measurement"));
    const QString resultId = d.Quote(QStringLiteral("Result ID"));
    // Rows where this result is null are left out here, or a row written for another value could
    // pass as the newest one before the span. The two placeholders come first in both queries, so
    // the run and the measurement lead both parameter lists.
    const QString rows = QStringLiteral("FROM %1 WHERE %2 = ? AND %3 = ? AND %4 IS NOT NULL")
                             .arg(table, run, measurement, value);
    const SqlType type = key.alarm ? SqlType::Integer : SqlType::Double;
    // Only changes are stored: the last one before the span is the value at its start.
    const QString before =
        QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = (SELECT MAX(%4) %5 AND %1 < ?)")
            .arg(timestamp, value, table, resultId, rows);
    const QString within = QStringLiteral("SELECT %1, %2 %3 AND %1 >= ? AND %1 <= ? ORDER BY %4")
                               .arg(timestamp, value, rows, resultId);
    const SqlValue runValue = SqlValue::Int(testRun);
    const SqlValue name = SqlValue::Text(key.measurement);
    // One hold of the lock covers both reads, so a writer that takes the same lock cannot add a
    // row between them.
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    return ReadPoints(database, before, {runValue, name, SqlValue::DateTime(from)}, type,
                      &series->points) &&
           ReadPoints(database, within,
                      {runValue, name, SqlValue::DateTime(from), SqlValue::DateTime(to)}, type,
                      &series->points);
}

// Turns stored changes into step lines, at most one for each stretch between gaps. Example: span
// 0..100, gap 40..60, values 1 at -5, 2 at 20 and 3 at 70. The first line is (0,1) (20,1) (20,2)
// (40,2); the second is (70,3) (100,3), as the value between 60 and 70 is unknown. The points must
// be in time order, as ReadSeries delivers them.
std::vector<std::vector<SeriesPoint>> RunDigest::Segments(const RunSeries& series,
                                                          const std::vector<NoDataInterval>& gaps,
                                                          qint64 from, qint64 to) {
    std::vector<NoDataInterval> sorted;
    for (const NoDataInterval& gap : gaps) {
        const qint64 a = std::max(gap.from, from);
        const qint64 b = std::min(gap.to, to);
        // Gaps are clipped to the span first; one that lies outside it, or is empty, ends up with
        // a not below b and is dropped.
        if (a < b) {
            sorted.push_back({a, b});
        }
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const NoDataInterval& x, const NoDataInterval& y) { return x.from < y.from; });
    std::vector<NoDataInterval> pieces;
    qint64 cursor = from;
    for (const NoDataInterval& gap : sorted) {
        if (gap.from > cursor) {
            pieces.push_back({cursor, gap.from});
        }
        // The maximum matters when one gap lies inside another: after 10..50, the gap 20..30 must
        // not pull the cursor back to 30, or 30..50 would count as data.
        cursor = std::max(cursor, gap.to);
    }
    if (cursor < to) {
        pieces.push_back({cursor, to});
    }

    std::vector<std::vector<SeriesPoint>> segments;
    for (const NoDataInterval& piece : pieces) {
        std::vector<SeriesPoint> line;
        const SeriesPoint* current = nullptr;
        for (const SeriesPoint& point : series.points) {
            if (point.time <= piece.from) {
                // A value from before a gap is unknown after it; one from before the span holds.
                const bool carried = piece.from == from || point.time == piece.from;
                current = carried ? &point : nullptr;
                continue;
            }
            if (point.time > piece.to) {
                break;
            }
            // With no value known yet, the line begins at the first change and the time before it
            // stays undrawn.
            if (current == nullptr) {
                line.push_back(point);
            } else {
                if (line.empty()) {
                    line.push_back({piece.from, current->value});
                }
                // Two points at the same time, old value then new, make the upright edge of the
                // step.
                line.push_back({point.time, current->value});
                line.push_back(point);
            }
            current = &point;
        }
        if (current != nullptr) {
            // No change fell inside the piece: the carried value gives a flat line from its start
            // to its end.
            if (line.empty()) {
                line.push_back({piece.from, current->value});
            }
            line.push_back({piece.to, current->value});
        }
        if (!line.empty()) {
            segments.push_back(std::move(line));
        }
    }
    return segments;
}

RunDigest::RunDigest(QString instrument) : instrument_(std::move(instrument)) {}

void RunDigest::AddEpisode(qint64 start, const QString& summaryText) {
    entries_.push_back({start, summaryText});
}

void RunDigest::AddNoData(const NoDataInterval& interval) {
    // The reason says more than the length, which the two times already show.
    const QString why = interval.reason.isEmpty()
                            ? monitoring::CEpisode::DurationText(interval.to - interval.from)
                            : interval.reason;
    entries_.push_back({interval.from, QStringLiteral("No data from ") + TimeText(interval.from) +
                                           QStringLiteral(" to ") + TimeText(interval.to) +
                                           QStringLiteral(" (") + why + QLatin1Char(')')});
}

void RunDigest::AddControlChange(qint64 time, const QString& text) {
    entries_.push_back({time, text});
}

// The swap leaves entries_ empty, so the object can gather anew.
std::vector<DigestEntry> RunDigest::Take() {
    std::vector<DigestEntry> taken;
    taken.swap(entries_);
    return taken;
}

QString RunDigest::Text(const QString& instrument, const RunSpan& run,
                        std::vector<DigestEntry> entries, qint64 now) {
    // Send passes episodes first, then control changes, then gaps; the stable sort keeps that
    // order among entries with the same time.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DigestEntry& a, const DigestEntry& b) { return a.time < b.time; });
    QString text =
        QStringLiteral("Run digest of ") + instrument +
        QStringLiteral(", test run %1, from ").arg(run.testRun) + TimeText(run.start) +
        (run.end != 0 ? QStringLiteral(" to ") + TimeText(run.end)
                      : QStringLiteral(" (still running at ") + TimeText(now) + QLatin1Char(')')) +
        QLatin1Char('\n') + kClockLine;
    if (entries.empty()) {
        text += QStringLiteral("Nothing to report.\n");
    }
    for (const DigestEntry& entry : entries) {
        text += TimeText(entry.time) + QStringLiteral("  ") + entry.text + QLatin1Char('\n');
    }
    return text;
}

void DigestCollector::EpisodeEnded(const monitoring::EpisodeNote& note) {
    if (note.digestHours < 0) {
        return;  // that event mails each notification itself
    }
    std::lock_guard lock(mutex_);
    Pending& pending = pending_[note.instrument];
    pending.episodes.push_back(
        {note.summary.start, monitoring::CEpisode::SummaryText(note.what, note.summary)});
    Merge(pending, note.digestHours, note.emailRecipients);
    // Without a RunStarted for this instrument, the first episode's start opens the period;
    // Periodic sends nothing while since is 0.
    if (pending.since == 0) {
        pending.since = note.summary.start;
    }
}

// Notes the wish for a digest without an episode, so that a run in which nothing happened still
// gets one at its end. A negative period means that no digest is wanted.
void DigestCollector::DigestWanted(const QString& instrument, qint32 hours,
                                   const QString& recipients) {
    if (hours < 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    Merge(pending_[instrument], hours, recipients);
}

// The caller holds mutex_. Negative hours mean that nobody has asked yet. Requests of 0, 24, 8 and
// 0 in turn leave the period at 0, 24, 8 and 8.
void DigestCollector::Merge(Pending& pending, qint32 hours, const QString& recipients) {
    // The shortest period asked for wins; 0 (only at the end) yields to any period.
    if (pending.hours < 0 || (hours > 0 && hours < pending.hours) || pending.hours == 0) {
        pending.hours = hours;
    }
    if (!recipients.isEmpty() && !pending.recipients.contains(recipients)) {
        pending.recipients +=
            (pending.recipients.isEmpty() ? QString() : QStringLiteral(";")) + recipients;
    }
}

// Erasing drops the period and the recipients along with the episodes, so a DigestWanted meant for
// the new run has to come after this call.
void DigestCollector::RunStarted(const QString& instrument, qint64 startTime) {
    std::lock_guard lock(mutex_);
    pending_.erase(instrument);
    pending_[instrument].since = startTime;
}

// The run number and the time to the second keep the periodic digests of one run apart from each
// other and from the one at its end.
QString DigestCollector::FileName(const QString& instrument, qint32 testRun, qint64 time) {
    return platform::CleanFileName(
        QStringLiteral("Digest ") + instrument + QStringLiteral(" run %1 ").arg(testRun) +
        platform::FormatLocalTime(time, "%Y, %b %d %H-%M-%S") + QStringLiteral(".txt"));
}

// True when there was nothing to send or the file was written. The entry is taken out under the
// mutex and sent after its release, so slow database or file work does not hold up a thread
// reporting an episode.
bool DigestCollector::RunEnded(CVellDatabase* database, const QString& instrument,
                               const DigestSink& sink, qint64 now) {
    Pending pending;
    {
        std::lock_guard lock(mutex_);
        const auto found = pending_.find(instrument);
        if (found == pending_.end()) {
            return true;
        }
        pending = std::move(found->second);
        pending_.erase(found);
    }
    if (pending.hours < 0) {
        return true;  // no event of this run asked for a digest
    }
    return Send(database, instrument, std::move(pending), sink, now);
}

bool DigestCollector::Periodic(CVellDatabase* database, const QString& instrument,
                               const DigestSink& sink, qint64 now) {
    Pending pending;
    {
        std::lock_guard lock(mutex_);
        const auto found = pending_.find(instrument);
        // With a period of 8 hours the digest is due once now is at least 28800 seconds past
        // since. The product is taken in 64 bits so that a large period cannot overflow.
        if (found == pending_.end() || found->second.hours <= 0 || found->second.since == 0 ||
            now - found->second.since < qint64{found->second.hours} * 3600) {
            return true;
        }
        // Copied, not moved: the period and the recipients stay for the next digest, while the
        // episodes and the start are renewed. The copy keeps the old since, which Send needs to
        // choose the gaps.
        pending = found->second;
        found->second.episodes.clear();
        found->second.since = now;
    }
    return Send(database, instrument, std::move(pending), sink, now);
}

// Reports on the newest run stored for the instrument, so an ended run must still be the newest
// when RunEnded is called. If a read fails or no run is stored, it returns false before a file or
// mail is made.
bool DigestCollector::Send(CVellDatabase* database, const QString& instrument, Pending pending,
                           const DigestSink& sink, qint64 now) {
    if (database == nullptr) {
        return false;
    }
    RunSpan run;
    std::vector<RunEvent> events;
    if (!RunDigest::LatestRun(*database, instrument, &run) || run.testRun == 0 ||
        !ControlHistory::ReadRun(*database, run.testRun, &events)) {
        return false;
    }
    std::vector<DigestEntry> entries = std::move(pending.episodes);
    const qint64 since = pending.since;
    for (DigestEntry& entry : ControlHistory::Holdings(events, run.end)) {
        entries.push_back(std::move(entry));
    }
    std::vector<NoDataInterval> intervals;
    // An open run has 0 as its end, so now serves as the upper limit for its gaps.
    if (!NoDataIntervals::ReadRun(*database, run.testRun, events, run.end != 0 ? run.end : now,
                                  &intervals)) {
        return false;
    }
    RunDigest gaps;
    for (const NoDataInterval& gap : intervals) {
        // The end of the gap decides, not its start: with since 1000, a gap 900..1100 is listed in
        // full and one 700..950 is left out.
        if (gap.to >= since) {
            gaps.AddNoData(gap);
        }
    }
    for (DigestEntry& entry : gaps.Take()) {
        entries.push_back(std::move(entry));
    }
    const QString text = RunDigest::Text(instrument, run, std::move(entries), now);
    const QString folder = (sink.installDir.isEmpty() ? platform::InstallDir() : sink.installDir) +
                           QStringLiteral("/Results");
    const QString path = folder + QLatin1Char('/') + FileName(instrument, run.testRun, now);
    // The file is tried only when the folder is there.
    const bool written = platform::EnsureFolder(folder) &&
                         platform::WriteFileSafely(path, text.toUtf8(), platform::FileMode::Text);
    if (written && sink.written) {
        sink.written(path);
    }
    // The mail carries the whole text and does not depend on the file; the return value speaks for
    // the file alone.
    if (sink.mail != nullptr && !pending.recipients.isEmpty()) {
        sink.mail->QueueMail(QStringLiteral("Run digest of ") + instrument +
                                 QStringLiteral(", test run %1").arg(run.testRun),
                             text, pending.recipients);
    }
    return written;
}

}  // namespace results
