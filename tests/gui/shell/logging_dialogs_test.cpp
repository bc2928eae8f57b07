/*
 * Exercises the dialogs for logging setup, upload and opening, with the whole program running
 * against one simulated instrument. The fixture starts the simulator, then the program, and
 * connects; a test then puts files and notes on the instrument by simulator commands and works the
 * dialogs through their child widgets. Messages are mostly answered from a script and recorded, so
 * tests clear the record before a step and inspect it afterwards. Copies and removals run on after
 * the click, which is why the tests wait for Busy() to end before reading a result. The upload
 * dialog is opened directly where a test works it step by step, and through the menu where its
 * modal life matters.
 */
#include "shell/dialogs/logging_setup_dialog.h"
#include "shell/dialogs/logging_upload_dialog.h"
#include "shell/dialogs/open_logging_file_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpSocket>
#include <QtTest/QTest>
#include <memory>

#include "platform/clock.h"
#include "session/fleet_timers.h"
#include "session/instrument.h"
#include "shell/dialogs/instrument_dialog.h"
#include "shell/dialogs/transfer_progress.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/in_use_view.h"
#include "shell/views/vell_text_window.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sync.h"

namespace {

using gui_test::Program;
using gui_test::WaitUntil;
using gui_test::WhenModal;
using platform::MessageAnswer;

const QString kPeriodicText = QStringLiteral(
    "Periodic uploading will only occur when the instrument is gating and logging has been "
    "enabled on the instrument");

QStringList Texts(const QListWidget* list) {
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) {
        texts.append(list->item(row)->text());
    }
    return texts;
}

// A file that cannot be opened reads as empty, like one with no bytes, so tests for absence use
// QFile::exists() or the dialog's list instead.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The logging file as the instrument sends it, read on a connection of our own: the block's
// payload and the line end after it.
QByteArray SentLoggingFile(const QString& address, const QByteArray& name) {
    QTcpSocket socket;
    socket.connectToHost(address, 24789);
    if (!socket.waitForConnected(2000)) {
        return {};
    }
    socket.write(":SYST:LOGG:SEND? \"" + name + "\"\n");
    QByteArray reply;
    // -1 means the block header has not been read yet; a reply that does not begin with '#' leaves
    // it so, and the result is empty.
    qsizetype header = -1;
    qsizetype length = -1;
    // Ends after two quiet seconds as well, so a missing reply cannot hang the test.
    while (socket.waitForReadyRead(2000)) {
        reply += socket.readAll();
        // The block opens with '#', one digit telling how many length digits follow, then the
        // length itself. For "#3120" digits is 3, header 5 and length 120, so the loop ends at 126
        // bytes, the line feed included. The inner check waits until the length digits have come,
        // since a read may stop anywhere.
        if (header < 0 && reply.size() >= 2 && reply.at(0) == '#') {
            const int digits = reply.at(1) - '0';
            if (reply.size() >= 2 + digits) {
                header = 2 + digits;
                length = reply.mid(2, digits).toLongLong();
            }
        }
        if (header >= 0 && reply.size() >= header + length + 1) {
            break;
        }
    }
    // The line feed after the block ends the message: it is not part of the file.
    return header >= 0 ? reply.mid(header, length) : QByteArray();
}

// One simulated instrument, in the program as "Lab A" and connected. The status timer is held
// back ("NoLEDS") so that no poll of its own comes between a test's steps.
class LoggingDialogs : public ::testing::Test {
protected:
    ::testing::AssertionResult Start(const QByteArray& scenario = {}) {
        // The simulator comes first because the program is given its address. The NoLEDS flag and
        // the answer to the new-instrument dialog are both in place before program->Start(), which
        // needs them.
        sim = std::make_unique<session_test::SimFleet>(1, scenario);
        QString error;
        if (!sim->Start(&error)) {
            return ::testing::AssertionFailure() << error.toStdString();
        }
        program = std::make_unique<Program>();
        program->Settings().Store().WriteFlag(QStringLiteral("NoLEDS"));
        gui_test::WhenNewInstrument(sim->Address(1), QStringLiteral("Lab A"));
        if (!program->Start()) {
            return ::testing::AssertionFailure() << "the program did not start";
        }
        if (!WaitUntil([this] { return View()->Model().rowCount() == 1; })) {
            return ::testing::AssertionFailure() << "no instrument";
        }
        return Connect();
    }

    ::testing::AssertionResult Connect() {
        // Connects through the menu as an operator would: the row is selected and the commands are
        // brought up to date before the action is triggered. A connection that is not up when the
        // trigger returns counts as a failure; there is no further wait.
        View()->SelectRow(0);
        Frame().UpdateCommandUi();
        gui_test::Trigger(Frame().ActionByText(QStringLiteral("&Connect")));
        instrument = View()->Model().InstrumentAt(0);
        if (instrument == nullptr || !instrument->Connected()) {
            return ::testing::AssertionFailure() << "not connected";
        }
        Frame().UpdateCommandUi();
        return ::testing::AssertionSuccess();
    }

