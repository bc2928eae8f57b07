// Faults scripted through SIM: commands, seen from a client's socket: dropped links, stalls,
// slow, garbled and oversized replies.

#include "tests/integration/simulator/sim_fixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace simtest {
namespace {

constexpr const char* kNoError = "+0,\"No error\"";

// Time scale 10: scenario seconds pass ten times faster, reply delays are real milliseconds.
class SimFaults : public ::testing::Test {
protected:
    // The identification reply is read before a test scripts its first fault, so idn_ is the
    // undisturbed text that later replies are compared with.
    void SetUp() override {
        QString error;
        ASSERT_TRUE(sim_.Start(&error)) << error.toStdString();
        ASSERT_TRUE(program_.Connect(sim_.Address(1), sim_.Port()));
        ASSERT_TRUE(control_.Connect(sim_.Address(1), sim_.Port()));
        idn_ = program_.QueryOr("*IDN?");
    }

    // A SIM: command on the control connection, checked (which also waits until it ran).
    void Sim(const QByteArray& command) {
        ASSERT_TRUE(control_.Command(command));
        ASSERT_EQ(control_.Error(), kNoError) << command.toStdString();
    }

    SimProcess sim_{
        1, {QStringLiteral("--quiet"), QStringLiteral("--time-scale"), QStringLiteral("10")}};
    ScpiClient program_;
    ScpiClient control_;
    QByteArray idn_;
};

TEST_F(SimFaults, ALinkDropClosesEveryConnectionAndRefusesForAWhile) {
    QElapsedTimer t;
    t.start();
    // Sent without Sim(), whose error query would need the very connection that the drop closes.
    ASSERT_TRUE(control_.Command("SIM:DROP 20"));  // 2 s of real time
    // Starts as the opposite of what is expected, so the check below passes only if WaitClosed
    // really wrote the result.
    bool reset = true;
    EXPECT_TRUE(program_.WaitClosed(3000, &reset));
    EXPECT_FALSE(reset) << "an orderly close";
    EXPECT_TRUE(control_.WaitClosed(3000)) << "the control connection is a client too";
    QString error;
    EXPECT_FALSE(program_.Connect(sim_.Address(1), sim_.Port(), &error));
    EXPECT_EQ(error.toStdString(), "Connection refused");
    // Retries until the outage ends. The clock has run since before the drop was sent, so the
    // lower bound of 1500 ms leaves slack under the 2 s outage.
    ASSERT_TRUE(program_.ConnectWithin(sim_.Address(1), sim_.Port(), 10000));
    EXPECT_GE(t.elapsed(), 1500);
    EXPECT_EQ(program_.QueryOr("*IDN?"), idn_);
}

TEST_F(SimFaults, ALinkDropCanResetTheConnections) {
    // A first value of 0 asks for no outage, and the 1 after it for a reset instead of an orderly
    // close.
    ASSERT_TRUE(control_.Command("SIM:DROP 0,1"));
    bool reset = false;
    EXPECT_TRUE(program_.WaitClosed(3000, &reset));
    EXPECT_TRUE(reset);
    EXPECT_TRUE(program_.ConnectWithin(sim_.Address(1), sim_.Port(), 2000))
        << "no outage asked for";
}

TEST_F(SimFaults, AStalledInstrumentAnswersLateButInOrder) {
    Sim("SIM:STALL 10");  // 1 s of real time; the control connection is not stalled
    QElapsedTimer t;
    t.start();
    // Both queries leave in one write, so the identification coming first and the gate state
    // second shows that the stall kept their order.
    ASSERT_TRUE(program_.Send("*IDN?\n:SENSE:DATA:TEL:TEST:GATE?\n"));
    EXPECT_TRUE(program_.Silent(500));
    EXPECT_EQ(program_.Line(3000), idn_);
    // The stall began before the timer did, while Sim() still waited for its error reply, hence
    // 800 ms and not the full 1000.
    EXPECT_GE(t.elapsed(), 800);
    EXPECT_EQ(program_.Line(), "0");

    // a stall can be ended early
    Sim("SIM:STALL 1000");
    ASSERT_TRUE(program_.Send("*IDN?\n"));
    EXPECT_TRUE(program_.Silent(300));
    // The stall of 1000 scenario seconds would last 100 real ones, so an answer within a second
    // can only come from ending it here.
    Sim("SIM:STALL 0");
    EXPECT_EQ(program_.Line(1000), idn_);
}

TEST_F(SimFaults, SlowRepliesWaitPerReplyAndPerByte) {
    Sim("SIM:DELAY 300");
    QElapsedTimer t;
    t.start();
    // With both queries sent at once the replies are due after about 300 and 600 ms. The bounds
    // sit 10 ms lower to allow for timer rounding.
    ASSERT_TRUE(program_.Send("*IDN?\n*IDN?\n"));
    EXPECT_EQ(program_.Line(), idn_);
    EXPECT_GE(t.elapsed(), 290);
    EXPECT_EQ(program_.Line(), idn_);
    EXPECT_GE(t.elapsed(), 590) << "each reply waits its own delay";

    Sim("SIM:DELAY 0,4000");  // 4 ms per byte
    t.restart();
    EXPECT_EQ(program_.QueryOr("*IDN?"), idn_);
    // Asks for 80 percent of the nominal time: a 50-byte reply at 4 ms per byte nominally takes
    // 200 ms and must take at least 160.
    EXPECT_GE(t.elapsed(), 4 * idn_.size() * 8 / 10);
    EXPECT_GT(program_.LastReceives(), 5) << "the reply trickles in";

    Sim("SIM:DELAY 0,0");
    t.restart();
    EXPECT_EQ(program_.QueryOr("*IDN?"), idn_);
    // The limit lies below the 300 ms delay set first, so a delay that was still in force would
    // fail here.
    EXPECT_LT(t.elapsed(), 200);
}

TEST_F(SimFaults, GarbledRepliesKeepTheirLengthAndTerminator) {
    Sim("SIM:GARBLE 2");
    const QByteArray first = program_.QueryOr("*IDN?");
    const QByteArray second = program_.QueryOr("*IDN?");
    // QueryOr returns a line only once its newline has arrived, so an equal size also shows that
    // the terminator was left alone.
    EXPECT_EQ(first.size(), idn_.size());
    EXPECT_NE(first, idn_);
    EXPECT_NE(second, first);
    EXPECT_EQ(program_.QueryOr("*IDN?"), idn_) << "only the given number of replies";
}

TEST_F(SimFaults, OversizedRepliesArePaddedBeforeTheirTerminator) {
    Sim("SIM:OVERSIZE 1,20000");
    const QByteArray reply = program_.QueryOr("*IDN?");
    // The 20000 bytes asked for include the newline, which Line() strips.
    EXPECT_EQ(reply.size(), 19999);
    EXPECT_TRUE(reply.startsWith(idn_));
    EXPECT_EQ(program_.QueryOr("*IDN?"), idn_);
}

TEST_F(SimFaults, BadSimCommandsPushErrors) {
    struct Case {
        const char* command;
        const char* error;
    };
    const Case cases[] = {
        {"SIM:EXPLODE", "-113,\"Undefined header; unknown action explode\""},
        {"SIM:BURST", "-109,\"Missing parameter; burst: missing parameter item\""},
        {"SIM:STALL 1,2", "-108,\"Parameter not allowed"},
        {"SIM:DELAY soon", "-224,"},
        {"SIM:FIRMWARE ancient", "-224,"},
        {"SIM:NOPE?", "-113,"},
    };
    // Errors are compared by their start, so an entry with only a number checks the code and
    // leaves the wording free.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(control_.Command(c.command));
        EXPECT_TRUE(control_.Error().startsWith(c.error));
    }
    EXPECT_EQ(program_.Error(), kNoError) << "errors go to the connection that caused them";
}

TEST_F(SimFaults, SimCommandsCanChangeTheWholeFleetAndPushErrorsToClients) {
    // A fleet of its own beside the fixture's simulator, at normal time scale, since this needs
    // more than one instrument.
    SimProcess fleet(3, {QStringLiteral("--quiet")});
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    ScpiClient a;
    ScpiClient c;
    ASSERT_TRUE(a.Connect(fleet.Address(1), fleet.Port()));
    ASSERT_TRUE(c.Connect(fleet.Address(3), fleet.Port()));
    ASSERT_TRUE(a.Command("SIM:ALL:START"));
    ASSERT_TRUE(a.Command("SIM:ALL:ERROR -310,\"System error\""));
    // Instrument 3 is watched over its own connection, so its gate is polled until the command
    // given through instrument 1 shows there.
    ASSERT_TRUE(WaitUntil([&] { return c.QueryOr(":SENSE:DATA:TEL:TEST:GATE?") == "1"; }, 3000));
    EXPECT_EQ(c.Error(), "-310,\"System error\"");
    EXPECT_EQ(a.Error(), kNoError) << "the SIM: connection is not one of the clients";
}

}  // namespace
}  // namespace simtest
