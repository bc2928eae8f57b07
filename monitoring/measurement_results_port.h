#pragma once

// What the measurement follower and the user events need of the results subsystem besides the
// session's port: definitions, run start and end, recorded batches, user-event registration, the
// tick and the clock offset. Null while no results manager exists.

#include <QString>
#include <QtGlobal>
#include <vector>

#include "monitoring/measurement_batch.h"
#include "monitoring/measurement_table_definition.h"

class AUserEventPort;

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
    virtual void TestRunEnded(const QString& instrument, qint64 endTime) = 0;
    virtual bool AddUserEvent(AUserEventPort* event) = 0;
    virtual bool RemoveUserEvent(AUserEventPort* event) = 0;
    // The tick thread: new measurements up to this record time.
    virtual void NewMeasurements(qint64 newestTime) = 0;
    // The report generator: instrument time minus local time, from the newest record.
    virtual void UpdateClockOffset(const QString& instrument, qint64 newestTime) = 0;
};
