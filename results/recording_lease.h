#pragma once

// Who records which instrument into a shared results database: one row per instrument with the
// recording PC, its process and a heartbeat time. A second program that would record the same
// instrument into the same database is refused while the holder's heartbeat is fresh; a holder
// that stopped beating (a crash, a lost PC) gives the instrument up after the expiry time. The
// heartbeat is whole seconds since 1970 on the recording PC's clock, so the PCs' clocks must
// agree to well within the expiry time.

#include <QString>
#include <QtGlobal>

namespace results {

class CVellDatabase;

class CRecordingLeases {
public:
    static const QString kTableName;  // "Recording Leases"
    // At least this, and three measurement periods: the heartbeat beats with the measurements.
    static constexpr qint64 kMinimumExpirySeconds = 30;

    // Every running supervisor of the database, beating with its leases: how the fleet is
    // shared out among those that are alive.
    static const QString kSupervisorsTable;  // "Recording Supervisors"

    enum class Outcome { Acquired, HeldElsewhere, Failed };

    // The fleet's recording shared out among the live supervisors.
    struct Share {
        qint64 recorded = 0;     // instruments with a live lease
        qint64 supervisors = 1;  // live supervisors, this one included
        qint64 mine = 0;
        qint64 fewestElsewhere = 0;  // the fewest any other live supervisor records
        // As many as any supervisor records when the fleet is shared evenly.
        qint64 Fair() const { return (recorded + supervisors - 1) / supervisors; }
    };

    CRecordingLeases(CVellDatabase& database, QString host, qint64 process);

    qint64 ExpirySeconds() const { return expirySeconds_; }
    // The expiry for the "MRSFreq" setting.
    static qint64 ExpiryFromSettings();

    // Creates the table where an older database lacks it.
    bool EnsureTable();
    // A write that is rolled back: false when the database refuses writes (read-only file, ...).
    bool ProbeWrite();

    // holder receives the PC that records the instrument when it is held elsewhere.
    Outcome Acquire(const QString& instrument, qint64 now, QString* holder);
    // False when the lease is no longer ours (it expired and another program took it).
    bool Renew(const QString& instrument, qint64 now);
    bool Release(const QString& instrument);
    // This supervisor is alive; and its leaving at an orderly stop.
    bool Beat(qint64 now);
    bool Leave();
    bool ReadShare(qint64 now, Share* share);

private:
    CVellDatabase& database_;
    QString host_;
    qint64 process_;
    qint64 expirySeconds_;
};

}  // namespace results
