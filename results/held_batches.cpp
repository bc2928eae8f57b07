/*
 * Turns batches of results into journal entries and back. Hold encodes a batch and appends it to
 * the local journal; Oldest decodes the first entry and leaves it there, so the caller has to call
 * Remove with its id once it is dealt with. The encoding is a QDataStream sequence without field
 * names, which means EncodeEntry and Decode, like WriteValue and ReadValue, must keep the same
 * order and widths.
 */
#include "results/held_batches.h"

#include <QDataStream>
#include <QDir>
#include <memory>

#include "platform/debug_output.h"

using monitoring::CVellBoolType;
using monitoring::CVellCStringType;
using monitoring::CVellDoubleType;
using monitoring::CVellLongType;
using monitoring::CVellValueType;
using monitoring::MeasurementBatch;

namespace results {

namespace {

// 1: without location and reason; 2: with them.
constexpr quint8 kFormatWithoutLocation = 1;
// New entries get this number. Changing the layout needs a new number and a branch in Decode,
// because entries written earlier may still wait in a journal.
constexpr quint8 kFormat = 2;
// Far above any batch a read makes: a length past it comes from a damaged entry.
constexpr quint32 kMostRecords = 1000000;
constexpr quint32 kMostValues = 1000;

// The type name goes first so that ReadValue knows what follows it. The last branch serves both
// time and time span, whose value is a count of seconds.
void WriteValue(QDataStream& out, const CVellValueType& value) {
    const QString& type = value.TypeName();
    out << type;
    if (type == CVellBoolType::kTypeName) {
        out << value.GetBool();
    } else if (type == CVellLongType::kTypeName) {
        out << value.GetLong();
    } else if (type == CVellDoubleType::kTypeName) {
        out << value.GetDouble();
    } else if (type == CVellCStringType::kTypeName) {
        out << value.GetString();
    } else {
        out << value.GetTime();
    }
}

// Gives null for a type name it does not know. It does not check the stream itself: a value cut
// short still yields an object, and Decode looks at the status after each call.
std::unique_ptr<CVellValueType> ReadValue(QDataStream& in) {
    QString type;
    in >> type;
    if (type == CVellBoolType::kTypeName || type == CVellLongType::kTypeName) {
        qint32 number = 0;
        in >> number;
        if (type == CVellBoolType::kTypeName) {
            return std::make_unique<CVellBoolType>(number);
        }
        return std::make_unique<CVellLongType>(number);
    }
    if (type == CVellDoubleType::kTypeName) {
        double number = 0.0;
        in >> number;
        return std::make_unique<CVellDoubleType>(number);
    }
    if (type == CVellCStringType::kTypeName) {
        QString text;
        in >> text;
        return std::make_unique<CVellCStringType>(text);
    }
    qint64 seconds = 0;
    in >> seconds;
    if (type == monitoring::CVellCTimeType::kTypeName) {
        return std::make_unique<monitoring::CVellCTimeType>(seconds);
    }
    if (type == monitoring::CVellCTimeSpanType::kTypeName) {
        return std::make_unique<monitoring::CVellCTimeSpanType>(seconds);
    }
    return nullptr;
}

}  // namespace

QString HeldBatches::PathIn(const QString& installDir) {
    return QDir(installDir).filePath(QStringLiteral("Journal/results.journal"));
}

QString HeldBatches::SetAsidePathIn(const QString& installDir) {
    return SetAsidePathOf(PathIn(installDir));
}

// "results.journal" loses its 8-character ending and becomes "results.refused.journal"; a path
// with another ending keeps it and gets the suffix added.
QString HeldBatches::SetAsidePathOf(const QString& journalPath) {
    QString path = journalPath;
    if (path.endsWith(QLatin1String(".journal"))) {
        path.chop(8);
    }
    return path + QStringLiteral(".refused.journal");
}

QByteArray HeldBatches::Encode(const QString& instrument, qint32 testRun, qint32 groupTest,
                               qint64 runStart, const MeasurementBatch& batch) {
    return EncodeEntry(instrument, testRun, groupTest, runStart, QString(), QString(), batch);
}

// The id is left out because the journal numbers its entries itself; Oldest fills it in from the
// entry.
QByteArray HeldBatches::Encode(const HeldBatch& held) {
    return EncodeEntry(held.instrument, held.testRun, held.groupTest, held.runStart, held.location,
                       held.reason, held.batch);
}

// Writes the header fields and the record count, then for each record its group, measurement, time
// and value count, then name, type and value for each value. The counts come before what they
// count, so Decode knows how far to read.
QByteArray HeldBatches::EncodeEntry(const QString& instrument, qint32 testRun, qint32 groupTest,
                                    qint64 runStart, const QString& location, const QString& reason,
                                    const MeasurementBatch& batch) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Fixes the byte layout of Qt's own types, so an entry stays readable after the program moves
    // to a newer Qt. Decode sets the same version.
    out.setVersion(QDataStream::Qt_6_0);
    out << kFormat << instrument << testRun << groupTest << runStart << location << reason
        << static_cast<quint32>(batch.Size());
    for (const monitoring::MeasurementRecord& record : batch.Records()) {
        out << record.Group() << record.Measurement() << record.Time().GetTime()
            << static_cast<quint32>(record.ValueCount());
        for (std::size_t i = 0; i < record.ValueCount(); ++i) {
            out << record.ValueNames().value(static_cast<qsizetype>(i));
            WriteValue(out, record.Value(i));
        }
    }
    return bytes;
}

