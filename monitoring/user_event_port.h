#pragma once

// What the results writer needs of a user event: where it belongs, the value to judge, and the
// registration hooks. The user events implement it; the writer never owns one.

#include <QString>
#include <QtGlobal>

namespace monitoring {

class CVellValueType;
class CVellCTimeType;

class AUserEventPort {
public:
    virtual ~AUserEventPort() = default;

    virtual QString InstrumentName() const = 0;
    virtual QString Group() const = 0;
    virtual QString Measurement() const = 0;
    virtual QString Result() const = 0;

    // A recorded value of the event's measurement and result, with the record's time.
    virtual void Evaluate(const CVellValueType& measured, const CVellCTimeType& recordTime) = 0;
    // Registered with the writer: start receiving ticks.
    virtual void Attach() = 0;
    // Replaced or removed: stop receiving ticks and re-arm.
    virtual void Reset() = 0;

    // Whether the event's episodes go to the run's digest: -1 not, 0 at the run's end, N also
    // every N hours; and to whom the digest is mailed.
    virtual qint32 DigestHours() const { return -1; }
    virtual QString EmailRecipients() const { return {}; }
};

}  // namespace monitoring
