#pragma once

// The user events of the open runs, by instrument, group, measurement and value name: the
// measurement follower hands each value it read to the event registered for it as soon as it is
// read, whether or not the results database takes it. Lives on the user-interface thread.

#include <QString>
#include <map>
#include <tuple>

#include "monitoring/measurement_batch.h"

namespace monitoring {

class AUserEventPort;

class CUserEventRegistry {
public:
    // The event starts receiving ticks; one registered under the same key before is reset and
    // replaced.
    void Add(AUserEventPort* event);
    // False when the event was not registered.
    bool Remove(AUserEventPort* event);
    // The event is being deleted: it leaves without being reset.
    void Forget(const AUserEventPort* event);
    // Each value of the batch's records newer than after goes to the event registered under its
    // record's key and its value name, with the record's time.
    void Evaluate(const MeasurementBatch& batch, qint64 after = 0) const;
    bool IsEmpty() const { return events_.empty(); }

private:
    using Key = std::tuple<QString, QString, QString, QString>;
    static Key KeyOf(const AUserEventPort& event);

    std::map<Key, AUserEventPort*> events_;
};

}  // namespace monitoring