    shell::CMainFrame& Frame() { return program->Frame(); }
    shell::CInUseView* View() { return program->App().InstrumentManager()->View(); }
    shell::CQtUiServices& Ui() { return program->App().Ui(); }
    QString LoggingFolder() const { return program->InstallDir() + QStringLiteral("/Logging"); }
    // Counts exact matches, where WasShown() tells only that a text came up; the setup test uses
    // it to prove that a notice came once.
    int TimesShown(const QString& text) {
        int times = 0;
        for (const shell::ShownMessage& message : Ui().Shown()) {
            times += message.text == text ? 1 : 0;
        }
        return times;
    }
    bool Control(const QByteArray& command) { return sim->Control(1, command); }

    // The dialog opened as the view opens it, but not modal, so the test works it in turn.
    std::unique_ptr<shell::CLoggingUploadDialog> OpenUpload() {
        // Given the frame as parent yet held by the unique_ptr: a QObject leaves its parent when
        // it is deleted, so it is not deleted twice. The dialog must end before the fixture's
        // program does.
        auto dialog = std::make_unique<shell::CLoggingUploadDialog>(
            *instrument, LoggingFolder(), QStringLiteral("pc-1"), &Frame());
        dialog->show();
        return dialog;
    }
    // False when the dialog is still busy after 15 seconds; the tests stop there, since the
    // controls and lists are not final.
    static bool Settled(const shell::CLoggingUploadDialog& dialog) {
        return WaitUntil([&dialog] { return !dialog.Busy(); }, 15000);
    }
    template <typename T>
    static T* Child(QObject* parent, const char* name) {
        return parent->findChild<T*>(QString::fromLatin1(name));
    }

    std::unique_ptr<session_test::SimFleet> sim;
    std::unique_ptr<Program> program;  // goes before the simulator it talks to
    // Belongs to the program's list, not to the fixture. It is stale once the program stops, so a
    // test that restarts the program fetches the instrument from the model again.
    session::CInstrument* instrument = nullptr;
};

TEST(LoggingFileNames, OnlyEntriesWithMoreThanTwoFieldsAreListed) {
    const struct {
        const char* entry;
        const char* listed;  // null: not listed
    } cases[] = {
        {"LOG1,10,2026-01-01 10:00", "LOG1"},
        {"LOG2,5", nullptr},
        {" LOG3 , 7 , 2026-01-02 09:00 ", "LOG3"},
        {"LOG4,,2026-01-02 09:00", nullptr},  // the empty field is dropped
        {"LOG5,1,2,extra", "LOG5"},
        {"LOG6", nullptr},
    };
    for (const auto& c : cases) {
        // A name is listed when at least three fields remain after empty ones are dropped. LOG4
        // has three fields but one is empty, so two remain and it is left out; LOG3 also shows
        // that blanks around the name go.
        const QStringList names = shell::InstrumentLoggingFileNames({QString::fromLatin1(c.entry)});
        if (c.listed == nullptr) {
            EXPECT_TRUE(names.isEmpty()) << c.entry;
        } else {
            EXPECT_EQ(names, QStringList{QString::fromLatin1(c.listed)}) << c.entry;
        }
    }
}

