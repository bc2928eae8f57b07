// An operator's settings or logging command that meets a poll on the wire waits for it and then
// runs, can be stopped while it waits, and names why it failed when it does.

#include <gtest/gtest.h>

#include <QFile>
#include <functional>

#include "link/command_catalogue.h"
#include "session/instrument.h"
#include "tests/integration/session/control_line.h"
#include "tests/integration/session/instrument_test_base.h"
#include "tests/integration/session/session_fixture.h"

using session::CInstrument;
using testing_support::Sync;
using testing_support::WaitUntil;

namespace {

// An operator's command as a task that ends with whether it succeeded.
using Command = std::function<QCoro::Task<bool>(CInstrument&)>;

QCoro::Task<bool> ReadNames(CInstrument& instrument) {
    const session::SettingsLabels labels = co_await instrument.GetSettingsLabels(nullptr);
    co_return labels.ok&& labels.label[1] == QStringLiteral("Soak test");
}

// A transaction of the background as the timers start it.
using Background = std::function<QCoro::Task<bool>(CInstrument&)>;

// The poll tells whether the status changed; it succeeded when the lamp is green.
QCoro::Task<bool> StatusPoll(CInstrument& instrument) {
    co_await instrument.PollStatus();
    co_return instrument.Status() == 1;
}

QCoro::Task<bool> MeasurementRead(CInstrument& instrument) {
    const scpi::LinkReply reply = co_await instrument.Transact(scpi::command_id::kMrsCatalog);
    co_return reply.ok;
}

class OperatorWaitTest : public session_test::InstrumentTestBase {
protected:
    // Connected, with a socket time-out long past a stall the test ends itself.
    std::unique_ptr<CInstrument> Connected() {
        context.socketTimeoutSeconds = 30;
        auto instrument = Make();
        EXPECT_TRUE(Sync(instrument->Connect()));
        return instrument;
    }
    bool Stall(bool on) { return Script(on ? "SIM:STALL 60" : "SIM:STALL 0"); }
    bool Script(const QByteArray& command) {
        if (!lineOpen_) {
            lineOpen_ = line_.Open(sim->Address(1));
        }
        return lineOpen_ && line_.Send(command);
    }

private:
    session_test::ControlLine line_;
    bool lineOpen_ = false;
};

// The background transaction is on the wire when the command starts: the command waits (and
// says so) instead of failing, and both succeed once the instrument answers.
TEST_F(OperatorWaitTest, ACommandWaitsForTheTransactionInFlightAndSucceeds) {
    ASSERT_TRUE(StartSim(R"({"defaults": {"labels": ["Morning", "Soak test", "Night", "Spare"],
                                         "testRunning": true}})"));
    auto instrument = Connected();
    ASSERT_TRUE(instrument->Connected());
    ASSERT_TRUE(sim->Control(1, "SIM:LOGFILE \"RUN.log\""));
    const struct {
        const char* what;
        Background background;
        Command command;
    } cases[] = {
        {"names behind a status poll", StatusPoll, ReadNames},
        {"settings copy behind a measurement read", MeasurementRead,
         [](CInstrument& i) { return i.UploadSettings(QStringLiteral("Copied"), nullptr); }},
        {"logging catalogue behind a status poll", StatusPoll,
         [](CInstrument& i) { return i.RefreshLoggingCatalogue(nullptr); }},
        {"logging copy behind a measurement read", MeasurementRead,
         [](CInstrument& i) {
             return i.UploadLoggingFile(QStringLiteral("RUN.log"), QStringLiteral("run"), nullptr);
         }},
    };
    for (const auto& c : cases) {
        int waitsTold = 0;
        instrument->SetLinkWaitObserver([&waitsTold](bool waiting) { waitsTold += waiting; });
        ASSERT_TRUE(Stall(true)) << c.what;
        QCoro::Task<bool> background = c.background(*instrument);
        ASSERT_TRUE(instrument->Link()->IsBusy()) << c.what;
        QCoro::Task<bool> command = c.command(*instrument);
        EXPECT_TRUE(instrument->WaitingForLink()) << c.what;
        EXPECT_EQ(waitsTold, 1) << c.what;
        EXPECT_FALSE(command.isReady()) << c.what << ": it waits, it does not fail";
        ASSERT_TRUE(Stall(false)) << c.what;
        EXPECT_TRUE(Sync(std::move(command)))
            << c.what << ": " << qPrintable(instrument->LastFailure());
        EXPECT_TRUE(instrument->LastFailure().isEmpty()) << c.what;
        EXPECT_TRUE(Sync(std::move(background))) << c.what;
        EXPECT_FALSE(instrument->WaitingForLink()) << c.what;
        EXPECT_TRUE(instrument->Connected()) << c.what;
        instrument->SetLinkWaitObserver({});
    }
    EXPECT_TRUE(QFile::exists(instrument->SettingsFilePath(QStringLiteral("Copied"))));
    EXPECT_TRUE(QFile::exists(settings.Dir() + QStringLiteral("/Logging/run")));
}

