#pragma once

// Measurement items and their per-second values. Values are a seeded function of the record
// number plus the scripted intervals (error bursts, alarms), so hours of records cost no memory.

#include <QByteArray>
#include <QList>
#include <QString>

#include <limits>
#include <memory>
#include <vector>

namespace sim {

struct MeasurementItem {
    QString id;             // the element of the definitions reply (sent quoted)
    QString measurement;    // field 1 of the type reply
    QString group;          // field 2
    QString result;         // "Count" or "Status"
    QString type;           // "int", "bit" or "float"
    quint32 statusBit = 0;  // status summary bit while the alarm is on or errors were counted
    QString source;         // float items: the count item whose errors they are a ratio of
    double bitRate = 0;     // float items: bits per second the ratio divides by
};
using ItemList = std::shared_ptr<const QList<MeasurementItem>>;

// The items of a standard ("SDH" or "SONET"; other texts get the SDH set).
ItemList DefaultItems(const QString& standard);

constexpr qint64 kOpenEnd = std::numeric_limits<qint64>::max();

// A scripted interval of records [from, to): an error burst (rate errors per second) or an alarm.
struct Interval {
    int item = 0;
    qint64 from = 0;
    qint64 to = kOpenEnd;
    qint64 rate = 0;
};

class MeasurementValues {
public:
    MeasurementValues(quint64 seed, double background) : seed_(seed), background_(background) {}

    void SetItems(ItemList items) { items_ = std::move(items); }
    const QList<MeasurementItem>& Items() const { return *items_; }
    int FindItem(const QString& idOrName) const;  // by id or measurement name, any case; -1

    void AddBurst(int item, qint64 from, qint64 to, qint64 rate);
    // Alarm on from `from` (until `to`, or open); off closes the open alarms of the item.
    void AlarmOn(int item, qint64 from, qint64 to);
    void AlarmOff(int item, qint64 at);
    bool AnyAlarmOpen(int item) const;
    // Forgets intervals that ended before `oldest`.
    void Prune(qint64 oldest);

    // Errors counted by a count item in one record.
    qint64 Count(int item, qint64 record) const;
    bool AlarmActive(int item, qint64 record) const;
    // The value text of one record as the data reply carries it.
    QByteArray Value(int item, qint64 record) const;
    // Bits of the status summary at a record: alarms on now, errors within the last 5 seconds.
    quint32 StatusBits(qint64 record) const;

private:
    quint64 seed_;
    double background_;
    ItemList items_;
    std::vector<Interval> bursts_;
    std::vector<Interval> alarms_;
};

// A small, fast, well-mixed hash for reproducible pseudo-random values.
quint64 Mix(quint64 a, quint64 b);

}  // namespace sim
