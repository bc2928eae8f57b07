#pragma once

// Once a second, after new measurements arrived, wakes every registered user event so that
// durations are judged against the newest record time.

#include <functional>
#include <mutex>
#include <vector>

#include "monitoring/tick_subject.h"
#include "platform/periodic_worker.h"

namespace results {

class TickThread final : public monitoring::ATickSubject {
public:
    // Guards the new-measurements flag and the newest sample time.
    static const QString kLockName;

    // onClosed runs on the worker as it ends. periodMs is 1000 but for the tests.
    explicit TickThread(std::function<void()> onClosed = {}, int periodMs = 1000);
    ~TickThread() override;
    TickThread(const TickThread&) = delete;
    TickThread& operator=(const TickThread&) = delete;

    void Start() { worker_.Start(); }
    void Stop() { worker_.Stop(); }

    void NewMeasurements(qint64 newestTime) override;
    qint64 NewestMeasurementTime() const override;

    void AddObserver(monitoring::ATickObserver* observer) override;
    void RemoveObserver(monitoring::ATickObserver* observer) override;

    // One pass: when new measurements arrived, every observer is updated; true when it was.
    bool RunOnce();

private:
    bool newMeasurements_ = false;
    qint64 newest_ = 0;
    // Held while observers are updated, so a removed observer is never called afterwards.
    std::recursive_mutex observersMutex_;
    std::vector<monitoring::ATickObserver*> observers_;
    // Last: the thread ends before the members it uses.
    platform::CPeriodicWorker worker_;
};

}  // namespace results
