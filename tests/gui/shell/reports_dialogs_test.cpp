/*
 * Drives the report settings dialog and the clean-up of the results database as an operator would,
 * in a complete program with simulated instruments and a database of the test's own. Dialogs are
 * modal, so a handler is registered first and does its work while the menu command or the
 * program's start is still running; flags set in the handler prove that it ran. The report tests
 * then compare the live settings, the generator's state and the saved file with what was entered.
 * The maintenance tests fill a database past its size limit before the program starts, let the
 * start offer the removal, and read the database back over a separate connection once the program
 * has stopped. The database connection is a static setting of the application, so it has to be set
 * before each start.
 */
#include "shell/dialogs/auto_reports_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QValidator>
#include <map>
#include <set>

#include "app/monitoring_wiring.h"
#include "monitoring/measurement_batch.h"
#include "monitoring/measurement_record.h"
#include "monitoring/measurement_table_definition.h"
#include "monitoring/vell_value_type.h"
#include "results/dynamic_set.h"
#include "results/report_generator_thread.h"
#include "results/results_database.h"
#include "results/results_manager.h"
#include "results/results_recorder.h"
#include "results/table_catalogue.h"
#include "results/vell_database.h"
#include "results/vell_mfc_project_set.h"
#include "shell/dialogs/database_clean_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/in_use_view.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/integration/results/engine_fixture.h"
#include "tests/integration/session/session_fixture.h"

using monitoring::MeasurementTableDefinition;

