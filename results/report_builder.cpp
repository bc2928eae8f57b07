/*
 * Turns one request into delivered reports. Build creates the outputs, feeds them the instrument
 * states and then the test runs of the group test, and remembers for each instrument which run to
 * look into. From those runs it reads the measurement names and the run history before it delivers
 * every output. A failed read of runs or measurements ends the build before delivery, while a
 * failed history read only leaves the history out. The run end times collected from the test runs
 * are used later to close the history's intervals, so the order of these steps matters.
 */
#include "results/report_builder.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/named_lock.h"
#include "results/control_history.h"
#include "results/email_report.h"
#include "results/file_report.h"
#include "results/no_data_intervals.h"
#include "results/pager_report.h"
#include "results/vell_database.h"
#include "results/vell_mfc_project_set.h"

namespace results {

ReportBuilder::ReportBuilder(const ReportRequest& request, QString hostName, qint32 groupTest,
                             ReportSources sources)
    : request_(request),
      hostName_(std::move(hostName)),
      groupTest_(groupTest),
      sources_(std::move(sources)) {}

// Both sides are trimmed and compared without regard to case: with the text "Lab 10, lab 2", the
// name "Lab 2 " is included and "Lab 1" is not.
bool ReportBuilder::Included(const QString& instrument, const QString& instrumentsText) {
    // Whole names: "Lab 1" is not chosen by ticking "Lab 10".
    const QString name = instrument.trimmed();
    // Splitting an empty instruments text still gives one empty piece, which an empty name would
    // match.
    if (name.isEmpty()) {
        return false;
    }
    for (const QString& chosen : instrumentsText.split(QLatin1Char(','))) {
        if (chosen.trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Appends the distinct measurement names of one run to names, each followed by a comma, so "pH"
// and "Flow" become "pH,Flow,". On a failed read names may hold a partial list, which the caller
// must not use.
bool ReportBuilder::ReadMeasurements(const QString& table, qint32 testRun, QString* names) {
    CVellDatabase& database = *sources_.database;
    const ASqlDialect& d = database.Dialect();
    const QString measurement = d.Quote(QStringLiteral("Measurement"));
    // The engine collects the distinct names in the order the rows were written: a run of days
    // holds millions of rows, and reading each through the driver would hold recording up for
    // as long.
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? GROUP BY %1 ORDER BY MIN(%4)")
            .arg(measurement, d.Quote(table), d.Quote(QStringLiteral("Test Run")),
                 d.Quote(QStringLiteral("Result ID")));
    // Build already holds this lock on the same thread when it calls here, so the named lock has
    // to allow nested locking.
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    odbc::Statement statement(database.Connection(), database.TimeoutSeconds());
    if (!statement.ExecDirect(sql, {SqlValue::Int(testRun)})) {
        database.NoteError(statement.Error());
        return false;
    }
    QStringList seen;
    bool hasRow = false;
    while (statement.Fetch(&hasRow)) {
        SqlValue value;
        if (!statement.GetValue(1, SqlType::Text, &value)) {
            database.NoteError(statement.Error());
            return false;
        }
        QString name = value.IsNull() ? QString() : value.ToText();
        // Trailing blanks go before the duplicate check: "Flow" and "Flow  " may come back as two
        // groups but must be listed once, at the place of the first.
        while (name.endsWith(QLatin1Char(' '))) {
            name.chop(1);
        }
        if (!seen.contains(name)) {
            seen << name;
            *names += name + QLatin1Char(',');
        }
    }
    // The end of the loop does not tell a finished read from a broken one; the error text does,
    // and a cut-off list must not pass as complete.
    if (!statement.Error().IsEmpty()) {
        database.NoteError(statement.Error());
        return false;
    }
    return true;
}

// Collects the control entries and the intervals without data separately, then merges them by
// time. Lines are added only after both reads have succeeded, so a failure leaves the caller's
// list untouched.
bool ReportBuilder::RunHistoryLines(qint32 testRun, qint64 openEnd, QStringList* lines) {
    std::vector<RunEvent> events;
    if (!ControlHistory::ReadRun(*sources_.database, testRun, &events)) {
        return false;
    }
    // Zero stands for a run that has no end yet; it is also what remains when the run is not in
    // runEnds_.
    qint64 runEnd = 0;
    if (const auto found = runEnds_.find(testRun); found != runEnds_.end()) {
        runEnd = found->second;
    }
    std::vector<NoDataInterval> gaps;
    // A gap is measured up to the run's end if there is one: with an end of 5000 and a report at
    // 9000 it stops at 5000, and with an end of 0 it stops at openEnd.
    if (!NoDataIntervals::ReadRun(*sources_.database, testRun, events,
                                  runEnd != 0 ? runEnd : openEnd, &gaps)) {
        return false;
    }
    std::vector<DigestEntry> entries = ControlHistory::Holdings(events, runEnd);
    RunDigest digest;
    for (const NoDataInterval& gap : gaps) {
        digest.AddNoData(gap);
    }
    for (DigestEntry& entry : digest.Take()) {
        entries.push_back(std::move(entry));
    }
    // The sort is stable, so at equal times the control entries, which were put in first, stay
    // ahead of the intervals without data.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DigestEntry& a, const DigestEntry& b) { return a.time < b.time; });
    for (const DigestEntry& entry : entries) {
        *lines << entry.text;
    }
    return true;
}

// False also covers a missing database or test run source and an output that failed to deliver,
// not just a failed read.
bool ReportBuilder::Build() {
    reportTime_ = platform::NowSeconds();
    // The file report is created for every request and is handed the output bits; the other two
    // depend on their own bit. Outputs of 3 (window and e-mail) thus give a FileReport and an
    // EmailReport.
    outputs_.push_back(std::make_unique<FileReport>(
        hostName_, reportTime_, request_.firstRunStart, request_.sessionStart, request_.outputs,
        request_.reasons, sources_.fileWritten, sources_.installDir));
    if ((request_.outputs & report_output::kEmail) != 0) {
        outputs_.push_back(std::make_unique<EmailReport>(
            hostName_, reportTime_, request_.firstRunStart, request_.emailRecipients,
            request_.reasons, sources_.mail));
    }
    if ((request_.outputs & report_output::kPager) != 0) {
        outputs_.push_back(std::make_unique<PagerReport>(hostName_, reportTime_,
                                                         request_.firstRunStart,
                                                         request_.pagerRecipients, sources_.mail));
    }
    for (const auto& [name, state] : sources_.states) {
        if (Included(name, request_.instruments)) {
            for (auto& output : outputs_) {
                output->AddInstrumentState(name, state);
            }
        }
    }
    if (sources_.database == nullptr || sources_.testRuns == nullptr) {
        return false;
    }
    std::map<QString, qint32> runs;
    {
        platform::NamedLockGuard lock(CVellDatabase::kLockName);
        std::vector<TestRunRow> rows;
        if (!sources_.testRuns->ReadAll(&rows, groupTest_)) {
            return false;
        }
        for (const TestRunRow& row : rows) {
            // Rows of another group test are skipped here, whatever ReadAll returns.
            if (row.groupTest != groupTest_) {
                continue;
            }
            QString instrument = row.instrument;
            QString location = row.location;
            // The trimmed name is the key for the states, tables and clock offsets, which are
            // exact lookups: a padded name would find nothing there.
            while (instrument.endsWith(QLatin1Char(' '))) {
                instrument.chop(1);
            }
            while (location.endsWith(QLatin1Char(' '))) {
                location.chop(1);
            }
            if (!Included(instrument, request_.instruments)) {
                continue;
            }
            // Left empty when no offset is known, so that the outputs can tell this from an offset
            // of zero.
            std::optional<qint64> offset;
            if (const auto found = request_.clockOffsets.find(instrument);
                found != request_.clockOffsets.end()) {
                offset = found->second;
            }
            const auto state = sources_.states.find(instrument);
            const QString stateText = state != sources_.states.end() ? state->second : QString();
            for (auto& output : outputs_) {
                output->AddTestRun(instrument, location, stateText, row.startTime, row.endTime,
                                   offset);
            }
            // Each matching row is passed to the outputs, but a later row of the same instrument
            // replaces the earlier one here, so measurements and history come from the last run
            // read.
            runs[instrument] = row.testRun;
            runEnds_[row.testRun] = row.endTime;
        }
    }
    {
        platform::NamedLockGuard lock(CVellDatabase::kLockName);
        for (const auto& [instrument, testRun] : runs) {
            const auto tables = sources_.tables.find(instrument);
            // An instrument without registered tables still keeps its test run in the report; it
            // just gets no measurements.
            if (tables == sources_.tables.end()) {
                continue;
            }
            for (const QString& table : tables->second) {
                QString names;
                if (!ReadMeasurements(table, testRun, &names)) {
                    return false;
                }
                for (auto& output : outputs_) {
                    output->AddMeasurements(instrument, table, names);
                }
            }
        }
    }
    for (const auto& [instrument, testRun] : runs) {
        // The run's times are the instrument's: the report time is read in its clock too.
        qint64 openEnd = reportTime_;
        // With a report time of 1000 and an instrument 60 seconds behind, the offset is -60 and an
        // open interval ends at 940.
        if (const auto found = request_.clockOffsets.find(instrument);
            found != request_.clockOffsets.end()) {
            openEnd += found->second;
        }
        // The history is an addition: a report is not lost when it cannot be read.
        QStringList lines;
        if (RunHistoryLines(testRun, openEnd, &lines) && !lines.isEmpty()) {
            for (auto& output : outputs_) {
                output->AddRunHistory(instrument, lines);
            }
        }
    }
    bool delivered = true;
    for (auto& output : outputs_) {
        // Deliver stands first in the expression so that it is called even after an earlier output
        // has failed.
        delivered = output->Deliver() && delivered;
    }
    return delivered;
}

}  // namespace results
