// The program started on a damaged installation says each problem once where the operator
// looks: a socket time-out replaced by its default, and list lines that made no instrument.

#include <gtest/gtest.h>

#include <QFile>

#include "shell/dialogs/notify_event_display_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/in_use_view.h"
#include "tests/gui/shell/gui_fixture.h"

namespace {

TEST(StartWarnings, BadSettingAndRefusedListLinesAreShownOnce) {
    gui_test::Program program;
    program.Settings().Store().WriteText(QStringLiteral("SocketTimeout"), QStringLiteral("65536"));
    const QByteArray list =
        "IP=10.9.0.1,Addr=1,Name=Core,Last=Never\n"
        "IP=10.9.0.2,Addr=1,Name=core,Last=Never\n"
        "Addr=1,Location=rack 3,Last=Never\n";
    const QString listPath = program.InstallDir() + QStringLiteral("/M318V_QVM_history.txt");
    {
        QFile file(listPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(list);
    }
    ASSERT_TRUE(program.Start());
    const QString setting = QStringLiteral("SocketTimeout=65536 is out of range 1..3600; using 20");
    const QString duplicate = QStringLiteral("Instrument list line 2 (core) repeats the name");
    const QString nameless = QStringLiteral("Instrument list line 3 has no name");
    ASSERT_TRUE(gui_test::WaitUntil([&] {
        auto* window = program.Frame().EventWindow();
        return window != nullptr && window->Text().contains(setting) &&
               window->Text().contains(duplicate) && window->Text().contains(nameless);
    }));
    const QString text = program.Frame().EventWindow()->Text();
    EXPECT_EQ(text.count(setting), 1);
    EXPECT_EQ(text.count(duplicate), 1);
    EXPECT_EQ(text.count(nameless), 1);
    // The status bar keeps the start's last text: a notice of the results database, whose
    // connect ends after the start, follows the warnings.
    const QString database = program.App().Monitoring()->DatabaseFailure();
    EXPECT_EQ(program.Frame().StatusText(),
              database.isEmpty() ? setting : app::CMonitoringWiring::NotOpenedText(database));
    EXPECT_EQ(program.App().Core().Instruments().InstrumentCount(), 1);
    gui_test::Screenshot(program.Frame().EventWindow(), QStringLiteral("start_warnings_events"));
    gui_test::Screenshot(&program.Frame(), QStringLiteral("start_warnings_main"));

    program.Stop();
    QFile file(listPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("IP=10.9.0.1,")) << lines[0].constData();
    EXPECT_EQ(lines.mid(1, 2), list.split('\n').mid(1, 2));
}

}  // namespace