// Periods outside 10..1440 are refused; periodic upload armed while no test runs says when it
// will happen, once, and the period survives a restart of the program.
TEST_F(LoggingDialogs, SetupRefusesPeriodsOutsideTheLimitsAndStoresTheSetting) {
    ASSERT_TRUE(Start());
    ASSERT_FALSE(instrument->LogUpload());
    // Neither a limit nor a value used later, so the 45 shown in the dialog must have come from
    // the instrument.
    instrument->SetLogPeriodMinutes(45);
    const QString refusal = QStringLiteral("Please enter an integer between 10 and 1440.");
    std::vector<std::string> failures;
    bool ran = false;
    WhenModal<shell::CLoggingSetupDialog>([&](shell::CLoggingSetupDialog* dialog) {
        ran = true;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Logging Setup"));
        auto* box = Child<QCheckBox>(dialog, "periodic");
        auto* period = Child<QLineEdit>(dialog, "period");
        // Ticked although the instrument's LogUpload() is false: the dialog opens with the box
        // set.
        EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(box->text(), QStringLiteral("&Periodic upload every"));
        EXPECT_EQ(period->text(), QStringLiteral("45"));
        gui_test::Screenshot(dialog, QStringLiteral("logging-setup"));
        for (const char* text : {"9", "1441", "", "0"}) {
            // The record is cleared for each text, so every refusal must be shown anew. 9 and 1441
            // lie just outside the limits. Failures are collected by text and reported after the
            // dialog is gone.
            Ui().ClearShown();
            period->setText(QString::fromLatin1(text));
            dialog->accept();
            if (!dialog->isVisible() || !Ui().WasShown(refusal)) {
                failures.push_back(text);
            }
        }
        period->setText(QStringLiteral("1440"));
        Ui().ClearShown();
        dialog->accept();
    });
    // Returns when the dialog has closed, so the handler's results can be read below; ran proves
    // that the handler was called at all.
    gui_test::Trigger(Frame().ActionByText(QStringLiteral("&Logging...")));
    ASSERT_TRUE(ran);
    EXPECT_TRUE(failures.empty()) << "accepted: " << ::testing::PrintToString(failures);
    EXPECT_FALSE(Ui().WasShown(refusal)) << "1440 is inside the limits";
    EXPECT_EQ(TimesShown(kPeriodicText), 1);
    ASSERT_FALSE(Ui().Shown().empty());
    EXPECT_EQ(Ui().Shown().back().caption, QStringLiteral("Logging"));
    EXPECT_EQ(Ui().Shown().back().icon, platform::MessageIcon::Information);
    EXPECT_TRUE(instrument->LogUpload());
    EXPECT_EQ(instrument->LogPeriodMinutes(), 1440);
    Frame().UpdateCommandUi();
    EXPECT_TRUE(Frame().ActionByText(QStringLiteral("&Logging..."))->isChecked());

    // The lower limit, and the box cleared: stored as it stands, and the text again.
    WhenModal<shell::CLoggingSetupDialog>([](shell::CLoggingSetupDialog* dialog) {
        Child<QLineEdit>(dialog, "period")->setText(QStringLiteral("10"));
        Child<QCheckBox>(dialog, "periodic")->setChecked(false);
        dialog->accept();
    });
    Ui().ClearShown();
    gui_test::Trigger(Frame().ActionByText(QStringLiteral("&Logging...")));
    EXPECT_FALSE(instrument->LogUpload());
    EXPECT_EQ(instrument->LogPeriodMinutes(), 10);
    // The notice comes even though periodic upload has just been switched off.
    EXPECT_EQ(TimesShown(kPeriodicText), 1);

    // Cancel changes nothing.
    WhenModal<shell::CLoggingSetupDialog>([](shell::CLoggingSetupDialog* dialog) {
        // 99 lies inside the limits, so nothing but the cancel keeps it from being stored.
        Child<QLineEdit>(dialog, "period")->setText(QStringLiteral("99"));
        dialog->reject();
    });
    Ui().ClearShown();
    gui_test::Trigger(Frame().ActionByText(QStringLiteral("&Logging...")));
    EXPECT_EQ(instrument->LogPeriodMinutes(), 10);
    EXPECT_TRUE(Ui().Shown().empty());

    program->Stop();
    // This match alone would take LogPeriod=100 too; the exact value is checked after the restart.
    EXPECT_TRUE(ReadFile(program->InstallDir() + QStringLiteral("/M318V_QVM_history.txt"))
                    .contains(",LogPeriod=10"));
    ASSERT_TRUE(program->Start());
    ASSERT_TRUE(WaitUntil([this] { return View()->Model().rowCount() == 1; }));
    EXPECT_EQ(View()->Model().InstrumentAt(0)->LogPeriodMinutes(), 10);
}

