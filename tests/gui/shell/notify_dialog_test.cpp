/*
 * Drives the notifications dialog, the e-mail verification dialog and the event window through
 * GoogleTest, mostly inside the running program with one simulated instrument behind it. A test
 * builds a Site, writes any settings or files it needs, then calls Start() and, where instrument
 * data matters, Connect(). RunNotifications() arms handlers for the modal dialogs, triggers the
 * menu command and returns once they have closed, so edits happen inside the callback and the
 * stored result is checked after it. The free helpers find controls by object name and feed them
 * clicks and edits. Tests on live measurements also need OpenRun() after Connect(), and they
 * advance the program by sending timer ticks themselves. Restart() makes the program write its
 * notify file and read it back.
 */
#include "shell/dialogs/notify_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <memory>

#include "app/monitoring_wiring.h"
#include "monitoring/measurement_follower.h"
#include "platform/posted_message.h"
#include "session/fleet_timers.h"
#include "session/instrument.h"
#include "shell/dialogs/email_test_dlg.h"
#include "shell/dialogs/notify_event_display_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/in_use_view.h"
#include "shell/views/view_texts.h"
#include "tests/gui/shell/data_sources.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/integration/monitoring/smtp_sink.h"
#include "tests/integration/results/engine_fixture.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/sync.h"

using monitoring::CUserEvent;

namespace {

using gui_test::Program;
using gui_test::WaitUntil;
using gui_test::WhenModal;
using shell::CNotifyDialog;
using shell::CNotifyEventTree;

using gui_test::kDataSourcesMoved;
using gui_test::Sources;

// One simulated instrument "Lab N": with one finished test (its measurement items are known)
// or with a test running.
constexpr char kFinishedTest[] = R"({"defaults": {"background": 0},
  "instruments": [{"select": "1", "names": ["Lab N"], "locations": ["Bench 3"],
                   "pastTests": 1}]})";
constexpr char kRunningTest[] = R"({"defaults": {"background": 0},
  "instruments": [{"select": "1", "names": ["Lab N"], "locations": ["Bench 3"],
                   "testRunning": true, "testStartedMinutesAgo": 1}]})";

// Entries() results are compared with these as whole lists, so the order counts too. In the stored
// criteria they appear as ">=", "=" and "<=".
const QStringList kComparisons = {QStringLiteral("greater than or equal to"),
                                  QStringLiteral("equal to"),
                                  QStringLiteral("less than or equal to")};
// Replaces the comparisons when a bit item is selected. "CLEAR" is stored as condition "=" with
// threshold 0, so the value field stays empty and disabled for such items.
const QStringList kBitEntries = {QStringLiteral("SET"), QStringLiteral("CLEAR")};

// The program on a fresh results database with the simulator's instrument in its list.
class Site {
public:
    // The scenario is held as a bare pointer until Start() copies it into a QByteArray, so the
    // text must live at least that long; the constants above do. With database false no results
    // database is put in place, which leaves the dialog without measurement items.
    explicit Site(const char* scenario, bool database = true)
        : scenario_(scenario), database_(database) {}
    // Stops the program while the simulator still exists. Without this body the members would go
    // in reverse order of declaration, and sim_, declared last, would vanish under a running
    // program.
    ~Site() {
        program_.Stop();
        sim_.reset();
    }

    // Prepares things in the order the program needs them: data file, simulator with its
    // instrument list file, then the program itself. On failure it returns false with the reason
    // in *why, which must not be null.
    bool Start(QString* why) {
        // Returning here keeps the removal below from touching a data file when the data sources
        // were not redirected.
        if (!kDataSourcesMoved) {
            *why = QStringLiteral("the data sources could not be set up");
            return false;
        }
        // QFile::copy() does not overwrite, so a file left by an earlier test would make the copy
        // fail. For a Site without a database, a leftover file would also give the program a
        // database it is expected not to find.
        QFile::remove(Sources().DataFile());
        if (database_) {
            if (!engine_.Create(why)) {
                return false;
            }
            if (!QFile::copy(engine_.Folder() + QStringLiteral("/Database/VellDatabase.mdb"),
                             Sources().DataFile())) {
                *why = QStringLiteral("the database could not be copied");
                return false;
            }
        }
        // The simulator is told to put its list file into the program's install folder. This has
        // to happen before the program starts, because StartProgram() waits for that one
        // instrument to show up in the view.
        sim_ = std::make_unique<session_test::SimFleet>(
            1, QByteArray(scenario_),
            QStringList{QStringLiteral("--list-file"),
                        program_.InstallDir() + QStringLiteral("/M318V_QVM_history.txt")});
        if (!sim_->Start(why)) {
            return false;
        }
        return StartProgram(why);
    }

    // The program stops (writing its files) and starts again on the same settings.
    bool Restart(QString* why) {
        // The simulator and the data file stay as they are. The accessors below look their objects
        // up on each call and so follow the restart, whereas a reference taken before this call is
        // not refreshed.
        program_.Stop();
        return StartProgram(why);
    }

    Program& Linescope() { return program_; }
    session_test::SimFleet& Sim() { return *sim_; }
    shell::CInUseView* View() { return program_.App().InstrumentManager()->View(); }
    // Needs a successful Start(): StartProgram() has then seen exactly one row, so index 0 exists.
    session::CInstrument& Instrument() { return *View()->Model().InstrumentAt(0); }
    monitoring::CMeasurementFollower& Follower() {
        return *program_.App().Monitoring()->FollowerOf(&Instrument());
    }
    // Hands out the live list of the follower's criteria, not a copy, so a check made after the
    // dialog closes sees what OK stored.
    std::vector<std::unique_ptr<CUserEvent>>& Events() { return Follower().Criteria().userEvents; }

    // An instrument that is already connected counts as success without a second attempt, so the
    // call can be repeated. After Restart() it is needed again.
    bool Connect() {
        View()->SelectRow(0);
        return Instrument().Connected() || testing_support::Sync(Instrument().Connect());
    }

    // The status tick sees the test running, the measurement ticks open its run.
    bool OpenRun() {
        // Works in two stages. One status tick is sent and its effect awaited, and after that
        // measurement ticks are repeated until the run is open, since the run can open only for a
        // test that is known to be running.
        session::CFleetTimers& timers = program_.App().InstrumentManager()->Timers();
        testing_support::Sync(timers.StatusTick());
        if (!WaitUntil([&] { return Instrument().TestRunning(); })) {
            return false;
        }
        return WaitUntil(
            [&] {
                // The tick sits inside the polled condition so that each poll drives the program
                // one step further; waiting alone would not read any measurements.
                testing_support::Sync(timers.MeasurementTick());
                return Instrument().MrsRunOpen();
            },
            10000);
    }

    // Measurement ticks until the records up to the simulator's present are read.
    bool ReadRecordsUntilNow(int extraSeconds = 0) {
        // Takes the target time from the simulator's clock and not the PC's. A reply that is not a
        // number ends the call with false before any tick is sent.
        bool ok = false;
        const double simTime = sim_->Query(1, "SIM:TIME?").toDouble(&ok);
        if (!ok) {
            return false;
        }
        // The fraction is cut off and the extra seconds are added: a reply of 1000.7 with
        // extraSeconds 4 gives the target 1004. The extra reach lets records that follow a
        // just-commanded burst be included.
        const qint64 now = static_cast<qint64>(simTime) + extraSeconds;
        session::CFleetTimers& timers = program_.App().InstrumentManager()->Timers();
        return WaitUntil(
            [&] {
                testing_support::Sync(timers.MeasurementTick());
                // Text that is not a number converts to 0, so an instrument without a last record
                // simply keeps the wait going until the time limit.
                return Instrument().MrsLastRecord().toLongLong() >= now;
            },
            20000);
    }

