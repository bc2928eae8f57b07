#pragma once

// What stands between the set-up batch and recorded results: the existing database is looked
// into with the engine's own tools before anything replaces or removes it, and a copy of it can
// be kept first.

#include <QDate>
#include <QString>
#include <QStringList>

#include "install/install_plan.h"

namespace install {

struct DatabaseContents {
    enum class State {
        Absent,      // nothing to lose: no data file (or an empty one), no database on the server
        Present,     // readable; runs says how many test runs it holds
        Unreadable,  // it exists, or may, but cannot be counted: treated as holding results
    };
    State state = State::Absent;
    qint64 runs = 0;  // rows of "TestRuns"; 0 when the table is missing
    // "instrument (PC)" of each recording lease whose heartbeat is fresh: a supervisor records
    // into the database now. Empty when none, or the database has no lease table.
    QStringList recorders;
    QString reason;  // why it cannot be read
};

// Counts the test runs of the existing results database through the plan's query tool.
DatabaseContents InspectDatabase(const InstallPlan& plan);

// Whether replacing or removing the database would lose recorded results.
bool HoldsResults(const DatabaseContents& contents);

// How the database is named to the operator: its data file, or its name on the server.
QString DatabaseLabel(const InstallPlan& plan);

struct KeptCopy {
    bool ok = false;
    QString path;    // the copy, when kept
    QString reason;  // why none could be kept
};

// Keeps a copy of the existing database in the database folder, under a name with the day's
// date that no earlier copy has: SQLite's data file as a consistent snapshot (a file that is no
// database is moved there whole instead), PostgreSQL's as a plain dump by pg_dump from the query
// tool's folder or the PATH. No copy is kept of a SQL Server database.
KeptCopy KeepCopy(const InstallPlan& plan, const DatabaseContents& contents, const QDate& day);

}  // namespace install
