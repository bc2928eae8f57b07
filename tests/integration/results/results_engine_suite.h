/*
 * Builds a results database per test and gives the test bodies helpers to write to it and read it
 * back. SetUp creates the engine's database, stores its folder as a setting and connects db_.
 * Recorder, Catalogue and Register then work on the write side, while Rows, Runs and Columns read
 * through db_'s first connection. Recorder and Catalogue dereference what db_ returns, so they
 * need the connection SetUp makes.
 */
#pragma once

// The recorder suite's fixture: a fresh results database on the engine of the test's parameter,
// connected through the program's own connection step. The engine_*.cpp files instantiate it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "monitoring/measurement_table_definition.h"
#include "results/dynamic_set.h"
#include "results/results_database.h"
#include "results/results_recorder.h"
#include "results/table_catalogue.h"
#include "results/vell_database.h"
#include "results/vell_mfc_project_set.h"
#include "tests/integration/results/engine_fixture.h"
#include "tests/support/temp_settings.h"

struct Row {
    qint32 testRun;
    qint32 resultId;
    QString measurement;
    std::optional<qint32> count;
};

class ResultsEngine : public ::testing::TestWithParam<testing_support::TestEngine> {
protected:
    void SetUp() override {
        engine_ = std::make_unique<testing_support::EngineDatabase>(GetParam());
        QString reason;
        if (!engine_->Create(&reason)) {
            // Both macros return from SetUp, so nothing below runs without a database. Only
            // PostgreSQL may skip, and only when its server is not required; any other engine
            // fails.
            if (GetParam() == testing_support::TestEngine::PostgreSql &&
                !testing_support::EngineDatabase::ServerRequired()) {
                GTEST_SKIP() << reason.toStdString();
            }
            FAIL() << reason.toStdString();
        }
        settings_.Store().WriteText(QStringLiteral("InstallDir"), engine_->Folder());
        ASSERT_TRUE(Connect(db_));
    }

    results::ConnectOptions Options() const {
        results::ConnectOptions options;
        options.firstConnect = engine_->ConnectString();
        options.secondConnect = engine_->ConnectString();
        options.dataFile = engine_->Folder() + QStringLiteral("/no such file");
        // Counts the call and returns at once instead of waiting. The lambda holds this, so the
        // options must not outlive the fixture; the cast is needed because Options is const.
        options.pause = [this](int) { ++const_cast<ResultsEngine*>(this)->pauses_; };
        return options;
    }

    bool Connect(results::ResultsDatabase& db) const { return db.Connect(Options()); }

    results::ResultsRecorder& Recorder() { return *db_.Recorder(); }
    results::TableCatalogue& Catalogue() { return *db_.Catalogue(); }

    bool Register(const QString& instrument,
                  std::vector<monitoring::MeasurementTableDefinition> definitions,
                  results::ResultsDatabase* db = nullptr) {
        // Recorder and catalogue come from the same database, db_ when the argument is null.
        results::ResultsDatabase& target = db ? *db : db_;
        return target.Catalogue()->RegisterDefinitions(instrument, definitions, *target.Recorder());
    }

    std::vector<Row> Rows(const QString& table,
                          const QString& valueColumn = QStringLiteral("Count")) {
        results::CDynamicReadOnlySet set(QString(), {QStringLiteral("Result ID")});
        std::vector<Row> rows;
        EXPECT_TRUE(set.Discover(*db_.First(), table));
        if (!set.Open()) {
            ADD_FAILURE() << db_.First()->LastError().ToString().toStdString();
            return rows;
        }
        // A negative index means the table lacks the column; its rows are still returned, with
        // count empty.
        const int count =
            set.IndexOf(monitoring::MeasurementTableDefinition::Bracketed(valueColumn));
        while (set.MoveNext()) {
            Row row{
                set.Value(1)->GetLong(), set.Value(2)->GetLong(), set.Value(3)->GetString(), {}};
            // A NULL stays an empty optional, so a test can tell it from a stored 0.
            if (count >= 0 && !set.IsNull(count)) {
                row.count = set.RowValues()[static_cast<std::size_t>(count)].ToInt();
            }
            rows.push_back(row);
        }
        // Keeps a read error from passing as a shorter table.
        EXPECT_FALSE(set.Failed());
        return rows;
    }

    std::vector<results::TestRunRow> Runs() {
        std::vector<results::TestRunRow> runs;
        EXPECT_TRUE(db_.FirstTestRuns()->ReadAll(&runs));
        return runs;
    }

    QStringList Columns(const QString& table) {
        results::CDynamicEditableSet set;
        EXPECT_TRUE(set.Discover(*db_.First(), table));
        return set.BareNames();
    }

    testing_support::TempSettings settings_;
    // Members are destroyed in reverse order, so db_ goes before the engine it is connected to.
    std::unique_ptr<testing_support::EngineDatabase> engine_;
    results::ResultsDatabase db_;
    int pauses_ = 0;
};
