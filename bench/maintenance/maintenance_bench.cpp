// maintenance_bench [--rows N] [--runs R] [--rounds K]: what the index over "[Test Run]" of a
// measurement table saves. Two tables made the program's way hold the same rows (5 million by
// default, of 500 runs whose rows interleave as the runs of a fleet do), one of them with its
// index dropped as a table of an older program has none. In each round the report's query of a
// run's measurements and the deletion of a run (the statements the program runs) go to both
// tables in turn; the medians are printed, and the ratio of the table without the index to the
// one with it. SQLite always; PostgreSQL when a server is configured.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "results/odbc.h"
#include "results/results_database.h"
#include "results/results_recorder.h"
#include "results/table_catalogue.h"
#include "results/vell_database.h"
#include "tests/integration/results/engine_fixture.h"

using namespace results;
using testing_support::EngineDatabase;
using testing_support::TestEngine;

namespace {

constexpr qint64 kStart = 1767225600;
const QString kIndexed = QStringLiteral("With Index");
const QString kPlain = QStringLiteral("Without Index");

struct Options {
    int rows = 5000000;
    int runs = 500;
    int rounds = 5;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The rows of both tables and the runs they belong to, made by the engine itself.
bool Fill(CVellDatabase& db, const Options& options, bool postgres) {
    const ASqlDialect& d = db.Dialect();
    const QString series =
        postgres ? QStringLiteral("generate_series(0, %1) AS n(i)").arg(options.rows - 1)
                 : QStringLiteral("n");
    const QString with = postgres
                             ? QString()
                             : QStringLiteral(
                                   "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                                   "WHERE i < %1) ")
                                   .arg(options.rows - 1);
    const QString time = postgres ? QStringLiteral("to_timestamp(%1 + i / 100)::timestamp")
                                  : QStringLiteral("datetime(%1 + i / 100, 'unixepoch')");
    const QString runSeries =
        postgres ? QStringLiteral("generate_series(0, %1) AS n(i)").arg(options.runs - 1)
                 : QStringLiteral("n");
    const QString runWith =
        postgres ? QString()
                 : QStringLiteral(
                       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < %1) ")
                       .arg(options.runs - 1);
    if (!db.Execute(runWith +
                    QStringLiteral("INSERT INTO %1 SELECT 1, i + 1, 'Lab', '', %2, NULL "
                                   "FROM %3")
                        .arg(d.Quote(QStringLiteral("TestRuns")), time.arg(kStart), runSeries))) {
        return false;
    }
    for (const QString& table : {kPlain, kIndexed}) {
        QElapsedTimer timer;
        timer.start();
        const QString sql =
            with + QStringLiteral(
                       "INSERT INTO %1 SELECT 1, i % %2 + 1, i + 1, 'C' || (i % 40), "
                       "%3, i % 7 FROM %4")
                       .arg(d.Quote(table))
                       .arg(options.runs)
                       .arg(time.arg(kStart), series);
        if (!db.Execute(sql)) {
            return false;
        }
        std::printf("  %s: %d rows stored in %.1f s\n", qPrintable(table), options.rows,
                    static_cast<double>(timer.elapsed()) / 1000.0);
    }
    return !postgres || db.Execute(QStringLiteral("ANALYZE"));
}

// Milliseconds of one statement, its result rows read.
double Timed(CVellDatabase& db, const QString& sql, qint32 testRun, bool* ok) {
    QElapsedTimer timer;
    timer.start();
    odbc::Statement statement(db.Connection(), 3600);
    if (!statement.ExecDirect(sql, {SqlValue::Int(testRun)})) {
        std::fprintf(stderr, "maintenance_bench: %s\n", qPrintable(statement.Error().ToString()));
        *ok = false;
        return 0;
    }
    bool hasRow = false;
    while (statement.Fetch(&hasRow)) {
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

bool Run(TestEngine engine, const char* name, const Options& options) {
    EngineDatabase database(engine);
    QString reason;
    if (!database.Create(&reason)) {
        std::printf("%s skipped: %s\n", name, qPrintable(reason));
        return engine != TestEngine::Sqlite;
    }
    ResultsDatabase db;
    ConnectOptions connect;
    connect.firstConnect = database.ConnectString();
    connect.secondConnect = database.ConnectString();
    connect.dataFile = database.Folder() + QStringLiteral("/none");
    if (!db.Connect(connect)) {
        std::fprintf(stderr, "maintenance_bench: %s: %s\n", name, qPrintable(db.FailureText()));
        return false;
    }
    CVellDatabase& first = *db.First();
    const ASqlDialect& d = first.Dialect();
    std::vector<monitoring::MeasurementTableDefinition> definitions;
    for (const QString& table : {kIndexed, kPlain}) {
        definitions.emplace_back(table);
        definitions.back().AddColumn(QStringLiteral("[Count]"), QStringLiteral("int"));
    }
    std::printf("%s: %d rows in each table, %d runs, %d rounds\n", name, options.rows, options.runs,
                options.rounds);
    if (!db.Catalogue()->RegisterDefinitions(QStringLiteral("Lab"), definitions, *db.Recorder()) ||
        !first.Execute(QStringLiteral("DROP INDEX %1")
                           .arg(d.Quote(d.Identifier(ASqlDialect::TestRunIndexName(kPlain))))) ||
        !Fill(first, options, engine == TestEngine::PostgreSql)) {
        std::fprintf(stderr, "maintenance_bench: %s: %s\n", name,
                     qPrintable(first.LastError().ToString()));
        return false;
    }
    // The report's query of one run's measurements, and the deletion's statement.
    const auto report = [&](const QString& table) {
        return QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? GROUP BY %1 ORDER BY MIN(%4)")
            .arg(d.Quote(QStringLiteral("Measurement")), d.Quote(table),
                 d.Quote(QStringLiteral("Test Run")), d.Quote(QStringLiteral("Result ID")));
    };
    const auto deletion = [&](const QString& table) {
        return QStringLiteral("DELETE FROM %1 WHERE %2 IN (?)")
            .arg(d.Quote(table), d.Quote(QStringLiteral("Test Run")));
    };
    std::vector<double> reportPlain, reportIndexed, deletePlain, deleteIndexed;
    bool ok = true;
    for (int round = 0; round < options.rounds && ok; ++round) {
        const qint32 run = 1 + (round * 97) % options.runs;
        // Each side goes first in every other round.
        const bool plainFirst = round % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool plain = (side == 0) == plainFirst;
            const QString& table = plain ? kPlain : kIndexed;
            (plain ? reportPlain : reportIndexed).push_back(Timed(first, report(table), run, &ok));
            (plain ? deletePlain : deleteIndexed)
                .push_back(Timed(first, deletion(table), run, &ok));
        }
    }
    if (!ok) {
        return false;
    }
    const auto print = [](const char* what, double without, double with) {
        std::printf("  %-28s without the index %9.2f ms, with it %9.2f ms: %8.1f x faster\n", what,
                    without, with, with > 0 ? without / with : 0.0);
    };
    print("report query of one run", Median(reportPlain), Median(reportIndexed));
    print("deletion of one run", Median(deletePlain), Median(deleteIndexed));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList words = app.arguments().mid(1);
    for (qsizetype i = 0; i < words.size(); ++i) {
        bool ok = false;
        if (i + 1 < words.size()) {
            const QString& word = words.at(i);
            const int value = words.at(++i).toInt(&ok);
            if (word == QLatin1String("--rows")) {
                options.rows = value;
            } else if (word == QLatin1String("--runs")) {
                options.runs = value;
            } else if (word == QLatin1String("--rounds")) {
                options.rounds = value;
            } else {
                ok = false;
            }
        }
        if (!ok || options.rows < 1 || options.runs < 1 || options.rounds < 1 ||
            options.rounds > options.runs) {
            std::fprintf(stderr, "usage: maintenance_bench [--rows N] [--runs R] [--rounds K]\n");
            return 2;
        }
    }
    bool ok = Run(TestEngine::Sqlite, "SQLite", options);
    ok = Run(TestEngine::PostgreSql, "PostgreSQL", options) && ok;
    return ok ? 0 : 1;
}