// The operator's Cancel ends the wait at once, while the transaction in flight goes on; the next
// command runs normally.
TEST_F(OperatorWaitTest, CancelEndsTheWaitAndLeavesThePollInFlight) {
    ASSERT_TRUE(StartSim());
    auto instrument = Connected();
    ASSERT_TRUE(Stall(true));
    QCoro::Task<bool> poll = instrument->PollStatus();
    QCoro::Task<bool> copy = instrument->UploadSettings(QStringLiteral("Never"), nullptr);
    ASSERT_TRUE(instrument->WaitingForLink());
    instrument->CancelTransfer();
    ASSERT_TRUE(WaitUntil([&] { return copy.isReady(); }));
    EXPECT_FALSE(poll.isReady()) << "the instrument still says nothing";
    EXPECT_FALSE(Sync(std::move(copy)));
    EXPECT_TRUE(instrument->TransferCancelled());
    EXPECT_EQ(instrument->LastFailure(), QStringLiteral("stopped by the operator"));
    EXPECT_FALSE(instrument->WaitingForLink());
    EXPECT_FALSE(QFile::exists(instrument->SettingsFilePath(QStringLiteral("Never"))));

    ASSERT_TRUE(Stall(false));
    Sync(std::move(poll));
    EXPECT_EQ(instrument->Status(), 1);
    EXPECT_TRUE(Sync(instrument->UploadSettings(QStringLiteral("Later"), nullptr)));
    EXPECT_FALSE(instrument->TransferCancelled());
}

// What failed says why: the instrument's refusal with its error text, the time-out, the
// connection that went while the command waited.
TEST_F(OperatorWaitTest, AFailedCommandNamesItsReason) {
    ASSERT_TRUE(StartSim());
    const struct {
        const char* what;
        const char* fault;  // sent before the command; null: none
        Command command;
        QString reason;
    } cases[] = {
        {"refused", nullptr,
         [](CInstrument& i) { return i.DeleteLoggingFile(QStringLiteral("NOFILE"), nullptr); },
         QStringLiteral("refused by the instrument: -256,\"File name not found\"")},
        {"silent", "SIM:STALL 5", ReadNames, QStringLiteral("no reply within 2 s")},
        {"not in control", nullptr,
         [](CInstrument& i) { return i.SaveSettings(QStringLiteral("1"), nullptr); },
         QStringLiteral("this PC does not have control of the instrument")},
    };
    for (const auto& c : cases) {
        context.socketTimeoutSeconds = 2;
        auto instrument = Make();
        ASSERT_TRUE(Sync(instrument->Connect())) << c.what;
        if (c.fault != nullptr) {
            ASSERT_TRUE(Script(c.fault)) << c.what;
        }
        EXPECT_FALSE(Sync(c.command(*instrument))) << c.what;
        EXPECT_EQ(instrument->LastFailure(), c.reason) << c.what;
        EXPECT_FALSE(instrument->TransferCancelled()) << c.what;
        ASSERT_TRUE(Stall(false)) << c.what;
        Sync(instrument->Disconnect(true));
    }

    // The connection goes while the command waits behind a poll.
    auto instrument = Connected();
    ASSERT_TRUE(Stall(true));
    QCoro::Task<bool> poll = instrument->PollStatus();
    QCoro::Task<bool> catalogue = instrument->RefreshLoggingCatalogue(nullptr);
    ASSERT_TRUE(instrument->WaitingForLink());
    instrument->DropConnection();
    EXPECT_FALSE(Sync(std::move(catalogue)));
    EXPECT_EQ(instrument->LastFailure(), QStringLiteral("connection lost"));
    EXPECT_FALSE(instrument->TransferCancelled());
    Sync(std::move(poll));
    ASSERT_TRUE(Stall(false));
}

}  // namespace
