// The operator's own connection commands after a connection loss.

#include "shell/views/in_use_view.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>

#include "session/instrument.h"
#include "shell/dialogs/instrument_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/sync.h"

namespace {

using gui_test::Program;
using gui_test::WaitUntil;
using gui_test::WhenModal;

// One row per way the operator reaches Connect after a loss; both rows run the same test body and
// differ only in the step before that Connect.
struct OperatorConnectCase {
    // Becomes the suffix of the test's name, so it has to stay unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    bool cancelReconnectFirst;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would print the raw bytes of the case.
void PrintTo(const OperatorConnectCase& c, std::ostream* os) {
    *os << c.name;
}

class OperatorConnect : public ::testing::TestWithParam<OperatorConnectCase> {};

// A loss leaves the automatic reconnection quiet; a Connect the operator asks for afterwards,
// with or without cancelling the reconnection first, still reports its failure.
TEST_P(OperatorConnect, FailureAfterALossIsReported) {
    session_test::SimFleet sim(1);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << error.toStdString();

    Program program;
    // Armed before the start, because the start itself offers a first instrument to a program that
    // has none.
    gui_test::WhenNewInstrument(sim.Address(1), QStringLiteral("Lab A"));
    ASSERT_TRUE(program.Start());
    shell::CMainFrame& frame = program.Frame();
    shell::CInUseView* view = program.App().InstrumentManager()->View();
    ASSERT_TRUE(WaitUntil([&] { return view->Model().rowCount() == 1; }));
    view->SelectRow(0);
    frame.UpdateCommandUi();
    // The checks follow at once without a wait, so the connection attempt has to be over when the
    // trigger returns.
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Connect")));
    session::CInstrument* instrument = view->Model().InstrumentAt(0);
    ASSERT_TRUE(instrument->Connected());

    ASSERT_TRUE(sim.Control(1, "SIM:DROP 120"));
    // The poll is what runs into the dropped link; waiting for it here lets the next two checks
    // see its outcome.
    testing_support::Sync(instrument->PollStatus());
    ASSERT_FALSE(instrument->Connected());
    ASSERT_EQ(instrument->Background(), 1) << "the loss was taken for one";

    // Forgets the boxes shown so far, so that the message found at the end can only come from the
    // steps below.
    program.App().Ui().ClearShown();
    if (GetParam().cancelReconnectFirst) {
        frame.UpdateCommandUi();
        gui_test::Trigger(frame.ActionByText(QStringLiteral("&Reconnect")));
        // Background falls from 1 to 0: the loss is no longer being reconnected, and the Connect
        // below starts from a plain disconnected instrument.
        ASSERT_EQ(instrument->Background(), 0);
    }
    frame.UpdateCommandUi();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Connect")));
    EXPECT_FALSE(instrument->Connected());
    EXPECT_TRUE(
        program.App().Ui().WasShown(QStringLiteral("Failed to connect to instrument Lab A")));
    EXPECT_EQ(frame.StatusText(), QStringLiteral("Failed to connect to instrument Lab A"));
}

INSTANTIATE_TEST_SUITE_P(Commands, OperatorConnect,
                         ::testing::Values(OperatorConnectCase{"Connect", false},
                                           OperatorConnectCase{"ReconnectThenConnect", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The connects of Connect All run side by side, so each box they would show is told to the
// instrument it names, whole: the upgrade notice of "Lab 10" is not taken for "Lab 1".
TEST(ConnectAll, EachNoticeGoesToTheInstrumentItNames) {
    // Only the second simulator gets the old firmware, and the list below gives its address to
    // "Lab 10".
    session_test::SimFleet sim(
        2, R"({"instruments":[{"select":"2","firmware":"old","version":"A.03.11"}]})");
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << error.toStdString();
    Program program;
    {
        // The inner block closes the file, which flushes it to disk before the program starts and
        // reads its list.
        QFile list(program.InstallDir() + QStringLiteral("/M318V_QVM_history.txt"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(QStringLiteral("IP=%1,Addr=1,Name=Lab 1,Last=Never\n"
                                  "IP=%2,Addr=1,Name=Lab 10,Last=Never\n")
                       .arg(sim.Address(1), sim.Address(2))
                       .toLatin1());
    }
    ASSERT_TRUE(program.Start());
    shell::CMainFrame& frame = program.Frame();
    shell::CInUseView* view = program.App().InstrumentManager()->View();
    ASSERT_TRUE(WaitUntil([&] { return view->Model().rowCount() == 2; }));
    program.App().Ui().ClearShown();
    frame.UpdateCommandUi();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("Connect &All")));
    ASSERT_EQ(program.App().Ui().Shown().size(), 1U) << "only the summary is shown";
    const QString summary = program.App().Ui().Shown().front().text;
    // The line break right after the name matters: "Lab 1" alone or "Lab 1, Lab 10" would not
    // match.
    EXPECT_TRUE(summary.contains(QStringLiteral("Upgrade required (1): Lab 10\n")))
        << summary.toStdString();
    // An instrument that needs an upgrade still counts as connected.
    EXPECT_FALSE(summary.contains(QStringLiteral("Not connected"))) << summary.toStdString();
}

}  // namespace
