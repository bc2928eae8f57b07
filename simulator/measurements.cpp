/*
 * Works out what a simulated instrument measured in a given record on request, without storing any
 * records. Scheduled error bursts and alarms are kept as intervals, and Count adds a pseudo-random
 * background that depends only on seed, item and record, so asking again gives the same answer
 * until the intervals change. Value turns this into reply text and StatusBits into a bit mask.
 * Items are addressed by their index in the item list, which FindItem looks up and the other
 * methods use without a range check.
 */
#include "simulator/measurements.h"

#include <algorithm>

namespace sim {
namespace {

// Bits of the StatusBits mask. The count items share kErrors, so the mask tells that errors
// occurred but not in which item.
constexpr quint32 kLossOfSignal = 0x0002;
constexpr quint32 kFrameLoss = 0x0004;
constexpr quint32 kAis = 0x0008;
constexpr quint32 kPatternSyncLoss = 0x2000;
constexpr quint32 kErrors = 0x4000;
constexpr double kStm16BitRate = 2.48832e9;

MeasurementItem Item(const char* id, const char* measurement, const char* group, const char* result,
                     const char* type, quint32 bit, const char* source = "", double rate = 0) {
    return MeasurementItem{QString::fromLatin1(id),     QString::fromLatin1(measurement),
                           QString::fromLatin1(group),  QString::fromLatin1(result),
                           QString::fromLatin1(type),   bit,
                           QString::fromLatin1(source), rate};
}

}  // namespace

// Keeps no state: the same two numbers give the same result, and swapping them generally gives
// another. Overflow wraps, as is defined for unsigned types.
quint64 Mix(quint64 a, quint64 b) {
    quint64 z = a ^ (b + 0x9E3779B97F4A7C15ULL + (a << 6) + (a >> 2));
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Each list is built once and then shared as const. Any name but SONET, in upper or lower case,
// gets the SDH list.
ItemList DefaultItems(const QString& standard) {
    static const ItemList sdh = std::make_shared<const QList<MeasurementItem>>(QList{
        Item("LOS", "LOS", "Physical", "Status", "bit", kLossOfSignal),
        Item("LOF", "LOF", "Regenerator Section", "Status", "bit", kFrameLoss),
        Item("B1", "B1", "Regenerator Section", "Count", "int", kErrors),
        Item("MSAIS", "MS-AIS", "Multiplex Section", "Status", "bit", kAis),
        Item("B2", "B2", "Multiplex Section", "Count", "int", kErrors),
        Item("B3", "B3", "Higher Order Path", "Count", "int", kErrors),
        Item("PSL", "Pattern Sync Loss", "Pattern", "Status", "bit", kPatternSyncLoss),
        Item("TSE", "Bit Errors", "Pattern", "Count", "int", kErrors),
        Item("BER", "Bit Error Ratio", "Pattern", "Count", "float", 0, "TSE", kStm16BitRate),
    });
    static const ItemList sonet = std::make_shared<const QList<MeasurementItem>>(QList{
        Item("LOS", "LOS", "Physical", "Status", "bit", kLossOfSignal),
        Item("SEF", "SEF", "Section", "Status", "bit", kFrameLoss),
        Item("B1", "B1", "Section", "Count", "int", kErrors),
        Item("AISL", "AIS-L", "Line", "Status", "bit", kAis),
        Item("B2", "B2", "Line", "Count", "int", kErrors),
        Item("B3", "B3", "STS Path", "Count", "int", kErrors),
        Item("PSL", "Pattern Sync Loss", "Pattern", "Status", "bit", kPatternSyncLoss),
        Item("TSE", "Bit Errors", "Pattern", "Count", "int", kErrors),
        Item("BER", "Bit Error Ratio", "Pattern", "Count", "float", 0, "TSE", kStm16BitRate),
    });
    return standard.compare(QLatin1String("SONET"), Qt::CaseInsensitive) == 0 ? sonet : sdh;
}

int MeasurementValues::FindItem(const QString& idOrName) const {
    const QList<MeasurementItem>& items = *items_;
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].id.compare(idOrName, Qt::CaseInsensitive) == 0 ||
            items[i].measurement.compare(idOrName, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

// The end is exclusive: from 100 to 103 at rate 5 gives five errors in each of records 100, 101
// and 102. Overlapping bursts add up in Count.
void MeasurementValues::AddBurst(int item, qint64 from, qint64 to, qint64 rate) {
    bursts_.push_back(Interval{item, from, to, rate});
}

void MeasurementValues::AlarmOn(int item, qint64 from, qint64 to) {
    alarms_.push_back(Interval{item, from, to, 1});
}

void MeasurementValues::AlarmOff(int item, qint64 at) {
    for (Interval& a : alarms_) {
        if (a.item == item && a.to > at) {
            // The end never moves before the start: an alarm set for 200 to 300 and switched off
            // at 150 becomes 200 to 200, which matches no record.
            a.to = std::max(a.from, at);
        }
    }
}

bool MeasurementValues::AnyAlarmOpen(int item) const {
    // An alarm with a set end does not count here, even while it is active.
    return std::any_of(alarms_.begin(), alarms_.end(),
                       [item](const Interval& a) { return a.item == item && a.to == kOpenEnd; });
}

void MeasurementValues::Prune(qint64 oldest) {
    auto old = [oldest](const Interval& i) { return i.to < oldest; };
    bursts_.erase(std::remove_if(bursts_.begin(), bursts_.end(), old), bursts_.end());
    alarms_.erase(std::remove_if(alarms_.begin(), alarms_.end(), old), alarms_.end());
}

qint64 MeasurementValues::Count(int item, qint64 record) const {
    qint64 count = 0;
    for (const Interval& b : bursts_) {
        if (b.item == item && record >= b.from && record < b.to) {
            count += b.rate;
        }
    }
    if (background_ > 0) {
        // The inner Mix gives each item its own sequence, the outer one picks the record. With a
        // background of 0.0002, an item gets a stray error in about one record of 5000.
        const quint64 h =
            Mix(Mix(seed_, static_cast<quint64>(item) + 1), static_cast<quint64>(record));
        // the top 53 bits as a uniform number in [0, 1)
        if (static_cast<double>(h >> 11) * 0x1.0p-53 < background_) {
            // One to four errors, chosen by the lowest two bits, which the shift by 11 kept out of
            // the comparison.
            count += 1 + static_cast<qint64>(h % 4);
        }
    }
    return count;
}

bool MeasurementValues::AlarmActive(int item, qint64 record) const {
    return std::any_of(alarms_.begin(), alarms_.end(), [&](const Interval& a) {
        return a.item == item && record >= a.from && record < a.to;
    });
}

QByteArray MeasurementValues::Value(int item, qint64 record) const {
    const MeasurementItem& it = (*items_)[item];
    if (it.type.compare(QLatin1String("bit"), Qt::CaseInsensitive) == 0) {
        return AlarmActive(item, record) ? "1" : "0";
    }
    if (it.type.compare(QLatin1String("float"), Qt::CaseInsensitive) == 0) {
        const int source = it.source.isEmpty() ? -1 : FindItem(it.source);
        qint64 errors = Count(item, record);
        // Bursts on the ratio item itself count along with those of its source; an item that names
        // itself as source is not counted twice.
        if (source >= 0 && source != item) {
            errors += Count(source, record);
        }
        if (errors == 0 || it.bitRate <= 0) {
            return "0";
        }
        // Errors in the record over bits per second: 249 errors at the STM-16 rate give
        // "1.00E-07".
        return QByteArray::number(static_cast<double>(errors) / it.bitRate, 'E', 2);
    }
    return QByteArray::number(Count(item, record));
}

quint32 MeasurementValues::StatusBits(qint64 record) const {
    quint32 bits = 0;
    const QList<MeasurementItem>& items = *items_;
    for (int i = 0; i < items.size(); ++i) {
        const MeasurementItem& it = items[i];
        // The ratio items of the default lists have no bit; their source already reports the
        // errors.
        if (it.statusBit == 0) {
            continue;
        }
        if (it.type.compare(QLatin1String("bit"), Qt::CaseInsensitive) == 0) {
            if (AlarmActive(i, record)) {
                bits |= it.statusBit;
            }
            continue;
        }
        // Errors hold their bit for five records: one in record 100 shows from 100 to 104. Alarm
        // bits follow the record alone.
        for (qint64 r = record - 4; r <= record; ++r) {
            if (Count(i, r) > 0) {
                bits |= it.statusBit;
                break;
            }
        }
    }
    return bits;
}

}  // namespace sim
