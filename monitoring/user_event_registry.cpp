/*
 * Matches measured values to events through a map of borrowed pointers. Add and Remove build the
 * key from the event's own texts; Evaluate builds it from the record in the same order, with the
 * value name where the event gives its Result(). An event must leave by Remove or Forget before it
 * is deleted, or Evaluate would call through a dangling pointer.
 */
#include "monitoring/user_event_registry.h"

#include "monitoring/user_event_port.h"
#include "monitoring/vell_value_type.h"

namespace monitoring {

CUserEventRegistry::Key CUserEventRegistry::KeyOf(const AUserEventPort& event) {
    return {event.InstrumentName(), event.Group(), event.Measurement(), event.Result()};
}

void CUserEventRegistry::Add(AUserEventPort* event) {
    if (event == nullptr) {
        return;
    }
    const Key key = KeyOf(*event);
    if (const auto it = events_.find(key); it != events_.end()) {
        if (it->second == event) {
            return;
        }
        it->second->Reset();
        events_.erase(it);
    }
    events_[key] = event;
    event->Attach();
}

bool CUserEventRegistry::Remove(AUserEventPort* event) {
    if (event == nullptr) {
        return false;
    }
    const auto it = events_.find(KeyOf(*event));
    // Another event may have taken over this key since; it must stay registered.
    if (it == events_.end() || it->second != event) {
        return false;
    }
    events_.erase(it);
    event->Reset();
    return true;
}

void CUserEventRegistry::Forget(const AUserEventPort* event) {
    // Searched by address, so an event being destroyed is not called for its key.
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->second == event) {
            events_.erase(it);
            return;
        }
    }
}

namespace {

bool IsNoValue(const CVellValueType& value) {
    // An empty string is a real value, so only the other types' empty text counts as missing.
    return value.TypeName() != CVellCStringType::kTypeName && value.Format().isEmpty();
}

}  // namespace

void CUserEventRegistry::Evaluate(const MeasurementBatch& batch, qint64 after) const {
    if (events_.empty()) {
        return;
    }
    for (const MeasurementRecord& record : batch.Records()) {
        // Strictly newer: with after at 100, a record at 100 is skipped and one at 101 is judged.
        if (record.Time().GetTime() <= after) {
            continue;
        }
        for (std::size_t i = 0; i < record.ValueCount(); ++i) {
            const auto it =
                events_.find({record.InstrumentName(), record.Group(), record.Measurement(),
                              record.ValueNames().value(static_cast<qsizetype>(i))});
            // A value the instrument garbled is no measurement: nothing is judged on it.
            if (it != events_.end() && !IsNoValue(record.Value(i))) {
                it->second->Evaluate(record.Value(i), record.Time());
            }
        }
    }
}

}  // namespace monitoring