namespace {

using gui_test::Program;
using gui_test::WaitUntil;
using gui_test::WhenModal;
using results::CReportSettings;
using testing_support::EngineDatabase;
using testing_support::TestEngine;

// This is the order of the instrument list too: the dialog's rows and the expected
// "Alpha,Beta,Gamma" texts depend on it.
const QStringList kNames = {QStringLiteral("Alpha"), QStringLiteral("Beta"),
                            QStringLiteral("Gamma")};

void WriteInstrumentList(const QString& dir, const QStringList& addresses) {
    QFile list(dir + QStringLiteral("/M318V_QVM_history.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    for (int k = 0; k < kNames.size(); ++k) {
        list.write(QStringLiteral("IP=%1,Addr=1,Name=%2,Last=Never,Location=Rack %3\r\n")
                       .arg(addresses.value(k, QStringLiteral("127.0.0.1")), kNames[k])
                       .arg(k + 1)
                       .toLatin1());
    }
}

// Points the program at a database of the test's own for as long as it lives.
class DatabaseSeam {
public:
    // The setting is shared by the whole process, so two of these must not overlap: the first to
    // go would clear the connection of the other.
    explicit DatabaseSeam(const QString& connect) { shell::CVellApp::SetDatabaseConnect(connect); }
    ~DatabaseSeam() { shell::CVellApp::SetDatabaseConnect(QString()); }
    // A copy would clear the connection when it went, while the original was still meant to hold
    // it.
    DatabaseSeam(const DatabaseSeam&) = delete;
    DatabaseSeam& operator=(const DatabaseSeam&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Monitor Reports

template <typename T>
T* Child(QWidget* dialog, const char* name) {
    // Reports a missing control by its object name. It returns a value, so it cannot use ASSERT,
    // and the null pointer is handed on to the caller.
    T* child = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The entries come in the order of the list, not in the order they were checked, so the results
// can be compared as lists.
QStringList CheckedEntries(QWidget* dialog) {
    QStringList checked;
    auto* list = Child<QListWidget>(dialog, "instrumentList");
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->checkState() == Qt::Checked) {
            checked << list->item(row)->text();
        }
    }
    return checked;
}

// Returns the object name of the checked button, in the same form as the mode in Controls, or an
// empty text when none of the three is checked.
QString SelectedMode(QWidget* dialog) {
    for (const char* name : {"everyRadio", "endRadio", "noneRadio"}) {
        if (Child<QRadioButton>(dialog, name)->isChecked()) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

// The program with three instruments of a simulated fleet, the first connected and selected, so
// that "&Monitor Reports..." is offered as the operator finds it.
class MonitorReports : public ::testing::Test {
protected:
    // Prepares everything but does not start the program: each test first writes its own settings
    // and sets the database connection, and then calls StartAndConnect.
    void SetUp() override {
        QString error;
        ASSERT_TRUE(sim_.Start(&error)) << error.toStdString();
        WriteInstrumentList(program_.InstallDir(),
                            {sim_.Address(1), sim_.Address(2), sim_.Address(3)});
        QString reason;
        ASSERT_TRUE(engine_.Create(&reason)) << reason.toStdString();
        // E-mail sending counts as verified, so no verification dialog follows an OK here.
        program_.Settings().Store().WriteText(QStringLiteral("EmailTested"), QStringLiteral("Y"));
    }

    // Needs a DatabaseSeam that is still alive, as the last check shows. It can be called again
    // after Stop, which is how a restart is tested.
    void StartAndConnect() {
        ASSERT_TRUE(program_.Start());
        shell::CInUseView* view = program_.App().InstrumentManager()->View();
        ASSERT_EQ(view->Model().rowCount(), 3);
        view->SelectRow(0);
        program_.Frame().UpdateCommandUi();
        gui_test::Trigger(program_.Frame().ActionByText(QStringLiteral("&Connect")));
        ASSERT_TRUE(WaitUntil([view] { return view->Model().InstrumentAt(0)->Connected(); }));
        ASSERT_TRUE(program_.App().DatabaseConnected());
    }

    // Opens the dialog from the menu and works it; false when it never came.
    bool WorkDialog(const std::function<void(shell::CAutoReports*)>& act) {
        bool shown = false;
        // The handler must be in place before the action is triggered, because the trigger does
        // not return while the modal dialog is open.
        WhenModal<shell::CAutoReports>([&](shell::CAutoReports* dialog) {
            shown = true;
            act(dialog);
            // Closes a dialog that the test left open, for instance when an ASSERT returned early
            // from its function. Otherwise the modal loop would go on and the test would hang.
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        program_.Frame().UpdateCommandUi();
        QAction* action = program_.Frame().ActionByText(QStringLiteral("&Monitor Reports..."));
        EXPECT_TRUE(action->isEnabled());
        gui_test::Trigger(action);
        return shown;
    }

    // Asks the running program each time, so that after a restart the settings of the new run are
    // read and not those of the old one.
    CReportSettings& Settings() { return program_.App().Monitoring()->ReportSettings(); }
    bool GeneratorEnabled() {
        return program_.App().Monitoring()->Manager()->Generator().Enabled();
    }

    // The program is declared last and so destroyed first, while the instruments and the database
    // it uses still exist.
    session_test::SimFleet sim_{3};
    EngineDatabase engine_{TestEngine::Sqlite};
    Program program_;
};

// One complete state of the dialog's input. The tests fill it by position, so a new or moved field
// changes the meaning of every braced list below.
struct Controls {
    const char* mode;  // the radio button's object name
    bool window;
    bool email;
    const char* emailText;
    bool pager;
    const char* pagerText;
    // Kept as text, so that an empty period or one too large for a number can be entered as well.
    const char* period;
    QStringList checked;
};

// Sets every control, including those to be cleared, so nothing is left over from the settings or
// from an earlier call. QLineEdit::setText does not ask the validator, so periods that could not
// be typed still reach the check behind OK.
void SetControls(shell::CAutoReports* dialog, const Controls& c) {
    Child<QRadioButton>(dialog, c.mode)->setChecked(true);
    Child<QCheckBox>(dialog, "windowCheck")->setChecked(c.window);
    Child<QCheckBox>(dialog, "emailCheck")->setChecked(c.email);
    Child<QLineEdit>(dialog, "emailEdit")->setText(QString::fromLatin1(c.emailText));
    Child<QCheckBox>(dialog, "pagerCheck")->setChecked(c.pager);
    Child<QLineEdit>(dialog, "pagerEdit")->setText(QString::fromLatin1(c.pagerText));
    Child<QLineEdit>(dialog, "minutesEdit")->setText(QString::fromLatin1(c.period));
    auto* list = Child<QListWidget>(dialog, "instrumentList");
    for (int row = 0; row < list->count(); ++row) {
        list->item(row)->setCheckState(c.checked.contains(list->item(row)->text()) ? Qt::Checked
                                                                                   : Qt::Unchecked);
    }
}

// The dialog opens from the settings: exactly matching names checked, output boxes, the last
// recipients typed when the settings hold none, the mode's radio button; Cancel keeps all.
TEST_F(MonitorReports, OpensFromTheSettingsAndCancelKeepsThem) {
    // The last recipients are stored before the start, and the cases below show them just where
    // the settings hold no recipient of their own.
    program_.Settings().Store().WriteText(QStringLiteral("LastEmail"),
                                          QStringLiteral("last@example.com"));
    program_.Settings().Store().WriteText(QStringLiteral("LastSMS"),
                                          QStringLiteral("07700900123@pager.example.com"));
    DatabaseSeam seam(engine_.ConnectString());
    StartAndConnect();

    // In the first case " Gamma " matches once its spaces are trimmed, "beta" fails on its case
    // and the empty entry is passed over, which leaves Alpha and Gamma in list order. Its outputs
    // 1 and 4 check the window and pager boxes; 16 belongs to none of the three boxes and must not
    // disturb them. The third case shows that each recipient falls back separately: the e-mail
    // address does, the pager address does not.
    const struct {
        const char* name;
        const char* instruments;
        int mode;
        qint32 outputs;
        const char* email;
        const char* pager;
        QStringList checked;
        const char* radio;
        bool window, emailBox, pagerBox;
        const char* emailShown;
        const char* pagerShown;
    } cases[] = {
        // clang-format off
        // name                          stored: instruments, mode, outputs, e-mail, pager
        //                               shown: checked entries, radio, three boxes, both texts
        {"end only, last recipients",    " Gamma , beta,,Alpha", CReportSettings::kEndOnly, 1 | 4 | 16, "", "",
                                         {"Alpha", "Gamma"}, "endRadio", true, false, true,
                                         "last@example.com", "07700900123@pager.example.com"},
        {"periodic, own recipients",     "Beta", CReportSettings::kPeriodic, 2, "ops@example.com", "pager@example.com",
                                         {"Beta"}, "everyRadio", false, true, false,
                                         "ops@example.com", "pager@example.com"},
        {"no report, nothing included",  "", CReportSettings::kNoReport, 0, "", "x@example.com",
                                         {}, "noneRadio", false, false, false,
                                         "last@example.com", "x@example.com"},
        // clang-format on
    };
    for (const auto& c : cases) {
        // This is a reference to the program's live settings, so the dialog opens from the values
        // written here without OK having been pressed.
        CReportSettings& settings = Settings();
        settings.instruments = QString::fromLatin1(c.instruments);
        settings.mode = c.mode;
        settings.period = QStringLiteral("45");
        settings.outputs = c.outputs;
        settings.emailRecipients = QString::fromLatin1(c.email);
        settings.pagerRecipients = QString::fromLatin1(c.pager);
        // The text that would be saved serves as a snapshot of all the settings that go into the
        // file.
        const QByteArray before = settings.FileText();
        const bool shown = WorkDialog([&](shell::CAutoReports* dialog) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Monitor Reports"));
            auto* list = Child<QListWidget>(dialog, "instrumentList");
            // A fatal failure here leaves just this function; WorkDialog then cancels the dialog
            // and the test goes on to its own checks.
            ASSERT_EQ(list->count(), 3);
            EXPECT_EQ(list->item(0)->text(), QStringLiteral("Alpha"));
            EXPECT_EQ(list->item(2)->text(), QStringLiteral("Gamma"));
            EXPECT_EQ(CheckedEntries(dialog), c.checked) << c.name;
            EXPECT_EQ(SelectedMode(dialog), QString::fromLatin1(c.radio)) << c.name;
            EXPECT_EQ(Child<QCheckBox>(dialog, "windowCheck")->isChecked(), c.window) << c.name;
            EXPECT_EQ(Child<QCheckBox>(dialog, "emailCheck")->isChecked(), c.emailBox) << c.name;
            EXPECT_EQ(Child<QCheckBox>(dialog, "pagerCheck")->isChecked(), c.pagerBox) << c.name;
            EXPECT_EQ(Child<QLineEdit>(dialog, "emailEdit")->text(),
                      QString::fromLatin1(c.emailShown))
                << c.name;
            EXPECT_EQ(Child<QLineEdit>(dialog, "pagerEdit")->text(),
                      QString::fromLatin1(c.pagerShown))
                << c.name;
            EXPECT_EQ(Child<QLineEdit>(dialog, "minutesEdit")->text(), QStringLiteral("45"));
            EXPECT_EQ(Child<QLineEdit>(dialog, "emailEdit")->maxLength(), 128);
            EXPECT_EQ(Child<QLineEdit>(dialog, "pagerEdit")->maxLength(), 128);
            if (c.mode == CReportSettings::kEndOnly) {
                gui_test::Screenshot(dialog, QStringLiteral("reports-01-monitor-reports"));
            }
            // Everything changed, then cancelled.
            SetControls(dialog, {"everyRadio", true, true, "new@example.com", true,
                                 "new@pager.example.com", "5", kNames});
            dialog->reject();
        });
        ASSERT_TRUE(shown) << c.name;
        EXPECT_EQ(Settings().FileText(), before) << c.name;
        // The list must come back character for character, with its spaces and the unmatched
        // "beta". Reading it into the dialog may not tidy the stored text.
        EXPECT_EQ(Settings().instruments, QString::fromLatin1(c.instruments)) << c.name;
    }
    // Cancel applied nothing either: the generator is still off as at start.
    EXPECT_FALSE(GeneratorEnabled());
}

// OK takes the checked entries in list order, the boxes whatever their check boxes say, the
// outputs whose recipients are filled in, and a mode that falls back to no report without any
// output; the generator follows at once.
TEST_F(MonitorReports, OkSetsOutputsModeAndAppliesThem) {
    DatabaseSeam seam(engine_.ConnectString());
    StartAndConnect();
    // Outputs add up from 1 for the window, 2 for e-mail and 4 for the pager. An e-mail box that
    // is checked but empty yields 0, and with no output the periodic choice becomes no report. In
    // the third case the e-mail address is filled in but unchecked, so 4 alone remains, and Gamma
    // and Beta are stored as "Beta,Gamma". The last case shows that the generator runs even with
    // no instrument checked.
    const struct {
        const char* name;
        Controls controls;
        qint32 outputs;
        int mode;
        const char* instruments;
        bool enabled;
    } cases[] = {
        // clang-format off
        // name                              radio, window, e-mail box and text, pager box and text, period, checked
        //                                   -> outputs, mode, instruments text, generator enabled
        {"e-mail checked with an empty box", {"everyRadio", false, true, "", false, "", "30", {"Alpha"}},
                                             0, CReportSettings::kNoReport, "Alpha", false},
        {"none selected",                    {"noneRadio", true, true, "ops@example.com", false, "", "30", kNames},
                                             1 | 2, CReportSettings::kNoReport, "Alpha,Beta,Gamma", false},
        {"end only, no period needed",       {"endRadio", false, false, "ops@example.com", true, "pager@example.com",
                                              "", {"Gamma", "Beta"}},
                                             4, CReportSettings::kEndOnly, "Beta,Gamma", true},
        {"periodic",                         {"everyRadio", true, false, "", false, "", "15", {"Gamma"}},
                                             1, CReportSettings::kPeriodic, "Gamma", true},
        {"periodic by e-mail and pager",     {"everyRadio", false, true, "ops@example.com", true, "pager@example.com",
                                              "60", {}},
                                             2 | 4, CReportSettings::kPeriodic, "", true},
        // clang-format on
    };
    for (const auto& c : cases) {
        bool accepted = false;
        ASSERT_TRUE(WorkDialog([&](shell::CAutoReports* dialog) {
            SetControls(dialog, c.controls);
            dialog->accept();
            // Both conditions are needed: an OK that is refused leaves the dialog visible, and the
            // result tells acceptance from a cancel.
            accepted = !dialog->isVisible() && dialog->result() == QDialog::Accepted;
        }));
        ASSERT_TRUE(accepted) << c.name;
        const CReportSettings& settings = Settings();
        EXPECT_EQ(settings.outputs, c.outputs) << c.name;
        EXPECT_EQ(settings.mode, c.mode) << c.name;
        EXPECT_EQ(settings.instruments, QString::fromLatin1(c.instruments)) << c.name;
        // The period and both recipients are kept as typed whether they are in use or not: an
        // empty period under end only, or an address whose box is unchecked.
        EXPECT_EQ(settings.period, QString::fromLatin1(c.controls.period)) << c.name;
        EXPECT_EQ(settings.emailRecipients, QString::fromLatin1(c.controls.emailText)) << c.name;
        EXPECT_EQ(settings.pagerRecipients, QString::fromLatin1(c.controls.pagerText)) << c.name;
        EXPECT_EQ(GeneratorEnabled(), c.enabled) << c.name;
    }
}

// A periodic choice with a period of 0, or none, or one too large for a number, would make every
// check of the generator find the period elapsed: OK refuses it and the dialog stays open.
TEST_F(MonitorReports, PeriodicChoiceNeedsAPeriodOfAtLeastOneMinute) {
    DatabaseSeam seam(engine_.ConnectString());
    StartAndConnect();
    const QString refusal =
        QStringLiteral("Please enter the number of minutes between reports (at least 1).");
    ASSERT_TRUE(WorkDialog([&](shell::CAutoReports* dialog) {
        // "0" and "000" are both zero minutes, the empty text is no number, and 99999999999 is
        // beyond the 2147483647 that 32 bits can hold. One dialog serves all four, because each
        // refusal leaves it open.
        for (const char* period : {"0", "", "000", "99999999999"}) {
            // Cleared for each period, so that the refusal found below belongs to this attempt and
            // not to the one before.
            program_.App().Ui().ClearShown();
            SetControls(dialog, {"everyRadio", true, false, "", false, "", period, kNames});
            dialog->accept();
            EXPECT_TRUE(dialog->isVisible()) << period;
            EXPECT_TRUE(program_.App().Ui().WasShown(refusal)) << period;
        }
        // Digits only can be typed.
        auto* minutes = Child<QLineEdit>(dialog, "minutesEdit");
        for (const char* typed : {"1a", "-2", "1.5", " 3"}) {
            QString text = QString::fromLatin1(typed);
            int position = 0;
            // Invalid, unlike Intermediate, makes the line edit reject the keystroke at once. The
            // text is a local copy because validate takes it and the position by reference and may
            // change them.
            EXPECT_EQ(minutes->validator()->validate(text, position), QValidator::Invalid) << typed;
        }
        // The other controls still hold the last refused input, with window output and every
        // instrument checked, so the period is the one thing that changes between refusal and
        // acceptance.
        minutes->setText(QStringLiteral("12"));
        program_.App().Ui().ClearShown();
        dialog->accept();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_TRUE(program_.App().Ui().Shown().empty());
    }));
    EXPECT_EQ(Settings().mode, CReportSettings::kPeriodic);
    EXPECT_EQ(Settings().PeriodMinutes(), 12);
    EXPECT_TRUE(GeneratorEnabled());
}

// With "ReportPersist" the choices come back after a restart from the autoreport file, the
// window output switched off included.
TEST_F(MonitorReports, ChoicesSurviveARestartThroughTheAutoreportFile) {
    // Without this flag the choices are not expected back, so it has to be set before the first
    // start.
    program_.Settings().Store().WriteFlag(QStringLiteral("ReportPersist"));
    DatabaseSeam seam(engine_.ConnectString());
    StartAndConnect();
    ASSERT_TRUE(WorkDialog([](shell::CAutoReports* dialog) {
        SetControls(dialog, {"everyRadio",
                             false,
                             true,
                             "ops@example.com",
                             true,
                             "pager@example.com",
                             "20",
                             {"Alpha", "Gamma"}});
        dialog->accept();
    }));
    // The program is stopped before its file is read and stays down until the file is closed
    // again, so the two do not use it at the same time.
    program_.Stop();
    QFile file(program_.InstallDir() + QStringLiteral("/M318V_QVM_autoreport.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The Display line has one letter for each output in use, here E and S for e-mail and SMS; the
    // window output, switched off, adds none. There is no line end after the last line.
    EXPECT_EQ(file.readAll(),
              QByteArray("Instruments=Alpha,Gamma\r\nGeneration=Periodic\r\nPeriod=20\r\n"
                         "Display=ES\r\nEmail=ops@example.com\r\nSMS=pager@example.com"));
    file.close();

    // The same folder, database and simulated instruments serve the second run, so the autoreport
    // file is what brings the choices back.
    StartAndConnect();
    EXPECT_EQ(Settings().instruments, QStringLiteral("Alpha,Gamma"));
    EXPECT_EQ(Settings().mode, CReportSettings::kPeriodic);
    EXPECT_EQ(Settings().outputs, 2 | 4);
    EXPECT_TRUE(GeneratorEnabled());
    // The function leaves the dialog open, and WorkDialog cancels it.
    ASSERT_TRUE(WorkDialog([](shell::CAutoReports* dialog) {
        EXPECT_EQ(CheckedEntries(dialog), (QStringList{"Alpha", "Gamma"}));
        EXPECT_EQ(SelectedMode(dialog), QStringLiteral("everyRadio"));
        EXPECT_EQ(Child<QLineEdit>(dialog, "minutesEdit")->text(), QStringLiteral("20"));
        EXPECT_FALSE(Child<QCheckBox>(dialog, "windowCheck")->isChecked());
        EXPECT_TRUE(Child<QCheckBox>(dialog, "emailCheck")->isChecked());
        EXPECT_TRUE(Child<QCheckBox>(dialog, "pagerCheck")->isChecked());
        EXPECT_EQ(Child<QLineEdit>(dialog, "emailEdit")->text(), QStringLiteral("ops@example.com"));
        EXPECT_EQ(Child<QLineEdit>(dialog, "pagerEdit")->text(),
                  QStringLiteral("pager@example.com"));
    }));
}

// ---------------------------------------------------------------------------------------------
// Database Maintenance

constexpr qint64 kStart = 1767225600;  // 1 January 2026
// Serves both as the number of runs and as the number of the last one, the run of Gamma that stays
// open.
constexpr int kRuns = 13;

// The column is defined under its bracketed name, while Record gives its value under the plain
// one. Both must name the same column.
MeasurementTableDefinition Definition() {
    MeasurementTableDefinition definition(QStringLiteral("SDH Errors"));
    definition.AddColumn(MeasurementTableDefinition::Bracketed(QStringLiteral("Count")),
                         QStringLiteral("int"));
    return definition;
}

monitoring::MeasurementRecord Record(const QString& instrument, const QString& measurement,
                                     qint32 value, qint64 time) {
    monitoring::MeasurementRecord record(instrument, QStringLiteral("SDH Errors"), measurement,
                                         time);
    record.AddValue(QStringLiteral("Count"), std::make_unique<monitoring::CVellLongType>(value));
    return record;
}

// Both connections go to the same database, so whatever is read or written here is in the one the
// program uses.
results::ConnectOptions Options(const QString& connect) {
    results::ConnectOptions options;
    options.firstConnect = options.secondConnect = connect;
    options.dataFile = QStringLiteral("no such file");  // no size check while the test looks
    return options;
}

// Runs 1 to 12 of Alpha, ended, run 1 with `bulk` extra rows; run 13 of Gamma that never ended.
// Every run has two measurement rows of its own.
void RecordRuns(const QString& connect, int bulk) {
    results::ResultsDatabase db;
    ASSERT_TRUE(db.Connect(Options(connect)));
    // The table must be known for both instruments before the first batch is recorded.
    for (const QString& name : {QStringLiteral("Alpha"), QStringLiteral("Gamma")}) {
        ASSERT_TRUE(db.Catalogue()->RegisterDefinitions(name, {Definition()}, *db.Recorder()));
    }
    for (int run = 1; run <= kRuns; ++run) {
        const QString name = run < kRuns ? QStringLiteral("Alpha") : QStringLiteral("Gamma");
        // The runs start an hour apart, and those that end do so after 1800 seconds. Run 1 starts
        // at kStart + 3600.
        const qint64 start = kStart + run * 3600;
        ASSERT_TRUE(db.Recorder()->StartTestRun(name, QStringLiteral("Rack %1").arg(run), start));
        monitoring::MeasurementBatch batch;
        batch.Add(Record(name, QStringLiteral("B1"), run, start + 1));
        batch.Add(Record(name, QStringLiteral("B2"), run, start + 2));
        // The condition on the run is part of the loop, so the other runs add nothing here. The
        // remainder gives 100 different measurement names, used in turn, while each row has a
        // value and a time of its own. With a bulk of 12000, run 1 ends up with 12002 rows.
        for (int i = 0; run == 1 && i < bulk; ++i) {
            batch.Add(Record(name, QStringLiteral("Far-end block error seconds %1").arg(i % 100), i,
                             start + 3 + i));
        }
        ASSERT_TRUE(db.Recorder()->RecordBatch(batch));
        // Run 13 is left without an end, which the clean-up dialog must show as "No End Time
        // Recorded".
        if (run < kRuns) {
            ASSERT_TRUE(db.Recorder()->EndTestRun(name, start + 1800));
        }
    }
}

struct Stored {
    std::set<qint32> runs;
    // A multiset keeps duplicates, so count(1) is the number of rows that run 1 still has.
    std::multiset<qint32> rowRuns;  // the test run of every measurement row
};

// Uses a connection of its own, so it sees what is really stored and not what the program holds in
// memory. The tests call it after Stop.
Stored ReadStored(const QString& connect) {
    Stored stored;
    results::ResultsDatabase db;
    EXPECT_TRUE(db.Connect(Options(connect)));
    // Without a usable database the result stays empty, and the caller's comparison fails instead
    // of the reads below.
    if (!db.IsInitialised()) {
        return stored;
    }
    std::vector<results::TestRunRow> runs;
    EXPECT_TRUE(db.FirstTestRuns()->ReadAll(&runs));
    for (const results::TestRunRow& run : runs) {
        stored.runs.insert(run.testRun);
    }
    results::CDynamicReadOnlySet set(QString(), {QStringLiteral("Result ID")});
    EXPECT_TRUE(set.Discover(*db.First(), QStringLiteral("SDH Errors")));
    EXPECT_TRUE(set.Open());
    while (set.MoveNext()) {
        stored.rowRuns.insert(set.Value(1)->GetLong());
    }
    // Checked after the loop, so that a read that broke off early is not mistaken for the complete
    // table.
    EXPECT_FALSE(set.Failed());
    return stored;
}

std::set<qint32> AllRuns() {
    std::set<qint32> runs;
    for (int run = 1; run <= kRuns; ++run) {
        runs.insert(run);
    }
    return runs;
}

// With a hundred instruments in the list, one click ticks them all for the report and one
// clears them.
TEST(MonitorReportsDialog, OneClickTicksOrClearsEveryInstrument) {
    // The dialog is built directly from a list and settings, without a program, an instrument or a
    // database.
    QStringList names;
    for (int k = 1; k <= 100; ++k) {
        // The number is padded with zeros to three digits, so 7 gives "Lab 007", the one name the
        // settings below include.
        names << QStringLiteral("Lab %1").arg(k, 3, 10, QLatin1Char('0'));
    }
    results::CReportSettings settings;
    settings.instruments = QStringLiteral("Lab 007");
    shell::CAutoReports dialog(names, settings, QString(), QString());
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("instrumentList"));
    auto* selectAll = dialog.findChild<QPushButton*>(QStringLiteral("selectAllInstruments"));
    auto* clearAll = dialog.findChild<QPushButton*>(QStringLiteral("clearAllInstruments"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(selectAll, nullptr);
    ASSERT_NE(clearAll, nullptr);
    const auto checked = [list] {
        int count = 0;
        for (int row = 0; row < list->count(); ++row) {
            count += list->item(row)->checkState() == Qt::Checked ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(checked(), 1);
    // In a dialog, Enter can press a button that is an automatic default. With that on, Enter in a
    // text field could check every instrument.
    EXPECT_FALSE(selectAll->autoDefault());
    selectAll->click();
    EXPECT_EQ(checked(), 100);
    dialog.show();
    gui_test::Screenshot(&dialog, QStringLiteral("monitor-reports-all-instruments"));
    dialog.accept();
    EXPECT_EQ(dialog.Settings().instruments, names.join(QLatin1Char(',')));
    // The dialog is closed by now but still exists, so its buttons can go on being used; the
    // accepted settings were compared before this.
    clearAll->click();
    EXPECT_EQ(checked(), 0);
}

// The results database on each engine, over its limit of 1 MB, with the instruments listed.
class DatabaseMaintenanceTest : public ::testing::TestWithParam<TestEngine> {
protected:
    void SetUp() override {
        QString reason;
        // A PostgreSQL server may be missing on a developer's machine, so that engine is skipped
        // unless a server is required. SQLite needs no server, and a failure there is a real one.
        if (!engine_.Create(&reason)) {
            if (GetParam() == TestEngine::PostgreSql && !EngineDatabase::ServerRequired()) {
                GTEST_SKIP() << reason.toStdString();
            }
            FAIL() << reason.toStdString();
        }
        WriteInstrumentList(program_.InstallDir(), {});
        QDir(program_.InstallDir()).mkpath(QStringLiteral("Database"));
        dataFile_ = program_.InstallDir() + QStringLiteral("/Database/VellDatabase.mdb");
        if (GetParam() == TestEngine::Sqlite) {
            // The program's own data file: the database made by the install scripts, grown by
            // the rows of the first run past the limit.
            ASSERT_TRUE(QFile::copy(engine_.Folder() + QStringLiteral("/Database/VellDatabase.mdb"),
                                    dataFile_));
            connect_ = QStringLiteral("Driver=SQLite3;Database=%1;FKSupport=1;Timeout=60000")
                           .arg(dataFile_);
            // A fatal failure inside RecordRuns ends just that function. This wrapper makes it end
            // the setup as well, so that no test runs on a half-filled database.
            ASSERT_NO_FATAL_FAILURE(RecordRuns(connect_, 12000));
        } else {
            // The server keeps its data elsewhere; the check still reads the installation
            // folder's file.
            connect_ = engine_.ConnectString();
            ASSERT_NO_FATAL_FAILURE(RecordRuns(connect_, 0));
            QFile file(dataFile_);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The check looks at the file's size alone, so a file of the right length is enough.
            // 1500000 bytes is past the limit and is reported as 1 MB.
            ASSERT_TRUE(file.resize(1500000));
        }
        // Guards the premise of these tests: with a smaller file the question would not come up,
        // and they would fail without a clear reason.
        ASSERT_GT(QFileInfo(dataFile_).size(), 1000000);
        program_.Settings().Store().WriteNumber(QStringLiteral("DatabaseWarn"), 1);
        // Made here and not as a plain member, because the connection string is not known until
        // the engine's branch above has run.
        seam_ = std::make_unique<DatabaseSeam>(connect_);
    }
    // The program is stopped before the connection is cleared. Google Test calls this after a
    // skipped or failed setup too, so both steps must also work when nothing was started and no
    // seam was made.
    void TearDown() override {
        program_.Stop();
        seam_.reset();
    }

    // The division drops the fraction, as the program's own text does: 1999999 bytes would still
    // be 1 MB. The size is read at the time of the call, so the number of whole megabytes must not
    // have changed since the question was asked.
    QString Question() const {
        return QStringLiteral(
                   "The results database has reached %1 MB. Do you want to select some results "
                   "to remove?")
            .arg(QFileInfo(dataFile_).size() / 1000000);
    }

    EngineDatabase engine_{GetParam()};
    Program program_;
    QString dataFile_;
    QString connect_;
    std::unique_ptr<DatabaseSeam> seam_;
};

// The size question answered Yes lists every run of the database, none checked and with Cancel
// the default button; the question counts what is checked. The chosen ones go with their rows
// in batches of ten while a window counts them under the wait cursor, the others stay.
TEST_P(DatabaseMaintenanceTest, ChosenRunsAreDeletedWithTheirRows) {
    bool listed = false;
    // Registered before the start, because the question and this dialog come up while the program
    // is still starting.
    WhenModal<shell::CDatabaseCleanDialog>([&](shell::CDatabaseCleanDialog* dialog) {
        listed = true;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Database Maintenance"));
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("testRunList"));
        ASSERT_NE(list, nullptr);
        // Fatal, because the lines below go straight to the entry at kRuns - 1 and would otherwise
        // use a null item.
        ASSERT_EQ(list->count(), kRuns);
        for (int row = 0; row < list->count(); ++row) {
            EXPECT_EQ(list->item(row)->checkState(), Qt::Unchecked) << row;
        }
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        QPushButton* remove = buttons->button(QDialogButtonBox::Ok);
        EXPECT_TRUE(buttons->button(QDialogButtonBox::Cancel)->isDefault());
        EXPECT_FALSE(remove->isDefault());
        EXPECT_FALSE(remove->isEnabled());
        auto* question = dialog->findChild<QLabel*>(QStringLiteral("question"));
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(),
                  QStringLiteral("Check the test runs to remove (%1 listed).").arg(kRuns));
        // The entries follow the order of recording: row 0 is run 1 in Rack 1, and the last row is
        // run 13 of Gamma.
        EXPECT_TRUE(list->item(0)->text().startsWith(QStringLiteral("Alpha (Rack 1)  : ")))
            << list->item(0)->text().toStdString();
        EXPECT_FALSE(list->item(0)->text().contains(QStringLiteral("No End Time Recorded")));
        EXPECT_TRUE(list->item(kRuns - 1)->text().startsWith(
            QStringLiteral("Gamma (Rack %1)  : ").arg(kRuns)));
        EXPECT_TRUE(
            list->item(kRuns - 1)->text().endsWith(QStringLiteral(" -> No End Time Recorded")));
        EXPECT_EQ(dialog->findChild<QLabel*>()->text(),
                  QStringLiteral("&Select Test Runs to be removed from the results database:"));

        // With nothing checked yet, this shows that clearing an empty choice leaves it empty.
        dialog->findChild<QPushButton*>(QStringLiteral("selectNone"))->click();
        for (int row = 0; row < list->count(); ++row) {
            EXPECT_EQ(list->item(row)->checkState(), Qt::Unchecked) << row;
        }
        dialog->findChild<QPushButton*>(QStringLiteral("selectAll"))->click();
        for (int row = 0; row < list->count(); ++row) {
            EXPECT_EQ(list->item(row)->checkState(), Qt::Checked) << row;
        }
        // Keep run 2 and the open run 13; 11 runs go, in two batches.
        list->item(1)->setCheckState(Qt::Unchecked);
        list->item(kRuns - 1)->setCheckState(Qt::Unchecked);
        EXPECT_TRUE(remove->isEnabled());
        EXPECT_EQ(question->text(),
                  QStringLiteral("Remove 11 of %1 test runs from the results database? Removed "
                                 "runs cannot be brought back.")
                      .arg(kRuns));
        gui_test::Screenshot(dialog, QStringLiteral("reports-02-database-maintenance"));
        dialog->accept();
    });

    // What the progress window says while the batches go, how often the window's timers ran
    // meanwhile (the pause between two batches keeps them running), and the cursor.
    QStringList progressTexts;
    std::map<QString, int> ticks;
    bool waitCursor = false;
    bool shotTaken = false;
    // The timer ticks while events are being processed. Its ticks during the removal are therefore
    // the proof that the windows stay responsive.
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The start is still running and the window belongs to it, so the window is looked for
        // among all the top-level widgets of the application.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* progress = qobject_cast<shell::CDatabaseCleanProgress*>(widget);
            if (progress == nullptr || !progress->isVisible()) {
                continue;
            }
            const QString text =
                progress->findChild<QLabel*>(QStringLiteral("progressText"))->text();
            if (!progressTexts.contains(text)) {
                progressTexts << text;
            }
            ++ticks[text];
            // Stays true once the wait cursor has been seen, since the cursor is back to normal by
            // the time the test can check.
            waitCursor = waitCursor || (QApplication::overrideCursor() != nullptr &&
                                        QApplication::overrideCursor()->shape() == Qt::WaitCursor);
            if (!shotTaken && text.startsWith(QStringLiteral("10 "))) {
                // Set before the screenshot, so that a tick arriving while it is being taken would
                // not take a second one.
                shotTaken = true;
                gui_test::Screenshot(progress, QStringLiteral("reports-03-database-progress"));
            }
        }
    });
    watch.start();
    // Returns after the whole removal, so everything the handler and the timer gathered can be
    // checked from here on.
    ASSERT_TRUE(program_.Start());
    watch.stop();
    EXPECT_TRUE(listed);
    EXPECT_TRUE(program_.App().Ui().WasShown(Question()));
    // Fatal, since the checks below read the first box shown, and that has to be the size
    // question.
    ASSERT_FALSE(program_.App().Ui().Shown().empty());
    EXPECT_EQ(program_.App().Ui().Shown().front().caption, QStringLiteral("Results"));
    EXPECT_EQ(program_.App().Ui().Shown().front().buttons, platform::MessageButtons::YesNo);
    EXPECT_EQ(program_.App().Ui().Shown().front().icon, platform::MessageIcon::Question);
    EXPECT_TRUE(progressTexts.contains(QStringLiteral("10 of 11 test runs removed")))
        << progressTexts.join(QLatin1Char('|')).toStdString();
    // Ten ticks at an interval of 10 ms mean that the text stood for roughly a tenth of a second
    // with events running. Without a pause between the batches there would be hardly any.
    EXPECT_GE(ticks[QStringLiteral("10 of 11 test runs removed")], 10);
    EXPECT_TRUE(waitCursor);
    // The deletion is over before the program goes on: no progress window, the arrow again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(program_.App().DatabaseConnected());
    program_.Stop();

    const Stored stored = ReadStored(connect_);
    EXPECT_EQ(stored.runs, (std::set<qint32>{2, kRuns}));
    // The runs that are kept have their two rows each, and no row of a removed run is left behind.
    // On SQLite that includes the 12000 extra rows of run 1.
    EXPECT_EQ(stored.rowRuns, (std::multiset<qint32>{2, 2, kRuns, kRuns}));
}

// Cancel, and OK with every entry unchecked, delete nothing.
TEST_P(DatabaseMaintenanceTest, CancelOrNothingCheckedKeepsEveryRun) {
    const struct {
        const char* name;
        bool cancel;
    } cases[] = {{"cancel", true}, {"nothing checked", false}};
    // Both cases use the same database, one after the other. As the first deletes nothing, the
    // file is still over its limit and the second start asks again.
    for (const auto& c : cases) {
        bool listed = false;
        WhenModal<shell::CDatabaseCleanDialog>([&](shell::CDatabaseCleanDialog* dialog) {
            listed = true;
            EXPECT_EQ(dialog->findChild<QListWidget*>()->count(), kRuns);
            if (c.cancel) {
                dialog->reject();
                return;
            }
            dialog->findChild<QPushButton*>(QStringLiteral("selectNone"))->click();
            // Calls accept directly, because the OK button is disabled while nothing is checked.
            // The dialog must cope with an empty choice by itself.
            dialog->accept();
        });
        ASSERT_TRUE(program_.Start()) << c.name;
        EXPECT_TRUE(listed) << c.name;
        EXPECT_TRUE(program_.App().DatabaseConnected()) << c.name;
        program_.Stop();
        const Stored stored = ReadStored(connect_);
        EXPECT_EQ(stored.runs, AllRuns()) << c.name;
        // Run 1 has the two rows that every run gets, plus the 12000 extra ones recorded for
        // SQLite alone.
        EXPECT_EQ(stored.rowRuns.count(1), GetParam() == TestEngine::Sqlite ? 12002U : 2U)
            << c.name;
    }
}

// Every maintenance test runs once for each engine. The function supplies the last part of the
// test's name, which may hold letters, digits and underscores, so a failure shows "Sqlite" or
// "PostgreSql" instead of a number.
INSTANTIATE_TEST_SUITE_P(Engines, DatabaseMaintenanceTest,
                         ::testing::Values(TestEngine::Sqlite, TestEngine::PostgreSql),
                         [](const auto& engine) {
                             return std::string(engine.param == TestEngine::Sqlite ? "Sqlite"
                                                                                   : "PostgreSql");
                         });

}  // namespace
