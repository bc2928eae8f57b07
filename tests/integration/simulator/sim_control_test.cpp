// Remote control and keyboard lock arbitrated between clients: real ones on their own
// connections and scripted users that a SIM: control connection brings in.

#include "tests/integration/simulator/sim_fixture.h"

#include <gtest/gtest.h>

namespace simtest {
namespace {

constexpr const char* kNoError = "+0,\"No error\"";

class SimControl : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(sim_.Start(&error)) << error.toStdString();
        ASSERT_TRUE(alice_.Connect(sim_.Address(1), sim_.Port()));
        ASSERT_TRUE(bob_.Connect(sim_.Address(1), sim_.Port()));
        ASSERT_TRUE(alice_.Command(R"(:SYST:UNAME "alice","pc1")"));
        ASSERT_TRUE(bob_.Command(R"(:SYST:UNAME "bob","pc2")"));
        ASSERT_EQ(alice_.Error(), kNoError);
        ASSERT_EQ(bob_.Error(), kNoError);
    }

    SimProcess sim_{1, {QStringLiteral("--quiet")}};
    ScpiClient alice_;
    ScpiClient bob_;
};

struct Step {
    const char* who;          // "alice" or "bob"
    const char* command;      // sent by who
    const char* error;        // start of who's error queue entry afterwards
    const char* connections;  // the list either client then reads
};

TEST_F(SimControl, TwoClientsArbitrateControlAndLock) {
    const Step steps[] = {
        {"alice", ":SYST:REM", "+0", "2,alice,pc1,1,0,bob,pc2,0,0"},
        {"bob", ":SYST:REM", "+0", "2,alice,pc1,0,0,bob,pc2,1,0"},      // taking over is allowed
        {"alice", ":SYST:KLOCK", "+0", "2,alice,pc1,1,1,bob,pc2,0,0"},  // the lock brings control
        {"bob", ":SYST:REM", "-200,\"Execution error; instrument locked by alice on pc1\"",
         "2,alice,pc1,1,1,bob,pc2,0,0"},
        {"bob", ":SYST:KLOCK", "-200,", "2,alice,pc1,1,1,bob,pc2,0,0"},
        {"bob", "*SAV 1", "-200,", "2,alice,pc1,1,1,bob,pc2,0,0"},
        {"bob", ":SENS:DATA:TEL:TEST:GATE 1", "-200,", "2,alice,pc1,1,1,bob,pc2,0,0"},
        {"bob", ":SYST:LOC", "+0", "2,alice,pc1,1,1,bob,pc2,0,0"},  // releases only its own
        {"alice", ":SYST:KLOCK OFF", "+0", "2,alice,pc1,1,0,bob,pc2,0,0"},
        {"alice", ":SYST:KLOCK", "+0", "2,alice,pc1,1,1,bob,pc2,0,0"},
        {"alice", ":SYST:LOC", "+0", "2,alice,pc1,0,0,bob,pc2,0,0"},  // releases control and lock
        {"bob", ":SYST:KLOCK", "+0", "2,alice,pc1,0,0,bob,pc2,1,1"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.who) + " " + s.command);
        ScpiClient& who = std::string(s.who) == "alice" ? alice_ : bob_;
        ASSERT_TRUE(who.Command(s.command));
        EXPECT_TRUE(who.Error().startsWith(s.error));
        EXPECT_EQ(alice_.QueryOr(":SYST:CONNECTIONS?"), s.connections);
        EXPECT_EQ(bob_.QueryOr(":SYST:CONNECTIONS?"), s.connections);
    }
    EXPECT_EQ(bob_.QueryOr(":SYST:REM?"), "1");
    EXPECT_EQ(bob_.QueryOr(":SYST:KLOCK?"), "1");
    EXPECT_EQ(alice_.QueryOr(":SYST:REM?"), "0");

    // a client that goes away gives up what it held
    bob_.Close();
    ASSERT_TRUE(
        WaitUntil([&] { return alice_.QueryOr(":SYST:CONNECTIONS?") == "1,alice,pc1,0,0"; }, 3000));
    ASSERT_TRUE(alice_.Command(":SYST:REM"));
    EXPECT_EQ(alice_.Error(), kNoError);
}

TEST_F(SimControl, ScriptedUsersOnOtherPCsTakeControlAndLock) {
    ScpiClient control;  // the test's SIM: connection, which is not one of the users
    ASSERT_TRUE(control.Connect(sim_.Address(1), sim_.Port()));
    ASSERT_TRUE(alice_.Command(":SYST:REM"));

    ASSERT_TRUE(control.Command(R"(SIM:USER "carol","pc9",1,0)"));
    EXPECT_EQ(control.Error(), kNoError);
    EXPECT_EQ(alice_.QueryOr(":SYST:CONNECTIONS?"), "3,alice,pc1,0,0,bob,pc2,0,0,carol,pc9,1,0");
    ASSERT_TRUE(alice_.Command(":SYST:REM"));  // the operator takes it back
    EXPECT_EQ(alice_.Error(), kNoError);

    ASSERT_TRUE(control.Command(R"(sim:user "dave","pc7",0,1)"));  // SCPI is case-insensitive
    EXPECT_EQ(control.Error(), kNoError);
    EXPECT_EQ(alice_.QueryOr(":SYST:CONNECTIONS?"),
              "4,alice,pc1,0,0,bob,pc2,0,0,carol,pc9,0,0,dave,pc7,1,1");
    ASSERT_TRUE(alice_.Command(":SYST:REM"));
    EXPECT_TRUE(
        alice_.Error().startsWith("-200,\"Execution error; instrument locked by dave on pc7"));

    // a scripted user is refused as a real one would be
    ASSERT_TRUE(control.Command(R"(SIM:USER "carol","pc9",1,0)"));
    EXPECT_TRUE(control.Error().startsWith("-200,"));

    ASSERT_TRUE(control.Command(R"(SIM:LEAVE "dave")"));
    EXPECT_EQ(control.Error(), kNoError);
    ASSERT_TRUE(alice_.Command(":SYST:REM"));
    EXPECT_EQ(alice_.Error(), kNoError);
    EXPECT_EQ(alice_.QueryOr(":SYST:CONNECTIONS?"), "3,alice,pc1,1,0,bob,pc2,0,0,carol,pc9,0,0");

    ASSERT_TRUE(control.Command(R"(SIM:LEAVE "nobody")"));
    EXPECT_TRUE(control.Error().startsWith("-224,"));
}

TEST_F(SimControl, TheSameUserOnTwoPCsIsTwoConnections) {
    ScpiClient again;
    ASSERT_TRUE(again.Connect(sim_.Address(1), sim_.Port()));
    ASSERT_TRUE(again.Command(R"(:SYST:UNAME "alice","pc3")"));
    ASSERT_TRUE(again.Command(":SYST:REM"));
    EXPECT_EQ(again.Error(), kNoError);
    EXPECT_EQ(alice_.QueryOr(":SYST:CONNECTIONS?"), "3,alice,pc1,0,0,bob,pc2,0,0,alice,pc3,1,0");
    EXPECT_EQ(alice_.QueryOr(":SYST:REM?"), "0");
}

}  // namespace
}  // namespace simtest