// The catalogue read at opening, the proposed and cleaned name, a copy with the file's bytes,
// the overwrite question, an open window reloaded, remove with and without success, and the
// logging folder opened.
TEST_F(LoggingDialogs, UploadListsCopiesOverwritesAndRemoves) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Control("SIM:LOGFILE \"A.log\""));
    ASSERT_TRUE(Control("SIM:LOGNOTE \"first note\""));
    ASSERT_TRUE(Control("SIM:LOGFILE \"B.txt\""));  // A.log is complete from here on
    ASSERT_TRUE(Control("SIM:LOGNOTE \"b note\""));
    QDir().mkpath(LoggingFolder());
    // Made before the dialog reads the folder, with *.log, *.txt and extensionless names;
    // notes.dat is the one that must not be listed.
    for (const char* name : {"old.txt", "zz.log", "notes.dat", "Lab A_run"}) {
        QFile file(LoggingFolder() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    auto dialog = OpenUpload();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Upload Logging File"));
    // The instrument holds the open upload dialog from here until it closes, which the last check
    // of this test confirms.
    EXPECT_EQ(instrument->TransferDialog(), dialog.get());
    auto* pcList = Child<QListWidget>(dialog.get(), "pcFiles");
    auto* files = Child<QListWidget>(dialog.get(), "instrumentFiles");
    auto* name = Child<QLineEdit>(dialog.get(), "saveName");
    auto* copy = Child<QPushButton>(dialog.get(), "copy");
    auto* remove = Child<QPushButton>(dialog.get(), "remove");
    auto* close = Child<QPushButton>(dialog.get(), "close");
    // Until the catalogue arrives: controls disabled under the wait cursor.
    EXPECT_TRUE(dialog->Busy());
    for (QWidget* control : std::initializer_list<QWidget*>{files, name, copy, remove, close}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ASSERT_TRUE(Settled(*dialog));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_TRUE(Ui().Shown().empty());

    // Grouped by extension, not by alphabet: *.log, then *.txt, then names without one.
    EXPECT_EQ(Texts(pcList), (QStringList{QStringLiteral("zz.log"), QStringLiteral("old.txt"),
                                          QStringLiteral("Lab A_run")}));
    EXPECT_EQ(Texts(files), (QStringList{QStringLiteral("A.log"), QStringLiteral("B.txt")}));
    EXPECT_EQ(files->currentRow(), 0);
    // The proposal is the instrument's name, an underscore and the file's name on the instrument.
    EXPECT_EQ(name->text(), QStringLiteral("Lab A_A.log"));
    EXPECT_TRUE(copy->isEnabled());
    gui_test::Screenshot(dialog.get(), QStringLiteral("logging-upload"));

    // Typed characters a file name cannot hold go at once; a blank at the end stays while the
    // next word may follow, and goes when the field is left.
    const struct {
        const char* typed;
        const char* kept;
    } typing[] = {
        {"/", ""}, {"\\:*?\"<>|", ""}, {" ", " "}, {"-2", "-2"}, {"x/y", "xy"}, {" /", " "},
    };
    for (const auto& t : typing) {
        // setText() leaves the cursor at the end, so the insert is appended. For " /" the slash
        // goes at once and the blank stays; leaving the field then trims the blank too.
        name->setText(QStringLiteral("Lab A_A.log"));
        name->insert(QString::fromLatin1(t.typed));
        EXPECT_EQ(name->text(), QStringLiteral("Lab A_A.log") + QLatin1String(t.kept)) << t.typed;
        // Cleaning the text must not throw the cursor back, or the operator's next key would land
        // elsewhere.
        EXPECT_EQ(name->cursorPosition(), name->text().size()) << t.typed;
        // The test does not move the focus out of the field, so the signal is sent by hand.
        emit name->editingFinished();
        EXPECT_EQ(name->text(),
                  QStringLiteral("Lab A_A.log") + QString::fromLatin1(t.kept).trimmed())
            << t.typed;
    }
    name->clear();
    EXPECT_FALSE(copy->isEnabled()) << "no name, no copy";
    // Another row proposes a name again, which replaces whatever stood in the field.
    files->setCurrentRow(1);
    EXPECT_EQ(name->text(), QStringLiteral("Lab A_B.txt"));
    EXPECT_TRUE(copy->isEnabled());

    // A copy lands in the logging folder with the bytes the instrument sent.
    files->setCurrentRow(0);
    copy->click();
    ASSERT_TRUE(Settled(*dialog));
    const QString copiedA = LoggingFolder() + QStringLiteral("/Lab A_A.log");
    const QByteArray sentA = SentLoggingFile(sim->Address(1), "A.log");
    // Guards the comparison below: a failed read gives an empty result on either side, and two
    // empties would be equal.
    ASSERT_TRUE(sentA.contains("first note")) << sentA.constData();
    EXPECT_EQ(ReadFile(copiedA), sentA);
    EXPECT_TRUE(pcList->findItems(QStringLiteral("Lab A_A.log"), Qt::MatchExactly).size() == 1);
    EXPECT_TRUE(Ui().Shown().empty());

    // B.txt open in a window; it grows on the instrument; the copy asks before overwriting.
    files->setCurrentRow(1);
    copy->click();
    ASSERT_TRUE(Settled(*dialog));
    const QString copiedB = LoggingFolder() + QStringLiteral("/Lab A_B.txt");
    shell::CVellTextWindow* window = Frame().OpenDocument(copiedB);
    ASSERT_TRUE(window->Text().contains(QStringLiteral("b note")));
    ASSERT_TRUE(Control("SIM:LOGNOTE \"later note\""));
    // The answer is set before the click, because the question is asked and answered within it.
    Ui().SetNextAnswer(MessageAnswer::Cancel);
    copy->click();
    EXPECT_TRUE(Ui().WasShown(QStringLiteral("Lab A_B.txt already exists. Overwrite?")));
    EXPECT_EQ(Ui().Shown().back().caption, QStringLiteral("Logging File Exists"));
    EXPECT_EQ(Ui().Shown().back().buttons, platform::MessageButtons::OkCancel);
    EXPECT_EQ(Ui().Shown().back().icon, platform::MessageIcon::Question);
    EXPECT_FALSE(dialog->Busy()) << "Cancel stops";
    EXPECT_FALSE(ReadFile(copiedB).contains("later note"));
    Ui().ClearShown();
    Ui().SetNextAnswer(MessageAnswer::Ok);
    copy->click();
    ASSERT_TRUE(Settled(*dialog));
    EXPECT_TRUE(ReadFile(copiedB).contains("later note"));
    EXPECT_EQ(Frame().FindDocument(copiedB), window) << "reloaded in its window, not another";
    EXPECT_TRUE(window->Text().contains(QStringLiteral("later note")));
    EXPECT_EQ(pcList->findItems(QStringLiteral("Lab A_B.txt"), Qt::MatchExactly).size(), 1);

    // Remove asks first, naming the file; without a yes nothing is removed.
    Ui().ClearShown();
    files->setCurrentRow(1);
    // No answer was set for this question, so the script's own default decides; it must not count
    // as a yes.
    remove->click();
    ASSERT_TRUE(Settled(*dialog));
    ASSERT_EQ(Ui().Shown().size(), 1U);
    EXPECT_EQ(Ui().Shown().back().text,
              QStringLiteral("Remove B.txt from Lab A?\nThe file is deleted on the instrument."));
    EXPECT_EQ(Ui().Shown().back().caption, QStringLiteral("Logging File"));
    EXPECT_EQ(Ui().Shown().back().buttons, platform::MessageButtons::OkCancel);
    EXPECT_EQ(Ui().Shown().back().icon, platform::MessageIcon::Question);
    EXPECT_EQ(Texts(files), (QStringList{QStringLiteral("A.log"), QStringLiteral("B.txt")}));
    // Asked of the simulator itself, since the dialog's list could simply be out of date.
    EXPECT_TRUE(sim->Query(1, ":SYST:LOGG:CAT?").contains("B.txt"));
    EXPECT_TRUE(remove->isEnabled());

    // Remove with the operator's yes, then the list read again.
    Ui().ClearShown();
    Ui().SetNextAnswer(MessageAnswer::Ok);
    remove->click();
    ASSERT_TRUE(Settled(*dialog));
    EXPECT_EQ(Texts(files), QStringList{QStringLiteral("A.log")});
    EXPECT_FALSE(sim->Query(1, ":SYST:LOGG:CAT?").contains("B.txt"));
    // After the list is read again the first file is selected and its name proposed, as at
    // opening.
    EXPECT_EQ(name->text(), QStringLiteral("Lab A_A.log"));

    // A file already gone from the instrument: the failure is told with the instrument's own
    // words, the dialog stays usable.
    ASSERT_TRUE(Control("SYST:LOGG:DEL \"A.log\""));
    Ui().ClearShown();
    Ui().SetNextAnswer(MessageAnswer::Ok);
    remove->click();
    ASSERT_TRUE(Settled(*dialog));
    // Two messages: the question, answered with OK, and then the failure.
    ASSERT_EQ(Ui().Shown().size(), 2U);
    EXPECT_EQ(Ui().Shown().back().text,
              QStringLiteral("Failed to remove logging file from instrument\n"
                             "Refused by the instrument: -256,\"File name not found\""));
    EXPECT_EQ(Ui().Shown().back().caption, QStringLiteral("Logging File"));
    EXPECT_TRUE(files->isEnabled());
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A copy of the vanished file is told as a failure and not listed.
    Ui().ClearShown();
    // This is the name on the PC; the file asked for is still the selected A.log, already deleted.
    // No PC file has this name, so no overwrite question comes first.
    name->setText(QStringLiteral("gone.log"));
    copy->click();
    ASSERT_TRUE(Settled(*dialog));
    EXPECT_TRUE(
        Ui().WasShown(QStringLiteral("Failed to transfer logging file from instrument\n"
                                     "Refused by the instrument: -256,\"File name not found\"")));
    EXPECT_TRUE(pcList->findItems(QStringLiteral("gone.log"), Qt::MatchExactly).isEmpty());

    // "Manage files" opens the folder and closes the dialog, which the instrument forgets.
    Child<QPushButton>(dialog.get(), "manageFiles")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_FALSE(program->Opened().empty());
    EXPECT_EQ(program->Opened().back(), QUrl::fromLocalFile(LoggingFolder()));
    EXPECT_EQ(instrument->TransferDialog(), nullptr);
}

// The question before a removal is a real box whose default button is Cancel: Enter keeps the
// file, OK removes it.
TEST_F(LoggingDialogs, RemoveAsksWithCancelAsTheDefault) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Control("SIM:LOGFILE \"KEEP.log\""));
    auto dialog = OpenUpload();
    ASSERT_TRUE(Settled(*dialog));
    auto* files = Child<QListWidget>(dialog.get(), "instrumentFiles");
    ASSERT_EQ(Texts(files), QStringList{QStringLiteral("KEEP.log")});
    // Real boxes from here on; the script is back for the program's exit whatever happens.
    Ui().SetScripted(false);
    // Owns nothing: the pointer serves as a guard whose deleter turns the script back on, also
    // when an ASSERT returns early.
    const std::unique_ptr<shell::CQtUiServices, void (*)(shell::CQtUiServices*)> scripted(
        &Ui(), [](shell::CQtUiServices* ui) { ui->SetScripted(true); });
    // Enter comes first because it keeps the file, so the second round still has one to remove.
    for (const bool enter : {true, false}) {
        Child<QPushButton>(dialog.get(), "remove")->click();
        QMessageBox* box = nullptr;
        // The click returns while the box is open, so the box is searched for among the top-level
        // windows. Hidden ones are passed over, since an answered box may still exist.
        ASSERT_TRUE(WaitUntil([&box] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* shown = qobject_cast<QMessageBox*>(widget);
                    shown != nullptr && shown->isVisible()) {
                    box = shown;
                }
            }
            return box != nullptr;
        }));
        EXPECT_TRUE(box->text().contains(QStringLiteral("KEEP.log")));
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
        if (enter) {
            QTest::keyClick(box, Qt::Key_Return);
            EXPECT_EQ(box->clickedButton(), box->button(QMessageBox::Cancel));
        } else {
            box->button(QMessageBox::Ok)->click();
        }
        const QPointer<QMessageBox> answered(box);
        // Waits until the box is hidden or deleted, whichever comes first, so the next round
        // cannot pick up the old one. The QPointer turns null on deletion, where the plain pointer
        // would dangle.
        ASSERT_TRUE(WaitUntil([answered] { return answered.isNull() || !answered->isVisible(); }));
    }
    // Removed after OK: the catalogue read again lists nothing.
    ASSERT_TRUE(WaitUntil([&] { return files->count() == 0 && !dialog->Busy(); }));
    EXPECT_FALSE(sim->Query(1, ":SYST:LOGG:CAT?").contains("KEEP.log"));
    // The record holds real boxes as well as scripted answers, so the two rounds count here.
    EXPECT_TRUE(Ui().Shown().size() == 2U) << "two questions, no failure";
}

