#pragma once

// The intervals of a run whose records were never read (the link was away longer than the
// catch-up reaches, the instrument rebooted, its records aged out, the program was stopped), as
// rows of the table "NoDataIntervals" beside the test runs: instrument, test run, the last record
// stored before the interval, the first stored after it, and why. Runs stored by an earlier
// version kept their gaps as "No data" and "Data" rows of "RunEvents"; those are read too.

#include <QString>
#include <vector>

#include "results/control_history.h"
#include "results/run_digest.h"
#include "results/sql_value.h"

namespace results {

class CVellDatabase;

class NoDataIntervals {
public:
    static const QString kTable;
    static constexpr int kTextLength = 255;

    // The table exists afterwards (databases made before it existed get it now).
    static bool EnsureTable(CVellDatabase& database);
    static bool Append(CVellDatabase& database, const QString& instrument, qint32 testRun,
                       const NoDataInterval& interval);
    // The run's intervals in time order: the table's, and those of the run's events (rows an
    // earlier version wrote; one still open ends at openEnd).
    static bool ReadRun(CVellDatabase& database, qint32 testRun,
                        const std::vector<RunEvent>& events, qint64 openEnd,
                        std::vector<NoDataInterval>* intervals);
    // As above, reading the run's events itself.
    static bool ReadRun(CVellDatabase& database, qint32 testRun, qint64 openEnd,
                        std::vector<NoDataInterval>* intervals);
    // Deletes the history of these runs (their intervals and run events) with them.
    static bool DeleteRuns(CVellDatabase& database, const std::vector<SqlValue>& testRuns);
};

}  // namespace results
