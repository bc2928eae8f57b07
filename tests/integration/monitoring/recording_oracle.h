#pragma once

// What a recording of a simulated test run must hold, computed from the simulator's own records,
// what the results database holds, and a PostgreSQL server of the test's own that can be stopped
// and started again on the same port.

#include <QString>
#include <QTemporaryDir>
#include <set>
#include <tuple>
#include <vector>

namespace recording_test {

// One stored value: measurement, record time and the value as text ("1"/"0" for a status).
struct Row {
    QString measurement;
    qint64 time = 0;
    QString value;
    bool operator<(const Row& other) const {
        return std::tie(measurement, time, value) <
               std::tie(other.measurement, other.time, other.value);
    }
    bool operator==(const Row& other) const {
        return measurement == other.measurement && time == other.time && value == other.value;
    }
};
using Rows = std::multiset<Row>;

// The changes a run of records from..to must have recorded: the first record's values that are
// not 0, then every value that differs from the record before; each at the record's time. Read
// from the simulator at address (its only measurement record session), int and bit items only.
bool ExpectedRows(const QString& address, qint64 from, qint64 to, Rows* rows, QString* error);

struct StoredRun {
    qint32 testRun = 0;
    QString instrument;
    qint64 start = 0;
    qint64 end = 0;  // 0: NULL
};

// Every run, and the rows of one run in every measurement table.
bool StoredRuns(const QString& connectString, std::vector<StoredRun>* runs, QString* error);
bool StoredRows(const QString& connectString, qint32 testRun, Rows* rows, QString* error);

// Rows that occur more than once, for the failure message.
QString Duplicates(const Rows& rows);
// Every row, for the failure message.
QString Listing(const Rows& rows);
// The symmetric difference, for the failure message.
QString Difference(const Rows& expected, const Rows& stored);

class PrivatePostgres {
public:
    PrivatePostgres() = default;
    ~PrivatePostgres();
    PrivatePostgres(const PrivatePostgres&) = delete;
    PrivatePostgres& operator=(const PrivatePostgres&) = delete;

    // A fresh cluster on a free loopback port; false with a reason when the server binaries are
    // missing or it does not start.
    bool Create(QString* reason);
    bool Stop();
    bool Start();
    QString Port() const { return QString::number(port_); }

private:
    bool Run(const QString& program, const QStringList& arguments, QString* output);

    QTemporaryDir dir_;
    QString bin_;
    quint16 port_ = 0;
    bool running_ = false;
};

}  // namespace recording_test
