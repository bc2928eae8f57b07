// recorder_bench [rows]: rows per second recorded through ResultsRecorder, in batches shaped like
// the measurement poll's, as a ratio to plain prepared single-row inserts of the same rows in one
// transaction on the same engine; and the time to register 50 groups of 20 columns.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>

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
constexpr int kGroups = 10;
constexpr int kItemsPerGroup = 6;
constexpr int kRecordsPerBlock = 60;  // one block of the poll

MeasurementTableDefinition Definition(int group) {
    MeasurementTableDefinition definition(QStringLiteral("Group %1").arg(group));
    definition.AddColumn(QStringLiteral("[Count]"), QStringLiteral("int"));
    return definition;
}

bool Connect(EngineDatabase& engine, ResultsDatabase* db) {
    ConnectOptions options;
    options.firstConnect = engine.ConnectString();
    options.secondConnect = engine.ConnectString();
    options.dataFile = engine.Folder() + QStringLiteral("/none");
    return db->Connect(options);
}

// Connects, registers every group for the instrument and starts its test run.
bool StartRun(EngineDatabase& engine, const QString& instrument, ResultsDatabase* db) {
    if (!Connect(engine, db)) {
        return false;
    }
    std::vector<MeasurementTableDefinition> definitions;
    for (int g = 0; g < kGroups; ++g) {
        definitions.push_back(Definition(g));
    }
    db->Catalogue()->RegisterDefinitions(instrument, definitions, *db->Recorder());
    db->Recorder()->StartTestRun(instrument, QString(), kStart);
    return true;
}

// The same rows, one prepared single-row insert each, in one transaction.
double PlainInserts(EngineDatabase& engine, int rows) {
    ResultsDatabase db;
    if (!StartRun(engine, QStringLiteral("Plain"), &db)) {
        return 0;
    }
    const qint32 run = db.Recorder()->OpenRun(QStringLiteral("Plain"))->testRun;
    CVellDatabase& vell = *db.First();
    const ASqlDialect& d = vell.Dialect();
    std::vector<std::unique_ptr<odbc::Statement>> statements;
    for (int g = 0; g < kGroups; ++g) {
        auto statement = std::make_unique<odbc::Statement>(vell.Connection(), 60);
        statement->Prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, ?)")
                               .arg(d.Quote(Definition(g).GroupName())));
        statements.push_back(std::move(statement));
    }
    QElapsedTimer timer;
    timer.start();
    odbc::Transaction transaction(vell.Connection());
    for (int i = 0; i < rows; ++i) {
        const int group = (i / kItemsPerGroup) % kGroups;
        if (!statements[static_cast<std::size_t>(group)]->Execute(
                {SqlValue::Int(1), SqlValue::Int(run), SqlValue::Int(1000000 + i),
                 SqlValue::Text(QStringLiteral("B%1").arg(i % kItemsPerGroup)),
                 SqlValue::DateTime(kStart + i / (kGroups * kItemsPerGroup)), SqlValue::Int(i)})) {
            std::fprintf(
                stderr, "plain insert failed: %s\n",
                qPrintable(statements[static_cast<std::size_t>(group)]->Error().ToString()));
            return 0;
        }
    }
    transaction.Commit();
    return rows / (static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

double Recorded(EngineDatabase& engine, int rows) {
    ResultsDatabase db;
    if (!StartRun(engine, QStringLiteral("Lab1"), &db)) {
        return 0;
    }
    // The poll makes one batch per block: every item's changed values of 60 records.
    std::vector<MeasurementBatch> batches;
    int made = 0;
    while (made < rows) {
        MeasurementBatch batch;
        for (int r = 0; r < kRecordsPerBlock && made < rows; ++r) {
            for (int g = 0; g < kGroups && made < rows; ++g) {
                for (int item = 0; item < kItemsPerGroup && made < rows; ++item, ++made) {
                    MeasurementRecord record(QStringLiteral("Lab1"), Definition(g).GroupName(),
                                             QStringLiteral("B%1").arg(item), kStart + made);
                    record.AddValue(QStringLiteral("Count"), std::make_unique<CVellLongType>(made));
                    batch.Add(std::move(record));
                }
            }
        }
        batches.push_back(std::move(batch));
    }
    QElapsedTimer timer;
    timer.start();
    for (const MeasurementBatch& batch : batches) {
        if (!db.Recorder()->RecordBatch(batch)) {
            std::fprintf(stderr, "recording failed: %s\n",
                         qPrintable(db.First()->LastError().ToString()));
            return 0;
        }
    }
    return rows / (static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

double RegistrationSeconds(EngineDatabase& engine) {
    ResultsDatabase db;
    if (!Connect(engine, &db)) {
        return -1;
    }
    std::vector<MeasurementTableDefinition> definitions;
    for (int g = 0; g < 50; ++g) {
        MeasurementTableDefinition definition(QStringLiteral("Wide %1").arg(g));
        for (int c = 0; c < 20; ++c) {
            definition.AddColumn(QStringLiteral("[Value %1]").arg(c),
                                 c % 2 ? QStringLiteral("int") : QStringLiteral("bit"));
        }
        definitions.push_back(definition);
    }
    QElapsedTimer timer;
    timer.start();
    if (!db.Catalogue()->RegisterDefinitions(QStringLiteral("Lab1"), definitions, *db.Recorder())) {
        return -1;
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void Run(TestEngine kind, const char* name, int rows, double target) {
    EngineDatabase plainDb(kind), recordedDb(kind), registerDb(kind);
    QString reason;
    if (!plainDb.Create(&reason) || !recordedDb.Create(&reason) || !registerDb.Create(&reason)) {
        std::printf("%-10s skipped: %s\n", name, qPrintable(reason));
        return;
    }
    const double plain = PlainInserts(plainDb, rows);
    const double recorded = Recorded(recordedDb, rows);
    const double registration = RegistrationSeconds(registerDb);
    std::printf(
        "%-10s plain %9.0f rows/s  recorder %9.0f rows/s  ratio %5.2f (target >= %.1f)  "
        "register 50x20: %.3f s\n",
        name, plain, recorded, plain > 0 ? recorded / plain : 0.0, target, registration);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60000;
    Run(TestEngine::Sqlite, "SQLite", rows, 0.5);
    Run(TestEngine::PostgreSql, "PostgreSQL", rows, 1.0);
    return 0;
}