    // A window that does not exist yet reads as empty text, so callers can poll with contains() or
    // count() from the start.
    QString EventWindowText() {
        shell::CNotifyEventDisplayDialog* window = program_.Frame().EventWindow();
        return window != nullptr ? window->Text() : QString();
    }

    // A file that cannot be opened gives the same empty string as an empty file. The program
    // writes it when it stops, so tests read it after Restart().
    QString NotifyFile() {
        QFile file(program_.InstallDir() + QStringLiteral("/M318V_QVM_notify.txt"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Both flags stay false unless the matching handler really ran, which lets a test prove that a
    // dialog did not appear.
    struct Outcome {
        bool notifyShown = false;
        bool emailTestShown = false;
    };

    // "&Notifications..." for the instrument: act works the dialog (Cancel when it leaves it
    // open); the e-mail test dialog that may follow is worked by emailAct, else cancelled.
    Outcome RunNotifications(const std::function<void(CNotifyDialog*)>& act,
                             const std::function<void(shell::CEmailTestDlg*)>& emailAct = {}) {
        // The state is shared with the handlers by shared_ptr because the e-mail handler may not
        // have run when this function returns; locals captured by reference would then dangle.
        auto outcome = std::make_shared<Outcome>();
        auto waiting = std::make_shared<bool>(true);
        // Both handlers are armed before the command is triggered, since a modal dialog holds
        // control until it closes.
        WhenModal<CNotifyDialog>([outcome, act](CNotifyDialog* dialog) {
            outcome->notifyShown = true;
            act(dialog);
            // After act has called accept() or reject() the dialog is hidden and this does
            // nothing. If act left it open, rejecting it lets the triggered command return.
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        WhenModal<shell::CEmailTestDlg>([outcome, waiting, emailAct](shell::CEmailTestDlg* dialog) {
            // The flag is cleared when the handler has run once or when the command has returned.
            // A handler from this call that runs later therefore leaves the dialog it meets alone.
            if (!*waiting) {
                return;
            }
            *waiting = false;
            outcome->emailTestShown = true;
            if (emailAct) {
                emailAct(dialog);
            }
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        // The row is selected first and the command states refreshed next, so that the menu action
        // reflects this selection when it is triggered.
        View()->SelectRow(0);
        program_.Frame().UpdateCommandUi();
        gui_test::Trigger(program_.Frame().ActionByText(QStringLiteral("&Notifications...")));
        *waiting = false;
        return *outcome;
    }

private:
    // Shared by Start() and Restart(). The three checks leave different texts in *why, so a failed
    // assertion shows how far the program got.
    bool StartProgram(QString* why) {
        if (!program_.Start()) {
            *why = QStringLiteral("the program did not start");
            return false;
        }
        // Applies just to a Site with a database; one without it is expected to come up
        // unconnected.
        if (database_ && !program_.App().DatabaseConnected()) {
            *why = QStringLiteral("the program found no results database");
            return false;
        }
        // The list arrives after the program has started, hence the wait. Exactly one row is
        // required, which is what lets the accessors use row 0.
        if (!WaitUntil([&] { return View()->Model().rowCount() == 1; })) {
            *why = QStringLiteral("the instrument list was not read");
            return false;
        }
        return true;
    }

    const char* scenario_;
    bool database_;
    // Constructed together with the Site, well before Start(), so tests can write settings and
    // place files in InstallDir() beforehand.
    Program program_;
    testing_support::EngineDatabase engine_{testing_support::TestEngine::Sqlite};
    // Empty until Start() builds it, so Sim() may be called only after that.
    std::unique_ptr<session_test::SimFleet> sim_;
};

// ---------------------------------------------------------------- working the controls

template <typename T>
T* Child(QWidget* parent, const char* name) {
    // Searches by type and object name through the whole widget subtree. EXPECT_NE records a
    // missing control under its name but does not stop the test, and the null pointer goes back to
    // the caller.
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The position is in the widget's own coordinates. sendEvent() delivers directly, so the effects
// of the click are in place when this returns.
void Click(QWidget* widget, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The release carries NoButton as its set of held buttons, because the left button is already
    // up at that moment; the press carries LeftButton.
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Looks through groups and their items alike, so a text has to be unique in the whole tree.
// Nothing found gives null; several matches record a failure and give the first.
QTreeWidgetItem* TreeItem(CNotifyDialog* dialog, const QString& text) {
    const QList<QTreeWidgetItem*> found =
        dialog->Tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_EQ(found.size(), 1) << text.toStdString();
    return found.isEmpty() ? nullptr : found.front();
}

// A click on the item's text, as the operator selects it.
void SelectItem(CNotifyDialog* dialog, const QString& text) {
    CNotifyEventTree* tree = dialog->Tree();
    QTreeWidgetItem* item = TreeItem(dialog, text);
    ASSERT_NE(item, nullptr);
    // Scrolling comes first because the rectangles below are in viewport coordinates, and a row
    // outside the viewport could not be hit by a click.
    tree->scrollToItem(item);
    const QRect row = tree->visualItemRect(item);
    const QRect box = tree->BoxRect(item);
    // The click must miss the check box, or it would toggle the item. With a box ending at x = 30
    // it lands at 40; a group row has no box, so the click goes 6 pixels in from the row's left
    // edge.
    const int x = box.isEmpty() ? row.left() + 6 : box.right() + 10;
    Click(tree->viewport(), QPoint(x, row.center().y()));
    // Confirms that the click hit the intended row. In a helper, ASSERT_EQ leaves the helper and
    // not the test, but the failure is still recorded.
    ASSERT_EQ(tree->currentItem(), item) << text.toStdString();
}

// Toggles the box the way the operator does, with the event made from whatever the other controls
// show at that moment. Callers therefore set condition, value and channels first. Group rows have
// no box and fail the assertion.
void ClickBox(CNotifyDialog* dialog, const QString& text) {
    CNotifyEventTree* tree = dialog->Tree();
    QTreeWidgetItem* item = TreeItem(dialog, text);
    ASSERT_NE(item, nullptr);
    tree->scrollToItem(item);
    ASSERT_FALSE(tree->BoxRect(item).isEmpty()) << text.toStdString();
    Click(tree->viewport(), tree->BoxRect(item).center());
}

int BoxState(CNotifyDialog* dialog, const QString& text) {
    return CNotifyEventTree::StateOf(TreeItem(dialog, text));
}

// click() emits clicked() as a real press would, which setChecked() does not.
void Choose(CNotifyDialog* dialog, const char* choice) {
    Child<QRadioButton>(dialog, choice)->click();
}

// Replaces the whole content by editing the selection. setText() would not emit textEdited(), so a
// dialog listening for operator input could miss it. Empty text clears the field.
void Type(CNotifyDialog* dialog, const char* edit, const QString& text) {
    auto* box = Child<QLineEdit>(dialog, edit);
    box->selectAll();
    if (text.isEmpty()) {
        box->del();
    } else {
        box->insert(text);
    }
}

void PickCondition(CNotifyDialog* dialog, const QString& entry) {
    auto* list = Child<QComboBox>(dialog, "condition");
    const int index = list->findText(entry);
    ASSERT_GE(index, 0) << entry.toStdString();
    list->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice made by the
    // user, so the signal is sent by hand after the index is in place.
    emit list->activated(index);
}

// Clicks just when the state differs, so the call can state the wanted result without knowing the
// current one. A disabled box ignores click() and keeps its state.
void SetBox(CNotifyDialog* dialog, const char* box, bool checked) {
    auto* check = Child<QCheckBox>(dialog, box);
    if (check->isChecked() != checked) {
        check->click();
    }
}

QStringList Entries(CNotifyDialog* dialog) {
    auto* list = Child<QComboBox>(dialog, "condition");
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries << list->itemText(i);
    }
    return entries;
}

// Compares names with exact letter case and returns null when no event matches. The event belongs
// to the dialog's working list, so look it up again after an action that may remove or replace it.
const CUserEvent* Working(CNotifyDialog* dialog, const QString& measurement) {
    for (const auto& event : dialog->WorkingEvents()) {
        if (event->Measurement() == measurement) {
            return event.get();
        }
    }
    return nullptr;
}

// Keeps order and duplicates, so comparing the result also checks the sequence of the events.
QStringList Measurements(const std::vector<std::unique_ptr<CUserEvent>>& events) {
    QStringList names;
    for (const auto& event : events) {
        names << event->Measurement();
    }
    return names;
}

// Trimming removes the "\r" of Windows line ends: "a\r\n\nb" gives "a" and "b". Empty pieces are
// dropped before the trimming, so a line of mere blanks stays in the list as an empty string.
QStringList Lines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines) {
        line = line.trimmed();
    }
    return lines;
}

// ---------------------------------------------------------------- the tree and its rules

TEST(NotifyDialog, TreeAndEnablingRulesFollowTheChoiceAndTheItemType) {
    Site site(kFinishedTest);
    QString why;
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    ASSERT_TRUE(site.Connect());

    const Site::Outcome outcome = site.RunNotifications([](CNotifyDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Notifications"));
        CNotifyEventTree* tree = dialog->Tree();
        // Groups in the order they first occur, the connection item first of all.
        QStringList groups;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            groups << tree->topLevelItem(i)->text(0);
            EXPECT_EQ(CNotifyEventTree::StateOf(tree->topLevelItem(i)), CNotifyEventTree::kNoBox);
        }
        EXPECT_EQ(groups, (QStringList{"Instrument Events", "Physical", "Regenerator Section",
                                       "Multiplex Section", "Higher Order Path", "Pattern"}));
        // The connection item starts out checked although the instrument's choice is "None"; its
        // event does not depend on the choice.
        EXPECT_EQ(BoxState(dialog, QStringLiteral("Connection lost or restored")),
                  CNotifyEventTree::kChecked);
        QStringList pattern;
        // Index 5 is the sixth group, "Pattern", as the group list above establishes. A change in
        // group order has to be followed here.
        for (int i = 0; i < tree->topLevelItem(5)->childCount(); ++i) {
            pattern << tree->topLevelItem(5)->child(i)->text(0);
            EXPECT_EQ(CNotifyEventTree::StateOf(tree->topLevelItem(5)->child(i)),
                      CNotifyEventTree::kUnchecked);
        }
        EXPECT_EQ(pattern, (QStringList{"Pattern Sync Loss", "Bit Errors", "Bit Error Ratio"}));
        EXPECT_TRUE(Child<QLineEdit>(dialog, "duration")->isReadOnly());
        gui_test::Screenshot(dialog, QStringLiteral("20-notifications-none"));

        // The rows are worked in sequence on one open dialog, so each starts from the state the
        // previous one left. Moving or inserting a row can change what the following rows should
        // expect.
        const struct {
            const char* name;
            const char* choice;  // a choice button to click, or none
            const char* item;    // a tree item to select, or none
            bool treeEnabled;
            const char* label;
            // A group or the connection item disables the condition list but does not refill it.
            // After "Bit Error Ratio" the disabled list still holds the comparisons and the value
            // "1"; after the bit item "LOF" it holds SET and CLEAR with an empty value.
            QStringList entries;
            bool conditionEnabled;
            const char* value;
            bool valueEnabled;
            bool durationEnabled;
            // False just in the two rows that select the connection item, whose popup channel is
            // fixed. The loop then also requires the box to be checked.
            bool popupEnabled;
            // True in all rows here, because this instrument has measurement items. The disabled
            // state is covered by the next test.
            bool okEnabled;
        } steps[] = {
            {"new instrument: none",
             nullptr,
             nullptr,
             false,
             "Send notification when any error or alarm occurs",
             {},
             false,
             "",
             false,
             true,
             true,
             true},
            {"any error", "choiceAnyError", nullptr, false, "Send notification when any error is",
             kComparisons, true, "1", true, true, true, true},
            {"any alarm",
             "choiceAnyAlarm",
             nullptr,
             false,
             "Send notification when any alarm occurs",
             {},
             false,
             "",
             false,
             true,
             true,
             true},
            {"any error or alarm",
             "choiceAnyErrorOrAlarm",
             nullptr,
             false,
             "Send notification when any error or alarm occurs",
             {},
             false,
             "",
             false,
             true,
             true,
             true},
            {"specific events select the first item, a bit", "choiceSpecific", nullptr, true,
             "Send notification when LOS is", kBitEntries, true, "", false, true, true, true},
            {"an int item", nullptr, "B1", true, "Send notification when B1 is", kComparisons, true,
             "1", true, true, true, true},
            {"a float item keeps the comparisons", nullptr, "Bit Error Ratio", true,
             "Send notification when Bit Error Ratio is", kComparisons, true, "1", true, true, true,
             true},
            {"a group", nullptr, "Regenerator Section", true, "Send notification when event is",
             kComparisons, false, "1", false, false, true, true},
            {"the connection item fixes the popup box", nullptr, "Connection lost or restored",
             true, "Send notification when event is", kComparisons, false, "1", false, false, false,
             true},
            {"another bit item", nullptr, "LOF", true, "Send notification when LOF is", kBitEntries,
             true, "", false, true, true, true},
            {"back to the connection item", nullptr, "Connection lost or restored", true,
             "Send notification when event is", kBitEntries, false, "", false, false, false, true},
            {"any error frees the popup box again", "choiceAnyError", nullptr, false,
             "Send notification when any error is", kComparisons, true, "1", true, true, true,
             true},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            // A null choice or item leaves that control as the previous row set it.
            if (step.choice != nullptr) {
                Choose(dialog, step.choice);
            }
            if (step.item != nullptr) {
                SelectItem(dialog, QString::fromLatin1(step.item));
            }
            EXPECT_EQ(tree->isEnabled(), step.treeEnabled);
            EXPECT_EQ(Child<QLabel>(dialog, "criteriaLabel")->text(),
                      QString::fromLatin1(step.label));
            EXPECT_EQ(Entries(dialog), step.entries);
            EXPECT_EQ(Child<QComboBox>(dialog, "condition")->isEnabled(), step.conditionEnabled);
            EXPECT_EQ(Child<QLineEdit>(dialog, "value")->text(), QString::fromLatin1(step.value));
            EXPECT_EQ(Child<QLineEdit>(dialog, "value")->isEnabled(), step.valueEnabled);
            EXPECT_EQ(Child<QLineEdit>(dialog, "duration")->isEnabled(), step.durationEnabled);
            EXPECT_EQ(Child<QCheckBox>(dialog, "popup")->isEnabled(), step.popupEnabled);
            if (!step.popupEnabled) {
                EXPECT_TRUE(Child<QCheckBox>(dialog, "popup")->isChecked());
            }
            EXPECT_EQ(Child<QPushButton>(dialog, "ok")->isEnabled(), step.okEnabled);
            if (std::string(step.name) == "an int item") {
                gui_test::Screenshot(dialog, QStringLiteral("21-notifications-specific"));
            }
        }
        dialog->reject();
    });
    EXPECT_TRUE(outcome.notifyShown);
    EXPECT_FALSE(outcome.emailTestShown);
    // Cancel: nothing changed.
    EXPECT_EQ(site.Instrument().NotifyMode(), 4);
    EXPECT_TRUE(site.Events().empty());
}

TEST(NotifyDialog, WithoutMeasurementItemsSpecificEventsCannotBeChosen) {
    Site site(kFinishedTest, false);
    QString why;
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    ASSERT_FALSE(site.Linescope().App().DatabaseConnected());
    ASSERT_TRUE(site.Connect());
    // Makes the dialog open with "Specific events" already chosen, the case in which it reports
    // the missing items.
    site.Instrument().SetNotifyMode(3);
    // Drops messages gathered during start and connection, so the count below covers the dialog
    // alone.
    site.Linescope().App().Ui().ClearShown();

    const Site::Outcome outcome = site.RunNotifications([](CNotifyDialog* dialog) {
        auto* ok = Child<QPushButton>(dialog, "ok");
        EXPECT_TRUE(Child<QRadioButton>(dialog, "choiceSpecific")->isChecked());
        EXPECT_EQ(dialog->Tree()->currentItem(), dialog->Tree()->topLevelItem(0));
        EXPECT_FALSE(ok->isEnabled());
        // OK follows the choice in both directions: a choice that needs no measurement item
        // enables it, and returning to specific events disables it again.
        Choose(dialog, "choiceAnyError");
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_TRUE(Child<QComboBox>(dialog, "condition")->isEnabled());
        Choose(dialog, "choiceSpecific");
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_FALSE(Child<QComboBox>(dialog, "condition")->isEnabled());
        dialog->reject();
    });
    EXPECT_TRUE(outcome.notifyShown);
    const auto& shown = site.Linescope().App().Ui().Shown();
    // One message, although the dialog opened on specific events and that choice was then selected
    // a second time.
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown.front().caption, QStringLiteral("Notifications"));
    EXPECT_EQ(shown.front().icon, platform::MessageIcon::Information);
    EXPECT_EQ(
        shown.front().text,
        QStringLiteral("No Measurement Record sessions are stored on this instrument.\n"
                       "This is because no measurements have been run on this instrument.\n"
                       "The \"Specific events\" window will not show any measurement items."));
}

// ---------------------------------------------------------------- specific events

TEST(NotifyDialog, SpecificEventsAreMadeFromTheScreenAndSurviveARestart) {
    Site site(kFinishedTest);
    // Set before Start() by the tests here that expect notify criteria to be read from or written
    // to the file.
    site.Linescope().Settings().Store().WriteFlag(QStringLiteral("NotifyPersist"));
    // Supplies the address shown in the dialog for a new event. It is stored even with events that
    // do not use e-mail, as the LOS line of the file below shows.
    site.Linescope().Settings().Store().WriteText(QStringLiteral("LastEmail"),
                                                  QStringLiteral("ops@example.test"));
    QString why;
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    ASSERT_TRUE(site.Connect());

    QString verifyAddress;
    const Site::Outcome outcome = site.RunNotifications(
        [](CNotifyDialog* dialog) {
            Choose(dialog, "choiceSpecific");
            // The bit item: "CLEAR" is a BOOL threshold 0 compared with "=".
            ASSERT_EQ(dialog->Tree()->currentItem()->text(0), QStringLiteral("LOS"));
            // Picked before the box is clicked, because checking the box makes the event from the
            // current screen.
            PickCondition(dialog, QStringLiteral("CLEAR"));
            ClickBox(dialog, QStringLiteral("LOS"));
            EXPECT_EQ(BoxState(dialog, QStringLiteral("LOS")), CNotifyEventTree::kChecked);
            const CUserEvent* los = Working(dialog, QStringLiteral("LOS"));
            ASSERT_NE(los, nullptr);
            EXPECT_EQ(los->Condition(), QStringLiteral("="));
            EXPECT_EQ(los->ThresholdTypeName(), QStringLiteral("BOOL"));
            EXPECT_EQ(los->ThresholdText(), QStringLiteral("0"));
            EXPECT_EQ(los->Channels(), 9);  // a new instrument's popup and audible boxes

            // An int item with its own condition, count and e-mail.
            SelectItem(dialog, QStringLiteral("B1"));
            PickCondition(dialog, QStringLiteral("less than or equal to"));
            Type(dialog, "value", QStringLiteral("5"));
            SetBox(dialog, "email", true);
            SetBox(dialog, "audible", false);
            ClickBox(dialog, QStringLiteral("B1"));
            const CUserEvent* b1 = Working(dialog, QStringLiteral("B1"));
            ASSERT_NE(b1, nullptr);
            EXPECT_EQ(b1->Condition(), QStringLiteral("<="));
            EXPECT_EQ(b1->ThresholdTypeName(), QStringLiteral("long"));
            EXPECT_EQ(b1->ThresholdText(), QStringLiteral("5"));
            // Channels add up as bits: popup 1 and e-mail 2 make 3. The audible alert, 8, was
            // switched off above.
            EXPECT_EQ(b1->Channels(), 3);
            EXPECT_EQ(b1->EmailRecipients(), QStringLiteral("ops@example.test"));
            EXPECT_EQ(b1->Result(), QStringLiteral("Count"));
            EXPECT_EQ(b1->InstrumentName(), QStringLiteral("Lab N"));

            // No channel box checked: checking the item makes nothing.
            SelectItem(dialog, QStringLiteral("B2"));
            SetBox(dialog, "popup", false);
            SetBox(dialog, "email", false);
            ClickBox(dialog, QStringLiteral("B2"));
            EXPECT_EQ(BoxState(dialog, QStringLiteral("B2")), CNotifyEventTree::kUnchecked);
            // An event without a channel could not notify anyone, so none is made and the box
            // stays unchecked.
            EXPECT_EQ(Working(dialog, QStringLiteral("B2")), nullptr);

            // The pager box without an address is dropped on save; the e-mail box stays.
            SelectItem(dialog, QStringLiteral("B3"));
            SetBox(dialog, "popup", true);
            SetBox(dialog, "email", true);
            SetBox(dialog, "pager", true);
            ASSERT_TRUE(Child<QLineEdit>(dialog, "pagerAddress")->text().isEmpty());
            ClickBox(dialog, QStringLiteral("B3"));
            const CUserEvent* b3 = Working(dialog, QStringLiteral("B3"));
            ASSERT_NE(b3, nullptr);
            // Popup 1 plus e-mail 2. The audible box is still off from B1, since selecting an item
            // without an event leaves the channel boxes as they were.
            EXPECT_EQ(b3->Channels(), 3);
            EXPECT_FALSE(Child<QCheckBox>(dialog, "pager")->isChecked());
            EXPECT_TRUE(Child<QCheckBox>(dialog, "email")->isChecked());

            // Back to B1: its settings are shown; a changed count is saved when the selection
            // moves on.
            SelectItem(dialog, QStringLiteral("B1"));
            EXPECT_EQ(Child<QComboBox>(dialog, "condition")->currentText(),
                      QStringLiteral("less than or equal to"));
            EXPECT_EQ(Child<QLineEdit>(dialog, "value")->text(), QStringLiteral("5"));
            EXPECT_FALSE(Child<QCheckBox>(dialog, "audible")->isChecked());
            Type(dialog, "value", QStringLiteral("7"));
            // No box is clicked after the new count is typed; moving the selection is what saves
            // it to B1's event.
            SelectItem(dialog, QStringLiteral("LOS"));
            EXPECT_EQ(Child<QComboBox>(dialog, "condition")->currentText(),
                      QStringLiteral("CLEAR"));
            // Looked up again instead of using the earlier b1 pointer, as saving may have replaced
            // the event.
            ASSERT_NE(Working(dialog, QStringLiteral("B1")), nullptr);
            EXPECT_EQ(Working(dialog, QStringLiteral("B1"))->ThresholdText(), QStringLiteral("7"));

            // Unchecking removes the event.
            ClickBox(dialog, QStringLiteral("B3"));
            EXPECT_EQ(Working(dialog, QStringLiteral("B3")), nullptr);
            EXPECT_EQ(BoxState(dialog, QStringLiteral("B3")), CNotifyEventTree::kUnchecked);

            // The connection event keeps its popup channel and gets the audible alert.
            SelectItem(dialog, QStringLiteral("Connection lost or restored"));
            EXPECT_TRUE(Child<QCheckBox>(dialog, "popup")->isChecked());
            EXPECT_FALSE(Child<QCheckBox>(dialog, "popup")->isEnabled());
            // Popup 1 and audible 8 make the 9 that the instrument holds after OK.
            SetBox(dialog, "audible", true);
            SetBox(dialog, "email", false);
            SetBox(dialog, "pager", false);
            ClickBox(dialog, QStringLiteral("Connection lost or restored"));  // does nothing
            EXPECT_EQ(BoxState(dialog, QStringLiteral("Connection lost or restored")),
                      CNotifyEventTree::kChecked);
            dialog->accept();
        },
        [&verifyAddress](shell::CEmailTestDlg* dialog) {
            // Runs after OK, when the follow-up dialog opens with the address of the e-mail event.
            // Rejecting it must not undo what the notifications dialog stored, as the checks below
            // show.
            verifyAddress = Child<QLineEdit>(dialog, "address")->text();
            dialog->reject();
        });
    ASSERT_TRUE(outcome.notifyShown);
    // B1 goes by e-mail, which this PC has not verified.
    EXPECT_TRUE(outcome.emailTestShown);
    EXPECT_EQ(verifyAddress, QStringLiteral("ops@example.test"));
    EXPECT_EQ(site.Instrument().NotifyMode(), 3);
    EXPECT_EQ(Measurements(site.Events()), (QStringList{"LOS", "B1"}));
    EXPECT_EQ(site.Instrument().ConnLossTypes(), 9);
    // The channels of the events are merged: LOS has 1 and 8, B1 has 1 and 2, the connection event
    // has 1 and 8, which together give 1 | 2 | 8.
    EXPECT_EQ(shell::ChannelsShown(site.Instrument()), 1 | 2 | 8);

    // The file written at exit and read at the next start.
    ASSERT_TRUE(site.Restart(&why)) << why.toStdString();
    // One instrument line, then one line per event with the connection event last. CVal=0 stands
    // for LOS being "CLEAR", and CVal=7 is B1's count after the later edit, not the 5 it was
    // created with.
    EXPECT_EQ(Lines(site.NotifyFile()),
              (QStringList{"Instrument=Lab N",
                           "Types=9,Meas=LOS,Group=Physical,Cond=\"=\",Res=Status,Type=BOOL,"
                           "CVal=0,Duration=1,Single=0,HoldOff=60,Email=\"ops@example.test\","
                           "SMS=\"\"",
                           "Types=3,Meas=B1,Group=Regenerator Section,Cond=\"<=\",Res=Count,"
                           "Type=long,CVal=7,Duration=1,Single=0,HoldOff=60,"
                           "Email=\"ops@example.test\",SMS=\"\"",
                           "Types=9,Event=ConnLoss,Single=0,HoldOff=60,"
                           "Email=\"ops@example.test\",SMS=\"\""}));
    EXPECT_EQ(site.Instrument().NotifyMode(), 3);
    EXPECT_EQ(Measurements(site.Events()), (QStringList{"LOS", "B1"}));
    EXPECT_EQ(site.Instrument().ConnLossTypes(), 9);
    ASSERT_TRUE(site.Connect());

    // Opened again: the boxes, the first checked item in tree order and its settings.
    site.RunNotifications([](CNotifyDialog* dialog) {
        EXPECT_TRUE(Child<QRadioButton>(dialog, "choiceSpecific")->isChecked());
        EXPECT_EQ(BoxState(dialog, QStringLiteral("LOS")), CNotifyEventTree::kChecked);
        EXPECT_EQ(BoxState(dialog, QStringLiteral("B1")), CNotifyEventTree::kChecked);
        EXPECT_EQ(BoxState(dialog, QStringLiteral("B3")), CNotifyEventTree::kUnchecked);
        EXPECT_EQ(dialog->Tree()->currentItem()->text(0), QStringLiteral("LOS"));
        EXPECT_EQ(Child<QComboBox>(dialog, "condition")->currentText(), QStringLiteral("CLEAR"));
        SelectItem(dialog, QStringLiteral("B1"));
        EXPECT_EQ(Child<QLineEdit>(dialog, "value")->text(), QStringLiteral("7"));
        EXPECT_TRUE(Child<QCheckBox>(dialog, "email")->isChecked());
        // Cancel after editing the connection event leaves the instrument as it was.
        SelectItem(dialog, QStringLiteral("Connection lost or restored"));
        EXPECT_TRUE(Child<QCheckBox>(dialog, "audible")->isChecked());
        SetBox(dialog, "audible", false);
        // Moving away from the connection item saves the edit inside the dialog, so the cancel
        // that follows must discard a saved edit and not merely unsaved input.
        SelectItem(dialog, QStringLiteral("LOS"));
        dialog->reject();
    });
    EXPECT_EQ(site.Instrument().ConnLossTypes(), 9);
    EXPECT_EQ(Measurements(site.Events()), (QStringList{"LOS", "B1"}));

    // What is typed under another choice belongs to that choice, even while the connection
    // item is still selected in the (disabled) tree.
    site.RunNotifications([](CNotifyDialog* dialog) {
        // Leaves the connection item current before the choice changes. If the dialog saved by
        // current item alone, the address typed next would end up in the connection event.
        SelectItem(dialog, QStringLiteral("Connection lost or restored"));
        Choose(dialog, "choiceAnyError");
        Type(dialog, "emailAddress", QStringLiteral("other@example.test"));
        SetBox(dialog, "audible", false);
        dialog->accept();
    });
    EXPECT_EQ(site.Instrument().NotifyMode(), 0);
    // The new address went to the "any error" settings, while the connection event below kept its
    // own address and its channels 9.
    EXPECT_EQ(site.Instrument().NotifyEmailAddress(), QStringLiteral("other@example.test"));
    EXPECT_EQ(site.Instrument().ConnLossEmailAddress(), QStringLiteral("ops@example.test"));
    EXPECT_EQ(site.Instrument().ConnLossTypes(), 9);
}

// A notify file edited by hand may name an item in other letter case: its box shows checked,
// and unchecking it really ends the event.
TEST(NotifyDialog, AnEventNamedInOtherLetterCaseIsEditedAsItsItem) {
    Site site(kFinishedTest);
    site.Linescope().Settings().Store().WriteFlag(QStringLiteral("NotifyPersist"));
    // The file has to lie in the install folder before Start(), which is when the program reads
    // it.
    QFile file(site.Linescope().InstallDir() + QStringLiteral("/M318V_QVM_notify.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
    file.write(
        "Instrument=Lab N\n"
        "Types=1,Meas=b1,Group=regenerator section,Cond=\">=\",Res=Count,Type=long,"
        "CVal=4,Duration=1,Single=0,Email=\"\",SMS=\"\"\n"
        "Types=1,Event=ConnLoss,Single=0,Email=\"\",SMS=\"\"\n");
    // Closing flushes the text to disk before the program opens the file.
    file.close();
    QString why;
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    // The event keeps the spelling of the file, "b1", while the tree shows "B1". Finding the item
    // therefore has to ignore letter case.
    ASSERT_EQ(Measurements(site.Events()), QStringList{"b1"});
    ASSERT_TRUE(site.Connect());

    site.RunNotifications([](CNotifyDialog* dialog) {
        EXPECT_EQ(BoxState(dialog, QStringLiteral("B1")), CNotifyEventTree::kChecked);
        EXPECT_EQ(dialog->Tree()->currentItem()->text(0), QStringLiteral("B1"));
        EXPECT_EQ(Child<QLineEdit>(dialog, "value")->text(), QStringLiteral("4"));
        ClickBox(dialog, QStringLiteral("B1"));
        EXPECT_EQ(BoxState(dialog, QStringLiteral("B1")), CNotifyEventTree::kUnchecked);
        // Checks the list itself, not just the box: a removal that compared letter case would
        // clear the box and leave "b1" behind.
        EXPECT_TRUE(dialog->WorkingEvents().empty());
        dialog->accept();
    });
    // OK is accepted with specific events chosen and no measurement item checked; the choice is
    // kept and the event list is empty.
    EXPECT_EQ(site.Instrument().NotifyMode(), 3);
    EXPECT_TRUE(site.Events().empty());
}

// ---------------------------------------------------------------- choices 0, 1, 2 and 4

TEST(NotifyDialog, ChoicesStoreTheirSettingsAndTheFileKeepsThem) {
    Site site(kFinishedTest);
    site.Linescope().Settings().Store().WriteFlag(QStringLiteral("NotifyPersist"));
    QString why;
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    ASSERT_TRUE(site.Connect());

    const auto noAction = [](CNotifyDialog*) {};
    // Each case writes its starting settings to the instrument, opens the dialog, checks what it
    // shows, acts and presses OK. The dialog thus gets both directions tested: reading stored
    // settings and storing the screen.
    const struct {
        const char* name;
        // As the cases show, 0 is any error, 1 any alarm, 2 any error or alarm and 4 none; the
        // specific events of the other tests are 3.
        int mode;  // stored before the dialog opens
        const char* condition;
        int count;
        // A sum of channels: 1 is the popup window and 8 the audible alert, so 9 means both.
        int types;
        // What the operator finds and does.
        const char* openedWith;
        // Empty when the choice has no condition, as with "none" or "any alarm", where the list
        // has no entries.
        const char* shownCondition;
        std::function<void(CNotifyDialog*)> act;
        // What OK stores.
        int storedMode;
        const char* storedCondition;
        int storedCount;
        // Starting from 9, dropping the popup leaves 8. Dropping the audible alert too would leave
        // 0, which is stored as 1 so that the popup window still hears of it.
        int storedTypes;
        // The events OK generates for the choice, in the order of the measurement items: errors
        // give four, alarms give four, and both together give all eight interleaved. "Bit Error
        // Ratio" is in the tree but in none of these lists.
        QStringList events;
    } cases[] = {
        {"any error with <= keeps it",
         0,
         "<=",
         3,
         1,
         "choiceAnyError",
         "less than or equal to",
         noAction,
         0,
         "<=",
         3,
         1,
         {"B1", "B2", "B3", "Bit Errors"}},
        {"any alarm: empty condition and count 0",
         4,
         ">=",
         1,
         9,
         "choiceNone",
         "",
         [](CNotifyDialog* d) { Choose(d, "choiceAnyAlarm"); },
         1,
         "",
         0,
         9,
         {"LOS", "LOF", "MS-AIS", "Pattern Sync Loss"}},
        {"any error or alarm",
         1,
         "",
         0,
         9,
         "choiceAnyAlarm",
         "",
         [](CNotifyDialog* d) { Choose(d, "choiceAnyErrorOrAlarm"); },
         2,
         "",
         0,
         9,
         {"LOS", "LOF", "B1", "MS-AIS", "B2", "B3", "Pattern Sync Loss", "Bit Errors"}},
        {"an e-mail box without an address is dropped",
         4,
         ">=",
         1,
         9,
         "choiceNone",
         "",
         [](CNotifyDialog* d) {
             // The choice comes first because it enables the condition and value fields that the
             // following lines fill in.
             Choose(d, "choiceAnyError");
             SetBox(d, "email", true);
             // E-mail would raise the channels from 9 to 11, but without an address it is dropped
             // on OK. The stored value is 9 again, and no e-mail test dialog follows.
             Type(d, "emailAddress", QString());
             Type(d, "value", QStringLiteral("12"));
             PickCondition(d, QStringLiteral("equal to"));
         },
         0,
         "=",
         12,
         9,
         {"B1", "B2", "B3", "Bit Errors"}},
        {"the audible alert alone is a channel",
         0,
         ">=",
         1,
         9,
         "choiceAnyError",
         "greater than or equal to",
         [](CNotifyDialog* d) { SetBox(d, "popup", false); },
         0,
         ">=",
         1,
         8,
         {"B1", "B2", "B3", "Bit Errors"}},
        {"no channel at all still tells the popup window",
         0,
         ">=",
         1,
         9,
         "choiceAnyError",
         "greater than or equal to",
         [](CNotifyDialog* d) {
             SetBox(d, "popup", false);
             SetBox(d, "audible", false);
         },
         0,
         ">=",
         1,
         1,
         {"B1", "B2", "B3", "Bit Errors"}},
        {"none keeps the other choices' settings",
         0,
         "<=",
         3,
         9,
         "choiceAnyError",
         "less than or equal to",
         [](CNotifyDialog* d) { Choose(d, "choiceNone"); },
         4,
         "<=",
         3,
         9,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session::CInstrument& instrument = site.Instrument();
        // Refers to the live criteria of the running program, so the checks after the dialog read
        // what OK stored without fetching them again.
        monitoring::CNotificationCriteria& criteria = site.Follower().Criteria();
        instrument.SetNotifyMode(c.mode);
        instrument.SetNotifyTypes(c.types);
        criteria.notifyCondition = QString::fromLatin1(c.condition);
        criteria.notifyCountValue = c.count;
        // Cleared so that the events found afterwards come from this case and not from the one
        // before.
        criteria.DeleteAllUserEvents();
        const Site::Outcome outcome = site.RunNotifications([&c](CNotifyDialog* dialog) {
            // Checked before act runs, so this covers how the dialog presents stored settings.
            EXPECT_TRUE(Child<QRadioButton>(dialog, c.openedWith)->isChecked());
            EXPECT_EQ(Child<QComboBox>(dialog, "condition")->currentText(),
                      QString::fromLatin1(c.shownCondition));
            c.act(dialog);
            dialog->accept();
        });
        EXPECT_TRUE(outcome.notifyShown);
        EXPECT_FALSE(outcome.emailTestShown);
        EXPECT_EQ(instrument.NotifyMode(), c.storedMode);
        EXPECT_EQ(criteria.notifyCondition, QString::fromLatin1(c.storedCondition));
        EXPECT_EQ(criteria.notifyCountValue, c.storedCount);
        EXPECT_EQ(criteria.notifyDuration, 1);
        EXPECT_EQ(instrument.NotifyTypes(), c.storedTypes);
        EXPECT_EQ(Measurements(criteria.userEvents), c.events);
    }

    // The last choice, "None", as written at exit and read at the next start.
    ASSERT_TRUE(site.Restart(&why)) << why.toStdString();
    // Runs on the outcome of the last case, so that case has to stay last. Choosing "None" still
    // writes the condition "<=", the count 3 and the channels 9.
    EXPECT_EQ(Lines(site.NotifyFile()),
              (QStringList{"Instrument=Lab N",
                           "All=None,Types=9,Cond=\"<=\",CVal=3,Duration=1,"
                           "Single=0,HoldOff=60,Email=\"\",SMS=\"\""}));
    EXPECT_EQ(site.Instrument().NotifyMode(), 4);
    EXPECT_EQ(site.Follower().Criteria().notifyCondition, QStringLiteral("<="));
    EXPECT_EQ(site.Follower().Criteria().notifyCountValue, 3);
}

// ---------------------------------------------------------------- during a test run

TEST(NotifyDialog, DuringARunTheNewEventsNotifyAtOnceAndNoneStopsThem) {
    Site site(kRunningTest);
    QString why;
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    ASSERT_TRUE(site.Connect());
    ASSERT_TRUE(site.OpenRun());
    ASSERT_TRUE(site.Events().empty());  // a new instrument: "None"
    // Stops before the time that follows in the window, so contains() and count() match regardless
    // of when the event fired.
    const QString b1Text = QStringLiteral("Instrument Lab N : B1 Count triggered at");
    const QString b3Text = QStringLiteral("Instrument Lab N : B3 Count triggered at");

    // Any error: the generated events are registered with the open run at once.
    site.RunNotifications([](CNotifyDialog* dialog) {
        Choose(dialog, "choiceAnyError");
        SetBox(dialog, "audible", false);
        dialog->accept();
    });
    ASSERT_EQ(site.Instrument().NotifyMode(), 0);
    ASSERT_TRUE(site.Sim().Control(1, "SIM:BURST B1,40,3"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Ticks are sent on each poll because the burst reaches the event window only after
            // its records have been read.
            testing_support::Sync(
                site.Linescope().App().InstrumentManager()->Timers().MeasurementTick());
            return site.EventWindowText().contains(b1Text);
        },
        20000));
    gui_test::Screenshot(site.Linescope().Frame().EventWindow(),
                         QStringLiteral("22-event-notifications"));

    // Specific events: B3 only, with the audible alert; the Notify column shows its channels.
    site.RunNotifications([](CNotifyDialog* dialog) {
        Choose(dialog, "choiceSpecific");
        SelectItem(dialog, QStringLiteral("B3"));
        SetBox(dialog, "popup", true);
        SetBox(dialog, "audible", true);
        ClickBox(dialog, QStringLiteral("B3"));
        dialog->accept();
    });
    // The events generated for "any error" are gone; the list holds just what was checked in the
    // tree.
    ASSERT_EQ(Measurements(site.Events()), QStringList{"B3"});
    // These are the channels of the general choices, still 1 from the "any error" step where the
    // audible alert was switched off. B3 carries its own channels, popup and audible, which the
    // icons below reflect.
    EXPECT_EQ(site.Instrument().NotifyTypes(), 1);
    EXPECT_EQ(shell::CellIconNames(site.Instrument(), 2, 0, false),
              (QStringList{QStringLiteral("NotifyWindow"), QStringLiteral("NotifyAudio")}));
    // Taken before the burst, since alerts may have been counted earlier; the check below asks for
    // an increase and not for a fixed number.
    const int alerts = site.Linescope().App().Ui().AlertCount();
    ASSERT_TRUE(site.Sim().Control(1, "SIM:BURST B3,40,3"));
    // B1 bursts as well, although it is no longer selected, to show that its old registration with
    // the run has ended.
    ASSERT_TRUE(site.Sim().Control(1, "SIM:BURST B1,40,3"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            testing_support::Sync(
                site.Linescope().App().InstrumentManager()->Timers().MeasurementTick());
            return site.EventWindowText().contains(b3Text);
        },
        20000));
    // Seeing B3's text does not prove that B1's records were read. Reading past the simulator's
    // present makes the count of B1 texts below meaningful: it has to remain at the one from the
    // first burst.
    ASSERT_TRUE(site.ReadRecordsUntilNow(4));
    EXPECT_TRUE(WaitUntil([&] { return site.Linescope().App().Ui().AlertCount() > alerts; }));
    // B1 is watched no more.
    EXPECT_EQ(site.EventWindowText().count(b1Text), 1);

    // None: the specific event stops at once, not only at the next test start.
    site.RunNotifications([](CNotifyDialog* dialog) {
        Choose(dialog, "choiceNone");
        dialog->accept();
    });
    EXPECT_EQ(site.Instrument().NotifyMode(), 4);
    EXPECT_TRUE(site.Events().empty());
    EXPECT_TRUE(shell::CellIconNames(site.Instrument(), 2, 0, true).isEmpty());
    ASSERT_TRUE(site.Sim().Control(1, "SIM:BURST B3,40,3"));
    // Absence of a text proves something only once the records of the burst have been read.
    ASSERT_TRUE(site.ReadRecordsUntilNow(4));
    // Delivers events still queued, so a text on its way to the window would be counted by the
    // check below.
    QApplication::processEvents();
    EXPECT_EQ(site.EventWindowText().count(b3Text), 1);
}

// ---------------------------------------------------------------- e-mail verification

TEST(NotifyDialog, TheTestAddressLosesOnlyItsTrailingBlanks) {
    // Leading blanks stay and trailing spaces, tabs and line ends go, so a text of nothing but
    // blanks becomes empty.
    const struct {
        const char* typed;
        const char* sent;
    } cases[] = {
        {"ops@example.test", "ops@example.test"},
        {"ops@example.test \t ", "ops@example.test"},
        {"  ops@example.test  ", "  ops@example.test"},
        {"   ", ""},
        {"\t\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The quotes in the failure text make blanks at either end visible.
        EXPECT_EQ(shell::CEmailTestDlg::AddressToSend(QString::fromLatin1(c.typed)),
                  QString::fromLatin1(c.sent))
            << '"' << c.typed << '"';
    }
}

TEST(NotifyDialog, TestMailGoesOutVerifiesThePcAndRepaintsTheList) {
    // Started first because its address goes into the settings. Being declared before the Site, it
    // also outlives it: the program stops before its mail server goes.
    testing_support::SmtpSink smtp;
    QString why;
    ASSERT_TRUE(smtp.Start(&why)) << why.toStdString();
    Site site(kFinishedTest, false);
    auto& store = site.Linescope().Settings().Store();
    store.WriteText(QStringLiteral("SmtpServer"), smtp.Url());
    store.WriteText(QStringLiteral("SmtpSender"), QStringLiteral("linescope@example.test"));
    // No "LastEmail" is written, so the dialog has to fall back on this one.
    store.WriteText(QStringLiteral("LastSMS"), QStringLiteral("pager@example.test"));
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    int repaints = 0;
    QObject::connect(&site.View()->Model(), &QAbstractItemModel::dataChanged,
                     [&repaints] { ++repaints; });

    bool blanksKeptItOpen = false;
    bool shown = false;
    WhenModal<shell::CEmailTestDlg>([&](shell::CEmailTestDlg* dialog) {
        shown = true;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Verify E-mail Configuration"));
        auto* address = Child<QLineEdit>(dialog, "address");
        // Without a last e-mail address, the last pager address.
        EXPECT_EQ(address->text(), QStringLiteral("pager@example.test"));
        EXPECT_EQ(address->maxLength(), 128);
        EXPECT_TRUE(Child<QPushButton>(dialog, "test")->isDefault());
        gui_test::Screenshot(dialog, QStringLiteral("23-verify-email"));
        address->setText(QStringLiteral("   "));
        Child<QPushButton>(dialog, "test")->click();
        // Text of mere blanks shortens to an empty address, so the click must neither close the
        // dialog nor put a mail in the queue.
        blanksKeptItOpen =
            dialog->isVisible() && site.Linescope().App().Monitoring()->MailQueue().Size() == 0;
        address->setText(QStringLiteral("ops@example.test  "));
        Child<QPushButton>(dialog, "test")->click();
        if (dialog->isVisible()) {
            dialog->reject();
        }
    });
    site.Linescope()
        .Frame()
        .ActionByText(QStringLiteral("&Verify E-mail Configuration"))
        ->trigger();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(blanksKeptItOpen);
    // Forgets repaints from the start of the program and from the dialog, so that the last check
    // needs a new one.
    repaints = 0;
    // The mail is sent by another thread after the dialog has closed, so its arrival is polled
    // for.
    ASSERT_TRUE(WaitUntil(
        [&] { return smtp.Subjects().contains(QStringLiteral("Halvorn M318V Linescope")); },
        15000));
    EXPECT_TRUE(smtp.Output().contains("Test e-mail from Halvorn M318V Linescope"));
    EXPECT_TRUE(smtp.Output().contains("ops@example.test"));
    // The PC counts as verified once the test mail has gone out, which can become visible slightly
    // after the server has it.
    ASSERT_TRUE(WaitUntil([&] { return shell::EmailVerified(); }, 5000));
    // The e-mail thread tells the Instrument Manager, which repaints its list.
    EXPECT_TRUE(WaitUntil([&] { return repaints > 0; }, 5000));
}

// A test mail that does not go out says why, where the operator asked for it.
TEST(NotifyDialog, AFailedTestMailSaysWhy) {
    testing_support::SmtpSink smtp;
    // The server runs but turns the mail down, which must produce a different text than a server
    // that cannot be reached.
    smtp.SetRefusing(true);
    QString why;
    ASSERT_TRUE(smtp.Start(&why)) << why.toStdString();
    Site site(kFinishedTest, false);
    auto& store = site.Linescope().Settings().Store();
    store.WriteText(QStringLiteral("SmtpServer"), smtp.Url());
    store.WriteText(QStringLiteral("SmtpSender"), QStringLiteral("linescope@example.test"));
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    // The server's answer: its address goes in for %1.
    const struct {
        const char* what;
        bool running;
        const char* address;
        QString said;
    } cases[] = {
        {"refused", true, "refused@example.test",
         QStringLiteral("The test e-mail was not sent. The mail server %1 refused it: check the "
                        "address and the sender address.\nE-mail stays off on this PC until a "
                        "test e-mail goes through.")},
        {"no server", false, "ops@example.test",
         QStringLiteral("The test e-mail was not sent. The mail server %1 could not be reached."
                        "\nE-mail stays off on this PC until a test e-mail goes through.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The stopped server is not started again, so the case without a server has to come after
        // the one that needs an answer.
        if (!c.running) {
            smtp.Stop();
        }
        const QString server = smtp.Url();
        // Makes front() below the message of this case and not one from the case before.
        site.Linescope().App().Ui().ClearShown();
        // The handler does not reject the dialog itself; it relies on the click on "test" closing
        // it so that the triggered command can return.
        WhenModal<shell::CEmailTestDlg>([&c](shell::CEmailTestDlg* dialog) {
            Child<QLineEdit>(dialog, "address")->setText(QString::fromLatin1(c.address));
            Child<QPushButton>(dialog, "test")->click();
        });
        site.Linescope()
            .Frame()
            .ActionByText(QStringLiteral("&Verify E-mail Configuration"))
            ->trigger();
        // Bound by reference so that the wait below sees a message added later by the sending of
        // the mail.
        const auto& shown = site.Linescope().App().Ui().Shown();
        ASSERT_TRUE(WaitUntil([&] { return !shown.empty(); }, 30000));
        EXPECT_EQ(shown.front().text, c.said.arg(server));
        EXPECT_EQ(shown.front().caption, QStringLiteral("Verify E-mail Configuration"));
        EXPECT_FALSE(shell::EmailVerified());
    }
}

// ---------------------------------------------------------------- the event window

class MessageRecorder : public QWidget {
public:
    // Message numbers in order of arrival, so a test can check both which ones came and how often.
    QList<int> messages;

protected:
    // Qt passes custom events of various types through here. The type is compared first because
    // the cast is valid just for numbered messages.
    void customEvent(QEvent* event) override {
        if (event->type() == platform::CNumberedMessage::Type()) {
            messages << static_cast<platform::CNumberedMessage*>(event)->Message();
        }
    }
};

TEST(NotifyDialog, EventWindowShowsWaitingTextsAndOnlyOkClosesIt) {
    MessageRecorder parent;
    // QPointer turns null when the window is deleted, which is how the test tells a surviving
    // window from one that has gone.
    QPointer<shell::CNotifyEventDisplayDialog> window =
        new shell::CNotifyEventDisplayDialog(&parent);
    // Texts before the window is up wait, in arrival order.
    EXPECT_TRUE(window->AddText(QStringLiteral("Instrument Lab N : B1 Count triggered at 1\n")));
    // The "\r\n" ending arrives in the window as a plain "\n", as the text compared after show()
    // demonstrates.
    EXPECT_TRUE(window->AddText(QStringLiteral("Connection to Lab N lost\r\n")));
    // AddText() has accepted both texts, yet Text() stays empty until the window is shown.
    EXPECT_TRUE(window->Text().isEmpty());
    window->show();
    EXPECT_EQ(window->Text(), QStringLiteral("Instrument Lab N : B1 Count triggered at 1\n"
                                             "Connection to Lab N lost\n"));
    EXPECT_TRUE(window->AddText(QStringLiteral("Connection to Lab N restored\n")));
    EXPECT_TRUE(window->Text().endsWith(QStringLiteral("lost\nConnection to Lab N restored\n")));

    // Esc and the close box do nothing: the history stays.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window, &escape);
    // Lets queued events take effect before the window is checked. The null check then comes ahead
    // of the first use of the pointer.
    QApplication::processEvents();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    // close() returns false when the widget refuses its close event, so this tests the refusal
    // itself and not just the visibility afterwards.
    EXPECT_FALSE(window->close());
    QApplication::processEvents();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Text().endsWith(QStringLiteral("restored\n")));
    // Neither Esc nor the close attempt may tell the parent that the window has closed.
    EXPECT_TRUE(parent.messages.isEmpty());
    gui_test::Screenshot(window, QStringLiteral("24-event-notifications-history"));

    // OK tells the parent and the window goes.
    Child<QPushButton>(window, "ok")->click();
    // Exactly one message, already recorded when click() returns, so the parent is told before the
    // window is deleted.
    EXPECT_EQ(parent.messages, QList<int>{shell::CNotifyEventDisplayDialog::kClosedMessage});
    // The window may not be deleted inside its own button's click, so its disappearance is awaited
    // instead of checked at once.
    EXPECT_TRUE(WaitUntil([&] { return window.isNull(); }));
}

}  // namespace
