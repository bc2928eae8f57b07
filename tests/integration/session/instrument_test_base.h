/*
 * Prepares a context before each test so that what sessions report lands in recorders the test can
 * inspect. A test calls StartSim first and Make afterwards, because Make asks the fleet for its
 * address. Make only names and addresses the instrument; connecting it is left to the test.
 */
#pragma once

// The fixture the session's simulator tests start from: their own settings (2 s socket time-out),
// a session context with recording ports, and one simulated instrument made on demand.

#include <gtest/gtest.h>

#include <memory>

#include "session/instrument.h"
#include "session/session_context.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/temp_settings.h"

namespace session_test {

class InstrumentTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        settings.Store().WriteNumber(QStringLiteral("SocketTimeout"), 2);
        context.installDir = settings.Dir();
        context.userName = QStringLiteral("tester");
        context.clientIdentifier = QStringLiteral("AA-BB-CC-DD-EE-01");
        context.results = &results;
        context.notifications = &notifications;
        context.socketTimeoutSeconds = 2;
    }

    bool StartSim(const QByteArray& scenario = QByteArray(), const QStringList& arguments = {}) {
        // A second call builds the new fleet, on the next address slot, before the assignment
        // destroys the old one and stops its process.
        sim = std::make_unique<SimFleet>(1, scenario, arguments);
        QString error;
        const bool ok = sim->Start(&error);
        EXPECT_TRUE(ok) << qPrintable(error);
        return ok;
    }

    std::unique_ptr<session::CInstrument> Make(const QString& name = QStringLiteral("Sim 1")) {
        auto instrument = std::make_unique<session::CInstrument>(context);
        instrument->SetName(name);
        instrument->SetIpAddress(sim->Address(1));
        return instrument;
    }

    testing_support::TempSettings settings;
    RecordingUi ui;
    RecordingResults results;
    RecordingNotifications notifications;
    // Holds plain pointers to the recorders, which are declared above it and so are destroyed
    // after it.
    session::CSessionContext context;
    std::unique_ptr<SimFleet> sim;
};

}  // namespace session_test
