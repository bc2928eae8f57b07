// A link that grows slow against the simulator's reply delay: told once through the connection
// event channels while it stays slow, and once more when it has recovered.

#include "session/instrument.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/local_time.h"
#include "tests/integration/session/instrument_test_base.h"
#include "tests/support/sync.h"

using scpi::CLinkHealth;
using testing_support::Sync;

namespace {

constexpr qint64 kStart = 1'900'000'000;
constexpr int kThresholdMs = 40;
constexpr int kDelayMs = 60;

class SlowLinkTest : public session_test::InstrumentTestBase {
protected:
    void SetUp() override {
        InstrumentTestBase::SetUp();
        context.clientIdentifier = QStringLiteral("AA-BB-CC-DD-EE-03");
        settings.Store().WriteNumber(QStringLiteral("SlowLinkMs"), kThresholdMs);
        ASSERT_TRUE(StartSim());
        instrument = Make();
        // Connection events by detailed e-mail, pager and the event window.
        instrument->SetNotifyMode(3);
        instrument->SetConnLossTypes(1 | 2 | 4);
        instrument->SetConnLossEmailAddress(QStringLiteral("ops@lab.test"));
        instrument->SetConnLossPagerAddress(QStringLiteral("pager@lab.test"));
    }

    // One status tick's poll, five seconds after the last.
    void Poll() {
        clock.Advance(5);
        ASSERT_TRUE(Sync(instrument->PollStatus()) || instrument->Status() != 0);
        ASSERT_TRUE(instrument->Connected());
    }

    // Polls until the condition holds; false after the given number of polls.
    bool PollUntil(const std::function<bool()>& condition, int polls) {
        for (int i = 0; i < polls && !condition(); ++i) {
            Poll();
            if (testing::Test::HasFatalFailure()) {
                return false;
            }
        }
        return condition();
    }

    qsizetype Told(const char* what) const {
        qsizetype n = 0;
        for (const QString& text : notifications.eventTexts) {
            n += text.contains(QLatin1String(what)) ? 1 : 0;
        }
        return n;
    }

    testing_support::ManualClock clock{kStart};
    platform::ScopedClock scoped{clock};
    std::unique_ptr<session::CInstrument> instrument;
};

TEST_F(SlowLinkTest, DelayRaisesItOnceAndRecoveryClearsIt) {
    ASSERT_TRUE(Sync(instrument->Connect()));
    ASSERT_TRUE(PollUntil(
        [&] { return instrument->LinkHealth().Figures().roundTrips == CLinkHealth::kWindow; },
        2 * CLinkHealth::kWindow));
    EXPECT_FALSE(instrument->SlowLink());
    EXPECT_EQ(Told("slow link"), 0);

    ASSERT_TRUE(sim->Control(1, "SIM:DELAY " + QByteArray::number(kDelayMs)));
    ASSERT_TRUE(PollUntil([&] { return instrument->SlowLink(); }, 20));
    const qint64 raisedAt = clock.NowSeconds();
    // The simulator's timer may fire a fraction of a millisecond early.
    EXPECT_GE(instrument->LinkHealth().Figures().p95RoundTripUs, (kDelayMs - 1) * 1000);
    const QString shortText =
        QStringLiteral("Sim 1: slow link ") + platform::FormatLocalTime(raisedAt, "%H:%M:%S %x");
    ASSERT_EQ(notifications.eventTexts.size(), 1)
        << notifications.eventTexts.join("|").toStdString();
    EXPECT_EQ(notifications.eventTexts.first(), shortText + QLatin1Char('\n'));
    EXPECT_EQ(notifications.mails, QStringList{QStringLiteral("pager@lab.test: ") + shortText});
    const QString detailed = QStringLiteral("notify ops@lab.test Sim 1: slow link at ") +
                             platform::FormatLocalTime(raisedAt, "%H:%M:%S on %x") +
                             QStringLiteral(": 95th percentile of the round trips ");
    ASSERT_EQ(results.calls.filter(QStringLiteral("notify ")).size(), 1);
    EXPECT_TRUE(results.calls.filter(QStringLiteral("notify ")).first().startsWith(detailed))
        << results.calls.join("|").toStdString();
    EXPECT_TRUE(results.calls.filter(QStringLiteral("notify "))
                    .first()
                    .endsWith(QStringLiteral(", past %1 ms").arg(kThresholdMs)));

    // Still slow: no second notification.
    for (int i = 0; i < 5; ++i) {
        Poll();
    }
    EXPECT_TRUE(instrument->SlowLink());
    EXPECT_EQ(Told("slow link"), 1);

    ASSERT_TRUE(sim->Control(1, "SIM:DELAY 0"));
    // The slow round trips leave the window first, then a whole calm window must pass.
    ASSERT_TRUE(PollUntil([&] { return !instrument->SlowLink(); }, 4 * CLinkHealth::kWindow));
    const qint64 recoveredAt = clock.NowSeconds();
    // One transaction a poll: the calm window alone takes that many polls.
    EXPECT_GE(recoveredAt - raisedAt, CLinkHealth::kWindow * 5);
    EXPECT_EQ(Told("slow link"), 1);
    ASSERT_EQ(Told("link speed recovered"), 1);
    EXPECT_EQ(notifications.eventTexts.last(),
              QStringLiteral("Sim 1: link speed recovered ") +
                  platform::FormatLocalTime(recoveredAt, "%H:%M:%S %x") + QLatin1Char('\n'));
    EXPECT_TRUE(
        results.calls.filter(QStringLiteral("notify "))
            .last()
            .startsWith(QStringLiteral("notify ops@lab.test Sim 1: link speed recovered at ") +
                        platform::FormatLocalTime(recoveredAt, "%H:%M:%S on %x")));

    // A calm link past the hold-off ends the single-spell episode quietly.
    for (int i = 0; i < 15; ++i) {
        Poll();
    }
    EXPECT_EQ(notifications.eventTexts.size(), 2);
}

TEST_F(SlowLinkTest, ThresholdZeroNeverTells) {
    settings.Store().WriteNumber(QStringLiteral("SlowLinkMs"), 0);
    ASSERT_TRUE(sim->Control(1, "SIM:DELAY " + QByteArray::number(kDelayMs)));
    ASSERT_TRUE(Sync(instrument->Connect()));
    ASSERT_TRUE(PollUntil(
        [&] { return instrument->LinkHealth().Figures().roundTrips == CLinkHealth::kWindow; },
        2 * CLinkHealth::kWindow));
    Poll();
    EXPECT_GE(instrument->LinkHealth().Figures().p95RoundTripUs, (kDelayMs - 1) * 1000);
    EXPECT_FALSE(instrument->SlowLink());
    EXPECT_EQ(Told("slow link"), 0);
}

}  // namespace