// A file saved without an extension is a logging file on the PC as much as "*.log" and "*.txt":
// listed after them in both dialogs, and opened from the File menu.
TEST_F(LoggingDialogs, FilesWithoutAnExtensionAreListedAndOpened) {
    ASSERT_TRUE(Start());
    QDir().mkpath(LoggingFolder());
    for (const char* name : {"b.txt", "Lab A_run", "a.log", "notes.dat", "plain"}) {
        QFile file(LoggingFolder() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each file holds its own name, so the window opened later can be seen to show the right
        // one.
        file.write(QByteArray("logging file ") + name + '\n');
    }
    const QStringList expected = {QStringLiteral("a.log"), QStringLiteral("b.txt"),
                                  QStringLiteral("Lab A_run"), QStringLiteral("plain")};
    EXPECT_EQ(shell::COpenLoggingFileDialog::LoggingFiles(LoggingFolder()), expected);
    {
        auto dialog = OpenUpload();
        ASSERT_TRUE(Settled(*dialog));
        EXPECT_EQ(Texts(Child<QListWidget>(dialog.get(), "pcFiles")), expected);
        dialog->reject();
    }
    QStringList offered;
    WhenModal<shell::COpenLoggingFileDialog>([&offered](shell::COpenLoggingFileDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("files"));
        offered = Texts(list);
        const QList<QListWidgetItem*> items =
            list->findItems(QStringLiteral("Lab A_run"), Qt::MatchExactly);
        // The dialog must be closed on both paths; left open, it would hold the menu command below
        // and the test with it.
        if (items.isEmpty()) {
            dialog->reject();
            return;
        }
        list->setCurrentItem(items.first());
        dialog->accept();
    });
    gui_test::Trigger(Frame().ActionByText(QStringLiteral("Open PC &Logging File..")));
    // Sorted on both sides, so this compares which files are offered and not their order.
    offered.sort();
    QStringList sorted = expected;
    sorted.sort();
    EXPECT_EQ(offered, sorted);
    shell::CVellTextWindow* window =
        Frame().FindDocument(LoggingFolder() + QStringLiteral("/Lab A_run"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Text(), QStringLiteral("logging file Lab A_run\n"));
}

// No logging file on the instrument: nothing to copy. A catalogue that cannot be read is told.
TEST_F(LoggingDialogs, UploadWithAnEmptyOrUnreadableCatalogue) {
    ASSERT_TRUE(Start());
    {
        auto dialog = OpenUpload();
        ASSERT_TRUE(Settled(*dialog));
        EXPECT_EQ(Child<QListWidget>(dialog.get(), "instrumentFiles")->count(), 0);
        // A name alone is not enough: with no file on the instrument to select, the copy stays
        // disabled.
        Child<QLineEdit>(dialog.get(), "saveName")->setText(QStringLiteral("something.log"));
        EXPECT_FALSE(Child<QPushButton>(dialog.get(), "copy")->isEnabled());
        EXPECT_TRUE(Ui().Shown().empty());
        Child<QPushButton>(dialog.get(), "close")->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(instrument->TransferDialog(), nullptr);
    }
    // The next checked command fails on the instrument's error queue.
    ASSERT_TRUE(Control("SIM:ERROR -200,\"busy\""));
    auto dialog = OpenUpload();
    ASSERT_TRUE(Settled(*dialog));
    ASSERT_EQ(Ui().Shown().size(), 1U);
    EXPECT_EQ(Ui().Shown()[0].text,
              QStringLiteral("Failed to get list of logging files from instrument\n"
                             "Refused by the instrument: -200,\"busy\""));
    EXPECT_EQ(Ui().Shown()[0].caption, QStringLiteral("Logging Transfer"));
    EXPECT_TRUE(Child<QPushButton>(dialog.get(), "close")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(dialog.get(), "copy")->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // A refused command is an answer, not a broken link, so the connection stays.
    EXPECT_TRUE(instrument->Connected());
}

// A slow copy stopped with "Cancel" writes nothing and reports nothing; the same connection then
// copies the whole file.
TEST_F(LoggingDialogs, CancelledCopyLeavesNoFileAndTheConnectionWorks) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Control("SIM:LOGFILE \"BIG.log\""));
    // 17 characters repeated 12 times make 204, and 300 such notes more than 61,000 bytes, big
    // enough for the copy to be caught half way.
    const QString line = QStringLiteral("measurement line ").repeated(12);
    for (int batch = 0; batch < 10; ++batch) {
        QByteArray commands;
        for (int i = 0; i < 30; ++i) {
            // Thirty notes go out as one message, joined by semicolons. The running number tells
            // the notes apart: the last is 9 * 30 + 29 = 299, which the final check looks for.
            commands += (commands.isEmpty() ? "" : ";") + QByteArray("SIM:LOGNOTE \"") +
                        line.toLatin1() + QByteArray::number(batch * 30 + i) + '"';
        }
        ASSERT_TRUE(Control(commands));
    }
    auto dialog = OpenUpload();
    ASSERT_TRUE(Settled(*dialog));
    ASSERT_EQ(Texts(Child<QListWidget>(dialog.get(), "instrumentFiles")),
              QStringList{QStringLiteral("BIG.log")});
    // Kept for a comparison later: the same pointer after the cancel shows that the link was not
    // replaced.
    const scpi::CInstrumentLink* link = instrument->Link();
    ASSERT_TRUE(Control("SIM:DELAY 0,50"));

    auto* copy = Child<QPushButton>(dialog.get(), "copy");
    auto* close = Child<QPushButton>(dialog.get(), "close");
    shell::CTransferProgress* progress = dialog->Progress();
    // The copy runs on after the click; the operator's Cancel comes while it waits.
    bool sawProgress = false;
    bool cancelUsable = false;
    bool othersDisabled = false;
    QElapsedTimer waited;
    waited.start();
    QTimer operatorHand;
    operatorHand.setInterval(10);
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        // Runs while the wait below turns the event loop. It holds off until the bar has moved or
        // 15 seconds have passed, then cancels either way, so a bar that never moves shows up as a
        // false sawProgress.
        const bool moving = progress->Bar()->maximum() > 0 && progress->Bar()->value() > 0;
        if (!moving && waited.elapsed() < 15000) {
            return;
        }
        // Stopped before the click, so Cancel is pressed once even if the screenshot lets events
        // through.
        operatorHand.stop();
        sawProgress = moving;
        cancelUsable = progress->isVisible() && progress->CancelButton()->isEnabled();
        othersDisabled = !copy->isEnabled() && !close->isEnabled() && dialog->Busy();
        gui_test::Screenshot(dialog.get(), QStringLiteral("logging-upload-copying"));
        progress->CancelButton()->click();
    });
    operatorHand.start();
    copy->click();
    ASSERT_TRUE(Settled(*dialog));
    // Covers a copy that ended before the callback cancelled it; a later tick would press Cancel
    // during the second copy.
    operatorHand.stop();
    EXPECT_TRUE(sawProgress) << "the bar follows the block";
    EXPECT_TRUE(cancelUsable) << "Cancel stays usable";
    EXPECT_TRUE(othersDisabled);
    ASSERT_TRUE(Control("SIM:DELAY 0,0"));
    const QString target = LoggingFolder() + QStringLiteral("/Lab A_BIG.log");
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(Ui().Shown().empty()) << "a stopped copy is no failure";
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The cancel leaves the selection and the save name as they were, so the same button starts
    // the same copy again.
    copy->click();
    ASSERT_TRUE(Settled(*dialog));
    EXPECT_EQ(instrument->Link(), link) << "the same connection";
    EXPECT_TRUE(Ui().Shown().empty());
    const QByteArray whole = ReadFile(target);
    // Size, first line and last note together show that nothing left over from the cancelled
    // transfer leads the file and that its end is not cut off.
    EXPECT_GT(whole.size(), 60000);
    EXPECT_TRUE(whole.startsWith("M318V logging file BIG.log"));
    EXPECT_TRUE(whole.contains(line.toLatin1() + "299"));
}

