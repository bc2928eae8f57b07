#pragma once

// The TestRuns table on one connection: one row per test run, the six columns in table order.

#include <QString>
#include <optional>
#include <vector>

namespace results {

class CVellDatabase;

struct TestRunRow {
    qint32 groupTest = 0;
    qint32 testRun = 0;
    QString instrument;
    QString location;
    qint64 startTime = 0;
    qint64 endTime = 0;  // 0: NULL, the run is open or never ended
};

class CVellMFCProjectSet {
public:
    static const QString kFirstConnect;   // "DSN=MSDE ODBC"
    static const QString kSecondConnect;  // "DSN=MSDE ODBC2"

    CVellMFCProjectSet(CVellDatabase& database, QString connectString);

    // Opens the connection with this set's connect string when nobody has yet.
    bool Open();
    bool IsOpen() const;
    void Close() { open_ = false; }
    const QString& ConnectString() const { return connectString_; }
    CVellDatabase& Database() { return database_; }

    // Every row, or those of one group test, in the order of the test-run numbers.
    bool ReadAll(std::vector<TestRunRow>* rows, std::optional<qint32> groupTest = std::nullopt);
    // The largest stored numbers, empty for an empty table.
    bool LargestNumbers(std::optional<qint32>* groupTest, std::optional<qint32>* testRun);

    // Appends a row under the next test-run number free in the database (read and used in one
    // transaction, so two writers never take the same number); testRun receives it. Without a
    // group test the run opens a new one, the next group-test number free in the database taken
    // the same way, so two PCs sharing the database never share one; groupTest receives the
    // number used.
    bool AppendRun(std::optional<qint32>* groupTest, const QString& instrument,
                   const QString& location, qint64 startTime, qint32* testRun);
    // Sets the end time of the run (none: the run is open again); false when there is no such
    // row.
    bool SetEndTime(qint32 testRun, std::optional<qint64> endTime);

private:
    CVellDatabase& database_;
    QString connectString_;
    bool open_ = false;
};

}  // namespace results
