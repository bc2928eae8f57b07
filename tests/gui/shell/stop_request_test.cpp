// A stop request from the operating system while a status poll waits on a silent instrument.

#include "shell/frames/main_frame.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <csignal>

#include "link/timed_socket.h"
#include "session/instrument.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/in_use_view.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/sync.h"

namespace {

using gui_test::Program;
using gui_test::WaitUntil;

// SIGTERM ends the wait at once and closes the program as File > Exit does, without asking and
// without taking the ended wait for a lost connection.
TEST(StopRequest, SigtermClosesTheProgramWithoutWaitingOnASilentInstrument) {
    session_test::SimFleet sim(1);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << error.toStdString();

    Program program;
    gui_test::WhenNewInstrument(sim.Address(1), QStringLiteral("Lab A"));
    ASSERT_TRUE(program.Start());
    program.App().Core().Context().socketTimeoutSeconds = 60;
    shell::CMainFrame& frame = program.Frame();
    shell::CInUseView* view = program.App().InstrumentManager()->View();
    ASSERT_TRUE(WaitUntil([&] { return view->Model().rowCount() == 1; }));
    view->SelectRow(0);
    frame.UpdateCommandUi();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Connect")));
    session::CInstrument* instrument = view->Model().InstrumentAt(0);
    ASSERT_TRUE(instrument->Connected());
    ASSERT_TRUE(sim.Control(1, "SIM:STALL 120"));
    program.App().Ui().ClearShown();

    QElapsedTimer elapsed;
    QTimer::singleShot(300, [&elapsed] {
        elapsed.start();
        ::raise(SIGTERM);
    });
    testing_support::Sync(
        instrument->PollStatus());  // waits on the stalled instrument until the stop ends it
    EXPECT_TRUE(WaitUntil([&] { return frame.isHidden(); }, 5000));
    EXPECT_LT(elapsed.elapsed(), 3000);
    EXPECT_TRUE(program.App().ExitConfirmed());
    EXPECT_FALSE(
        program.App().Ui().WasShown(QStringLiteral("Are you sure you wish to exit Linescope?")));
    EXPECT_FALSE(frame.StatusText().contains(QStringLiteral("lost")))
        << frame.StatusText().toStdString();
    program.Stop();
    scpi::CTimedSocket::ClearStop();
}

}  // namespace