// On false, held may already be partly overwritten, so the caller must not use it.
bool HeldBatches::Decode(const QByteArray& bytes, HeldBatch* held) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint8 format = 0;
    quint32 records = 0;
    in >> format;
    if (format != kFormat && format != kFormatWithoutLocation) {
        return false;
    }
    in >> held->instrument >> held->testRun >> held->groupTest >> held->runStart;
    // An entry of format 1 has neither field; clearing them keeps old contents of held from
    // passing for its own.
    held->location.clear();
    held->reason.clear();
    if (format == kFormat) {
        in >> held->location >> held->reason;
    }
    in >> records;
    // The status is tested along with the count, so a short or damaged header ends here and not in
    // a long loop over a meaningless number.
    if (in.status() != QDataStream::Ok || records > kMostRecords || held->instrument.isEmpty()) {
        return false;
    }
    MeasurementBatch batch;
    for (quint32 r = 0; r < records; ++r) {
        QString group;
        QString measurement;
        qint64 time = 0;
        quint32 values = 0;
        in >> group >> measurement >> time >> values;
        if (in.status() != QDataStream::Ok || values > kMostValues) {
            return false;
        }
        // The instrument is stored once for the entry, not with each record, so every record gets
        // it back from the header.
        monitoring::MeasurementRecord record(held->instrument, group, measurement, time);
        for (quint32 v = 0; v < values; ++v) {
            QString name;
            in >> name;
            std::unique_ptr<CVellValueType> value = ReadValue(in);
            if (!value || in.status() != QDataStream::Ok) {
                return false;
            }
            record.AddValue(name, std::move(value));
        }
        batch.Add(std::move(record));
    }
    held->batch = std::move(batch);
    // Bytes left over after the last record also make the entry unreadable, since they show that
    // the counts do not match the contents.
    return in.status() == QDataStream::Ok && in.atEnd();
}

bool HeldBatches::Hold(const QString& instrument, qint32 testRun, qint32 groupTest, qint64 runStart,
                       const MeasurementBatch& batch) {
    return journal_.Append(Encode(instrument, testRun, groupTest, runStart, batch));
}

bool HeldBatches::Hold(const HeldBatch& held) {
    return journal_.Append(Encode(held));
}

// True with an empty held means that nothing waits; false means that the journal could not be read
// or an unreadable entry could not be removed.
bool HeldBatches::Oldest(std::optional<HeldBatch>* held) {
    held->reset();
    for (;;) {
        std::optional<platform::LocalJournal::Entry> entry;
        if (!journal_.Oldest(&entry)) {
            return false;
        }
        if (!entry) {
            return true;
        }
        // Made anew on each pass, so nothing from an entry that failed to decode gets into the
        // next one.
        HeldBatch batch;
        if (Decode(entry->payload, &batch)) {
            batch.id = entry->id;
            *held = std::move(batch);
            return true;
        }
        platform::DebugOutput(QStringLiteral("A held batch of results cannot be read back; it is "
                                             "dropped from ") +
                              journal_.Path());
        // The loop asks for the oldest entry again, so it must stop if this one stays: it would
        // meet the same entry forever.
        if (!journal_.Remove(entry->id)) {
            return false;
        }
    }
}

}  // namespace results