// The connection lost while the dialog is open closes it; the instrument forgets it.
TEST_F(LoggingDialogs, LostConnectionClosesTheOpenDialog) {
    ASSERT_TRUE(Start());
    // The fixture holds the status timer back with this flag; here the status tick is what finds
    // the lost connection, so it must be free to poll.
    program->Settings().Store().Remove(QStringLiteral("NoLEDS"));
    QPointer<shell::CLoggingUploadDialog> seen;
    bool wasRegistered = false;
    bool closedByLoss = false;
    WhenModal<shell::CLoggingUploadDialog>([&](shell::CLoggingUploadDialog* dialog) {
        seen = dialog;
        // The handler runs inside the modal dialog, so each early return rejects it first;
        // otherwise the command that opened it would not come back.
        if (!WaitUntil([dialog] { return !dialog->Busy(); })) {
            dialog->reject();
            return;
        }
        wasRegistered = instrument->TransferDialog() == dialog;
        if (!Control("SIM:DROP 30")) {
            dialog->reject();
            return;
        }
        // Driven by hand so that the loss is noticed at a known moment; the dialog must be hidden
        // when this returns.
        testing_support::Sync(program->App().InstrumentManager()->Timers().StatusTick());
        closedByLoss = !dialog->isVisible();
        if (!closedByLoss) {
            dialog->reject();
        }
    });
    gui_test::Trigger(Frame().ActionByText(QStringLiteral("&Upload Logging File...")));
    EXPECT_TRUE(wasRegistered);
    EXPECT_TRUE(closedByLoss);
    EXPECT_TRUE(seen.isNull()) << "the dialog is gone once the command returns";
    EXPECT_EQ(instrument->TransferDialog(), nullptr);
    EXPECT_FALSE(instrument->Connected());
    EXPECT_EQ(instrument->Background(), 1);
    EXPECT_FALSE(
        Ui().WasShown(QStringLiteral("Failed to get list of logging files from instrument")));
}

