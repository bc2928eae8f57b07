#pragma once

// Who held control of an instrument during a run: every take, release and lock that this PC made
// or that the status poll saw of other users, as rows of the table "RunEvents" beside the test
// runs. Rows are only appended. An earlier version kept the run's gaps there too ("No data" and
// "Data" rows, paired up when read); the intervals without data now have their own table.

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "monitoring/results_port.h"
#include "results/run_digest.h"

namespace results {

class CVellDatabase;

namespace run_event {
inline const QString kTake = QStringLiteral("Take");
inline const QString kRelease = QStringLiteral("Release");
inline const QString kLock = QStringLiteral("Lock");
inline const QString kUnlock = QStringLiteral("Unlock");
inline const QString kNoData = QStringLiteral("No data");
inline const QString kData = QStringLiteral("Data");
}  // namespace run_event

struct RunEvent {
    qint32 testRun = 0;
    qint64 time = 0;
    QString kind;  // one of run_event
    QString user;
    QString pc;
    QString reason;

    bool operator==(const RunEvent&) const = default;
};

class ControlHistory {
public:
    static const QString kTable;
    static constexpr int kTextLength = 255;

    // Records in the database what changed since the instrument was last seen (nothing when
    // nothing did); false when the change could not be written. testRun 0: no run is open,
    // the holders are only remembered for the next run's start.
    bool Seen(CVellDatabase* database, const QString& instrument, qint32 testRun,
              const monitoring::ControlHolders& holders, qint64 time);
    // Records of the run that will never be read: the interval goes to its own table.
    bool NoDataSeen(CVellDatabase* database, const QString& instrument, qint32 testRun,
                    const NoDataInterval& interval);
    // A run opened: who holds control already is recorded as holding it from its start.
    bool RunStarted(CVellDatabase* database, const QString& instrument, qint32 testRun,
                    qint64 time);
    // Told of every change once it is recorded (the console prints them), through the poster
    // when there is one: changes are recorded on the results worker, the observer lives on the
    // user-interface thread.
    void SetObserver(std::function<void(const QString& instrument, const RunEvent&)> observer) {
        std::lock_guard lock(observerMutex_);
        observer_ = std::move(observer);
    }
    void SetPoster(std::function<void(std::function<void()>)> poster) {
        std::lock_guard lock(observerMutex_);
        poster_ = std::move(poster);
    }

    // The table exists afterwards (databases made before it existed get it now).
    static bool EnsureTable(CVellDatabase& database);
    static bool Append(CVellDatabase& database, const RunEvent& event);
    // The run's rows in the order they were written.
    static bool ReadRun(CVellDatabase& database, qint32 testRun, std::vector<RunEvent>* events);

    // The rows one change of holders makes: releases before takes.
    static std::vector<RunEvent> Changes(const monitoring::ControlHolders& before,
                                         const monitoring::ControlHolders& after, qint32 testRun,
                                         qint64 time);
    // "Control: asmith on NOC-PC-02 from <time> to <time>" per holding, in the order they began;
    // one still held runs "to" the run's end, or says it is still held while the run is open.
    static std::vector<DigestEntry> Holdings(const std::vector<RunEvent>& events, qint64 runEnd);
    // The intervals of an earlier version's "No data" and "Data" rows; one still open ends at
    // openEnd.
    static std::vector<NoDataInterval> NoData(const std::vector<RunEvent>& events, qint64 openEnd);

private:
    bool Ready(CVellDatabase* database);
    bool Record(CVellDatabase* database, const QString& instrument,
                const std::vector<RunEvent>& changes);

    // The connection on which the table is known to exist.
    CVellDatabase* ready_ = nullptr;
    // The connection on which the intervals' table is known to exist.
    CVellDatabase* noDataReady_ = nullptr;
    std::map<QString, monitoring::ControlHolders> last_;
    // Guards the observer and the poster, set from another thread than the one recording.
    std::mutex observerMutex_;
    std::function<void(const QString&, const RunEvent&)> observer_;
    std::function<void(std::function<void()>)> poster_;
};

}  // namespace results
