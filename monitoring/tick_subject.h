#pragma once

// The subject that wakes user events after new measurements, and the observer side the events
// implement. Update runs on the subject's own thread.

#include <QtGlobal>

namespace monitoring {

class ATickSubject;

class ATickObserver {
public:
    virtual ~ATickObserver() = default;
    virtual void Update(ATickSubject& subject) = 0;
};

class ATickSubject {
public:
    virtual ~ATickSubject() = default;
    virtual void AddObserver(ATickObserver* observer) = 0;
    // After it returns the observer is never called again, so it may be deleted.
    virtual void RemoveObserver(ATickObserver* observer) = 0;
    // The record time of the newest measurement handed to the subject.
    virtual qint64 NewestMeasurementTime() const = 0;
    // New measurements were read, up to this record time: the observers are woken.
    virtual void NewMeasurements(qint64 /*newestTime*/) {}
};

}  // namespace monitoring
