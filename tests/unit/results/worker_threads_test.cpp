// The tick and report generator workers on their own threads while events arrive from another:
// what the threads share goes through their locks (these tests also run under ThreadSanitizer).

#include "results/tick_thread.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "monitoring/notification_port.h"
#include "monitoring/user_event.h"
#include "results/report_generator_thread.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::WaitUntil;

// Records what the workers send. The counts are read under the same lock as the writes, because
// the test polls them while a worker may be appending.
class LockedTexts final : public monitoring::ANotificationPort {
public:
    bool QueueEventText(const QString& text) override {
        std::lock_guard lock(mutex);
        texts << text;
        return true;
    }
    // Only the subject is kept, as the tests need no more than the number of mails.
    void QueueMail(const QString& subject, const QString&, const QString&) override {
        std::lock_guard lock(mutex);
        mails << subject;
    }
    int Texts() {
        std::lock_guard lock(mutex);
        return static_cast<int>(texts.size());
    }
    int Mails() {
        std::lock_guard lock(mutex);
        return static_cast<int>(mails.size());
    }
    // Guards texts and mails, written by the worker threads.
    std::mutex mutex;
    QStringList texts;
    QStringList mails;
};

TEST(TickThread, WakesRegisteredEventsWhileOthersComeAndGo) {
    results::TickThread tick({}, 5);
    LockedTexts port;
    // The context holds plain pointers to the thread and the port and is itself passed by address,
    // so all three must outlive the events created from it.
    monitoring::CUserEventContext context{&tick, &port, nullptr, {}};
    auto watched = monitoring::CreateUserEvent(&context, 1, QStringLiteral("int"),
                                               QStringLiteral("Lab1"), QStringLiteral("G"),
                                               QStringLiteral("B1"), QStringLiteral("Count"),
                                               QStringLiteral(">="), 1, 1, 1.0, 10, false, {}, {});
    watched->Attach();
    tick.Start();
    // The value 3 meets the condition ">= 1" from time 1000 on, but the text is due only when the
    // clock has moved on by the 10 given above.
    watched->Evaluate(monitoring::CVellLongType(3), monitoring::CVellCTimeType(1000));
    // Events registered and released meanwhile, as run starts and ends do.
    for (int i = 0; i < 200; ++i) {
        auto passing = monitoring::CreateUserEvent(
            &context, 1, QStringLiteral("bit"), QStringLiteral("Lab2"), QStringLiteral("G"),
            QStringLiteral("LOS"), QStringLiteral("Status"), QStringLiteral("="), 1, 1, 1.0, 1,
            false, {}, {});
        passing->Attach();
        // The times stay between 1000 and 1004, so the watched event is woken again and again
        // without being due.
        tick.NewMeasurements(1000 + i % 5);
        passing->Reset();
    }
    EXPECT_EQ(port.Texts(), 0);
    tick.NewMeasurements(1010);
    // The text is queued from the tick thread, so the test has to wait for it; exactly one is
    // expected.
    ASSERT_TRUE(WaitUntil([&] { return port.Texts() == 1; }, 3000));
    // The port is destroyed before the thread object, being declared after it, so the worker has
    // to be stopped while the port still exists.
    tick.Stop();
}

class CountingMaker final : public results::AReportMaker {
public:
    void MakeReport(const results::ReportRequest&) override { ++reports; }
    // Atomic because the generator's thread counts up while the test thread reads.
    std::atomic<int> reports{0};
};

TEST(ReportGeneratorThread, RunsItsLoopWhileEventsArrive) {
    CountingMaker maker;
    LockedTexts mail;
    std::atomic<bool> closed{false};
    // The maker, the mail port and the flag are declared first so that they outlive the generator,
    // which uses them from its own thread.
    results::ReportGeneratorThread generator(
        &maker, &mail, [&] { closed = true; }, 5);
    generator.ApplySettings(false, QStringLiteral("Lab1"), 1, 10, {}, {});
    generator.Start();
    generator.RunStarted(QStringLiteral("Lab1"), 1000);
    for (int i = 0; i < 200; ++i) {
        // The state alternates on each pass, so every call brings a real change for the worker to
        // see while it runs.
        generator.SetInstrumentState(
            QStringLiteral("Lab1"),
            i % 2 ? QStringLiteral("No Trouble") : QStringLiteral("Problems Detected"));
        generator.QueueNotification(QStringLiteral("x\n"), QStringLiteral("ops@example.test"));
        generator.UpdateClockOffset(QStringLiteral("Lab1"), 1000 + i);
    }
    // Each wait finishes before the next event is sent, so start, lost connection and end are
    // checked one after another. The comparison is "at least", since the worker may already have
    // made a further report between two polls.
    ASSERT_TRUE(WaitUntil([&] { return maker.reports.load() >= 1; }, 3000));
    generator.ConnectionLost(QStringLiteral("Lab1"));
    ASSERT_TRUE(WaitUntil([&] { return maker.reports.load() >= 2; }, 3000));
    generator.RunEnded(QStringLiteral("Lab1"));
    ASSERT_TRUE(WaitUntil([&] { return maker.reports.load() >= 3; }, 3000));
    generator.Stop();
    // The flag is set by the callback given to the generator, so it is polled with a time limit
    // and not expected to be set at once.
    ASSERT_TRUE(WaitUntil([&] { return closed.load(); }, 3000));
}

}  // namespace
