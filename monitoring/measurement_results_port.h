#pragma once

// What the measurement follower and the user events need of the results subsystem besides the
// session's port: definitions, run start and end, recorded batches, user events for the digest
// and the clock offset. Null while no results manager exists. Every call returns at once: the
// database is written on the results worker.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "monitoring/measurement_batch.h"
#include "monitoring/measurement_table_definition.h"

namespace monitoring {

class AUserEventPort;

// Why records of a run were never read, as the intervals without data keep it.
namespace no_data_reason {
inline const QString kConnectionLost = QStringLiteral("connection lost");
inline const QString kInstrumentRebooted = QStringLiteral("instrument rebooted");
inline const QString kRecordsAgedOut = QStringLiteral("records aged out");
inline const QString kProgramStopped = QStringLiteral("program stopped");
inline const QString kDatabaseUnavailable = QStringLiteral("database unavailable");
}  // namespace no_data_reason

// The answer to whether a run that an earlier program left open goes on.
struct RunResumption {
    // Not known yet (the database is being asked): the caller asks again at its next read.
    bool pending = false;
    // The number of the run's last stored record; empty: a new run is to be started.
    std::optional<qint64> from;
};

class AMeasurementResultsPort {
public:
    virtual ~AMeasurementResultsPort() = default;

    // The results database is connected (recorded batches need it).
    virtual bool DatabaseConnected() const = 0;
    virtual bool RegisterDefinitions(
        const QString& instrument, const std::vector<MeasurementTableDefinition>& definitions) = 0;
    virtual void TestRunStarted(const QString& instrument, const QString& location,
                                qint64 startTime) = 0;
    virtual void MeasurementsRecorded(const MeasurementBatch& batch) = 0;
    // As MeasurementsRecorded, and false when the values could not be stored now (the database
    // is away, a write failed): the caller keeps them and offers them again later.
    virtual bool RecordMeasurements(const MeasurementBatch& batch) {
        MeasurementsRecorded(batch);
        return true;
    }
    // At the first read of a run: when the database holds an open run of this instrument that
    // began within the session's records firstRecord..lastRecord (an earlier program stopped
    // without ending it), that run is continued and the number of its last stored record is
    // returned; empty when a new run is to be started. Never waits for the database: while it
    // is being asked the answer is pending.
    virtual RunResumption ResumeTestRun(const QString& /*instrument*/, const QString& /*location*/,
                                        qint64 /*firstRecord*/, qint64 /*lastRecord*/) {
        return {};
    }
    // Once, after this program took the instrument's recording over from another program that
    // stopped recording it: the follower reads the run again as at its first read, so the other
    // program's open run goes on from its last stored record.
    virtual bool RunTakenOver(const QString& /*instrument*/) { return false; }
    // Another program records the instrument and tells its alarms; this one only watches.
    virtual bool RecordedElsewhere(const QString& /*instrument*/) const { return false; }
    virtual void TestRunEnded(const QString& instrument, qint64 endTime) = 0;
    // Records of the open run that will never be read: from the last record stored before them
    // to the first stored after them, with one of no_data_reason.
    virtual void NoDataSeen(const QString& /*instrument*/, qint64 /*from*/, qint64 /*to*/,
                            const QString& /*reason*/) {}
    // An event of the open run (its episodes may go to the run's digest) and its removal.
    virtual bool AddUserEvent(AUserEventPort* event) = 0;
    virtual bool RemoveUserEvent(AUserEventPort* event) = 0;
    // The report generator: instrument time minus local time, from the newest record.
    virtual void UpdateClockOffset(const QString& instrument, qint64 newestTime) = 0;
};

}  // namespace monitoring
