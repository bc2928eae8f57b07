#pragma once

// The batches of measurement values that the results database could not take when they arrived,
// kept in a local journal in arrival order until it answers again. Each entry names the
// instrument, its run (by number, or by start time while the run itself waits to be stored), the
// run's start and location (so the run can be stored anew where the database lacks it) and the
// records with their typed values. Batches the database refused for what they hold are set aside
// in a journal of their own, each with the reason.

#include <QByteArray>
#include <QString>
#include <optional>

#include "monitoring/measurement_batch.h"
#include "platform/local_journal.h"

namespace results {

struct HeldBatch {
    qint64 id = 0;  // the journal's number of the entry
    QString instrument;
    qint32 testRun = 0;  // 0: the run that started at runStart is not stored yet
    qint32 groupTest = 0;
    qint64 runStart = 0;  // 0: not known (an entry held before the start was kept)
    QString location;     // the instrument's location when the run started
    QString reason;       // why the database refused it (set-aside entries)
    monitoring::MeasurementBatch batch;
};

class HeldBatches {
public:
    // The journal file in an installation folder.
    static QString PathIn(const QString& installDir);
    // Beside it: the batches the database refused for their content, kept with the reason.
    static QString SetAsidePathIn(const QString& installDir);
    static QString SetAsidePathOf(const QString& journalPath);

    bool Open(const QString& path, QString* notice) { return journal_.Open(path, notice); }
    bool IsOpen() const { return journal_.IsOpen(); }
    qint64 Count() const { return journal_.Count(); }
    bool IsEmpty() const { return journal_.IsEmpty(); }
    QString LastError() const { return journal_.LastError(); }

    bool Hold(const QString& instrument, qint32 testRun, qint32 groupTest, qint64 runStart,
              const monitoring::MeasurementBatch& batch);
    // Every field of the entry but its id.
    bool Hold(const HeldBatch& held);
    // The oldest batch; nothing when none waits. An entry that cannot be read back is dropped
    // (with a line for the developer) and the next one is given.
    bool Oldest(std::optional<HeldBatch>* held);
    bool Remove(qint64 id) { return journal_.Remove(id); }

    static QByteArray Encode(const QString& instrument, qint32 testRun, qint32 groupTest,
                             qint64 runStart, const monitoring::MeasurementBatch& batch);
    static QByteArray Encode(const HeldBatch& held);
    // Reads entries of every format written so far (those before the location and the reason
    // were kept give them empty).
    static bool Decode(const QByteArray& bytes, HeldBatch* held);

private:
    static QByteArray EncodeEntry(const QString& instrument, qint32 testRun, qint32 groupTest,
                                  qint64 runStart, const QString& location, const QString& reason,
                                  const monitoring::MeasurementBatch& batch);

    platform::LocalJournal journal_;
};

}  // namespace results