// Armed while a test runs with an upload already due, the periodic upload copies the newest file
// at once and shows it in a logging window; the minute tick's next upload reloads that window.
TEST_F(LoggingDialogs, PeriodicUploadOpensTheFileInALoggingWindow) {
    // Time moves only when the test advances it, so periods of minutes pass at once. The clock is
    // installed before the program starts, so the program's times come from it from the beginning.
    testing_support::ManualClock clock(platform::NowSeconds());
    platform::ScopedClock scoped(clock);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Control("SIM:START"));
    // The poll lets the program learn that the simulator's test has started, without waiting for a
    // timer.
    ASSERT_TRUE(testing_support::Sync(instrument->PollGating()));
    ASSERT_TRUE(instrument->TestRunning());
    ASSERT_TRUE(instrument->AutoLoggingOn());
    ASSERT_TRUE(Control("SIM:LOGNOTE \"first upload\""));
    // 601 seconds is one past the ten-minute period of 600, so an upload is due as soon as that
    // period is set.
    clock.Advance(601);

    WhenModal<shell::CLoggingSetupDialog>([](shell::CLoggingSetupDialog* dialog) {
        // The box is left alone, since it opens ticked.
        Child<QLineEdit>(dialog, "period")->setText(QStringLiteral("10"));
        dialog->accept();
    });
    Frame().UpdateCommandUi();
    gui_test::Trigger(Frame().ActionByText(QStringLiteral("&Logging...")));
    EXPECT_FALSE(Ui().WasShown(kPeriodicText)) << "the test runs and logs";
    ASSERT_FALSE(instrument->UploadFile().isEmpty());
    // Equal to the second, because the clock has not moved since the advance.
    EXPECT_EQ(instrument->LastUploadTime(), clock.NowSeconds());
    const QString path = LoggingFolder() + QStringLiteral("/Lab A_") + instrument->UploadFile();
    shell::CVellTextWindow* window = Frame().FindDocument(path);
    ASSERT_NE(window, nullptr) << path.toStdString();
    EXPECT_TRUE(window->Text().contains(QStringLiteral("first upload")));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Lab A_") + instrument->UploadFile());

    ASSERT_TRUE(Control("SIM:LOGNOTE \"second upload\""));
    clock.Advance(601);
    // Another 601 seconds have passed, so this tick finds the upload due again.
    testing_support::Sync(program->App().InstrumentManager()->Timers().MinuteTick());
    EXPECT_EQ(Frame().FindDocument(path), window);
    EXPECT_TRUE(window->Text().contains(QStringLiteral("second upload")));
    // FindDocument() gives one window for a path and would not reveal a second, so the logging
    // windows are counted.
    int windows = 0;
    for (QMdiSubWindow* sub : Frame().MdiArea()->subWindowList()) {
        windows += qobject_cast<shell::CVellTextWindow*>(sub) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(windows, 1);
    EXPECT_TRUE(Ui().Shown().empty());
}

}  // namespace
