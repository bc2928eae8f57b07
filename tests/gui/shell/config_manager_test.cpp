/*
 * Drives the Configuration Manager sheet against one simulated instrument and checks files on
 * disk, settings in the instrument and messages to the operator. Bench starts the simulator, then
 * the program, and connects the two; each test then opens the sheet from the menu or builds it
 * directly on the bench's instrument. The sheet works asynchronously, so a test waits for it to be
 * idle after showing it and after each click that starts a transfer, and only then looks at
 * results. Expected data is read from the simulator, not from the program, so both ends of a copy
 * are compared. Slot 0 stands for the current settings throughout, slots 1 to 4 for the user
 * slots.
 */
#include "shell/dialogs/config_property_sheet.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>

#include "session/fleet_timers.h"
#include "session/instrument.h"
#include "session/settings_file.h"
#include "shell/dialogs/transfer_progress.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/in_use_view.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/integration/session/control_line.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/sync.h"

namespace {

using gui_test::Program;
using gui_test::WaitUntil;
using gui_test::WhenModal;
using shell::CConfigPage;
using shell::CConfigPropertySheet;

// The version the simulated instrument must report, which Bench::Start checks. Files written with
// it, in either letter case, are the ones the sheet lists.
const QString kSimVersion = QStringLiteral("A.05.02");

// One simulated instrument, already in the program's list, connected and selected.
class Bench {
public:
    // The simulator's arguments use program_.InstallDir(), so program_ must already be constructed
    // here; the order of the member declarations sees to that, not the order written in this list.
    // The simulator is handed a list file inside the program's own folder, which is how the
    // instrument gets into the program's list.
    explicit Bench(const QByteArray& scenario = QByteArray())
        : sim_(1, scenario,
               {QStringLiteral("--list-file"),
                program_.InstallDir() + QStringLiteral("/M318V_QVM_history.txt")}) {}
    // The program goes first, so it never waits on a simulator that has already gone.
    ~Bench() { program_.Stop(); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // socketTimeoutSeconds: the connection's, when the program's short one will not do.
    bool Start(int socketTimeoutSeconds = 0) {
        // Returns false as soon as a step fails, and the tests assert on it. Instrument() may be
        // used only after a successful start, since the pointer behind it is set on the way.
        QString error;
        // The simulator starts first, so that its list file and its socket are there when the
        // program comes up and looks for instruments.
        if (!sim_.Start(&error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        if (!program_.Start()) {
            return false;
        }
        // Set before connecting, so that the connection made below already works with the longer
        // time. Zero keeps the program's own value.
        if (socketTimeoutSeconds > 0) {
            program_.App().Core().Context().socketTimeoutSeconds = socketTimeoutSeconds;
        }
        shell::CInUseView* view = program_.App().InstrumentManager()->View();
        // Exactly one row is expected: none means the simulator did not get into the list, and
        // more would leave it open which instrument row 0 is.
        if (view->Model().rowCount() != 1) {
            return false;
        }
        view->SelectRow(0);
        instrument_ = view->Model().InstrumentAt(0);
        // The command state is refreshed after the row is selected and before Connect is
        // triggered, so the action is judged with the instrument selected.
        program_.Frame().UpdateCommandUi();
        gui_test::Trigger(program_.Frame().ActionByText(QStringLiteral("&Connect")));
        program_.Frame().UpdateCommandUi();
        // A connection alone is not enough: with another version the files written for kSimVersion
        // would not be listed, and the tests would fail far from the cause.
        return instrument_->Connected() && instrument_->Version() == kSimVersion;
    }

    session_test::SimFleet& Sim() { return sim_; }
    Program& Prog() { return program_; }
    session::CInstrument& Instrument() { return *instrument_; }
    shell::CQtUiServices& Ui() { return program_.App().Ui(); }
    QString Folder() const { return program_.InstallDir() + QStringLiteral("/Configuration"); }
    QString FilePath(const QString& title) const {
        return Folder() + QLatin1Char('/') + title + QStringLiteral(".per");
    }

    // The instrument's current settings, as it sends them.
    QByteArray CurrentSettings() {
        // The reply is a definite-length block with hexadecimal text as payload. The second
        // character gives the number of length digits, so the payload starts at 2 plus that
        // number: in "#3240..." it starts at index 5, and its 240 characters decode to 120 bytes.
        // Anything that does not start as a block gives an empty array, which callers must not
        // take for empty settings.
        const QByteArray reply = sim_.Query(1, ":SYST:CONF?").trimmed();
        if (reply.size() < 2 || reply.at(0) != '#') {
            return QByteArray();
        }
        return QByteArray::fromHex(reply.mid(2 + (reply.at(1) - '0')));
    }
    // The quotes of the reply are kept, so expected values are written with them, as in "\"User
    // 2\"".
    QByteArray Label(int slot) {
        return sim_.Query(1, ":SYST:SSET:LAB? " + QByteArray::number(slot)).trimmed();
    }
    // One status tick, as the frame's timer gives it, until the test state is as wanted.
    bool Measuring(bool running) {
        // Changing the simulator does not by itself tell the program. The tick makes the program
        // poll, and the wait covers the time until the polled state shows; false means the command
        // was refused or the state never arrived.
        if (!sim_.Control(1, running ? "SIM:START" : "SIM:STOP")) {
            return false;
        }
        testing_support::Sync(program_.App().InstrumentManager()->Timers().StatusTick());
        return WaitUntil([&] { return instrument_->TestRunning() == running; });
    }

    // Opens the sheet from the menu and works it; it is closed afterwards whatever was found.
    void FromMenu(const std::function<void(CConfigPropertySheet*)>& work) {
        // Stays false when no sheet appears, in which case work is never run and its checks would
        // be skipped without a trace; the expectation at the end catches that.
        bool opened = false;
        // Registered before the menu action is triggered, because the work has to run while the
        // sheet is up. Registered afterwards it would come too late for a sheet that holds the
        // trigger until it is closed.
        WhenModal<CConfigPropertySheet>([&opened, work](CConfigPropertySheet* sheet) {
            opened = true;
            work(sheet);
            // A failed ASSERT in work leaves only work, so this clean-up still runs. It waits for
            // idle first because a busy sheet ignores reject() and would stay open; a sheet that
            // work has already closed is left alone.
            if (sheet->isVisible()) {
                WaitUntil([sheet] { return !sheet->Busy(); }, 30000);
                sheet->reject();
            }
        });
        gui_test::Trigger(
            program_.Frame().ActionByText(QStringLiteral("Con&figuration Manager...")));
        EXPECT_TRUE(opened);
    }

private:
    // Declared before sim_ because sim_ is built from its folder. Members are destroyed in reverse
    // order, so the simulator would go first, which is why the destructor stops the program
    // explicitly.
    Program program_;
    session_test::SimFleet sim_;
    // Null until Start() has found the row. It is not owned here; it comes from the instrument
    // view's model.
    session::CInstrument* instrument_ = nullptr;
};

// Makes the folder if needed and replaces an existing file. The ASSERT leaves only this helper, so
// a test goes on after a failed open, marked as failed.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A missing file and an empty one both give an empty array; tests that care about the difference
// ask QFileInfo::exists.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Repeatable binary data: byte i is (7 * i + seed) modulo 256, so seed 1 gives 1, 8, 15 and so on.
// As 7 is odd, 256 bytes in a row hold each value once, zero and line ends included, which shows
// up a copy that treats the data as text. Two different small seeds differ at every position, so
// files cannot be mistaken for each other.
QByteArray Pattern(int size, int seed) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i) {
        bytes.append(static_cast<char>((i * 7 + seed) & 0xFF));
    }
    return bytes;
}

// A settings file as an instrument of the version writes it.
QByteArray SettingsFile(const QString& version, const QString& name, const QByteArray& data) {
    // The header comes from the program's own function, so comparisons with this show which
    // version, name and data were written, not whether the header's layout is right.
    return session::settings_file::Header(version, name) + data;
}

// Titles in the order of the rows, so comparing with a list checks the sorting as well as the
// contents.
QStringList Listed(const CConfigPage* page) {
    QStringList titles;
    for (int row = 0; row < page->PcList()->count(); ++row) {
        titles.append(page->PcList()->item(row)->text());
    }
    return titles;
}

// The pages in the order of their tabs. Tests go through all three because a new file or slot name
// has to show on each, not just on the page that caused it.
std::vector<CConfigPage*> Pages(CConfigPropertySheet* sheet) {
    return {sheet->DownloadPage(), sheet->UploadPage(), sheet->ManagePage()};
}

// Keys as the operator types them into the focused field.
void Type(QWidget* widget, const QString& text) {
    // Each character is sent as its own press and release, so the field cleans its text after
    // every key, as with real typing; setText() would hand over the whole text at once. The key
    // code is the upper-case character, as Qt numbers its letter keys, while the event's text
    // keeps the case typed.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, c.toUpper().unicode(), Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Acts once pred holds, polled by whichever event loop runs, the nested one of a transfer too.
void WhenTrue(const std::function<bool()>& pred, const std::function<void()>& act,
              int timeoutMs = 10000) {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    // Remembered so that a poll left over from an earlier generation stops without touching pred
    // or act, whose captured references may be to locals of a test that has ended.
    const int generation = gui_test::Generation();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [pred, act, timer, poll, timeoutMs, generation] {
        if (generation != gui_test::Generation()) {
            return;
        }
        if (pred()) {
            std::function<void()> keep = *poll;  // the poller outlives this call
            act();
            return;
        }
        // When the time is up the polling just ends, without a failure. A test that depends on act
        // must record that it ran, as the cancelled copy does with its flag.
        if (timer->elapsed() < timeoutMs) {
            QTimer::singleShot(10, *poll);
        }
    };
    // The first look comes from the event loop, never from inside this call, so the caller can
    // still start the action that pred waits for.
    QTimer::singleShot(0, *poll);
}

// Busy covers the reading of the slot names after opening as well as the copies, so this is needed
// after show() too. False means it was still busy when the time ran out.
bool WaitIdle(CConfigPropertySheet& sheet, int timeoutMs = 15000) {
    return WaitUntil([&sheet] { return !sheet.Busy(); }, timeoutMs);
}

// Six files are written and three are listed: "Older" has another version, "Hundred" is one byte
// too short, and the notes do not have the extension of a settings file. The lower-case version
// shows that letter case does not matter in the comparison.
TEST(ConfigurationManager, ListsOnlyTheInstrumentVersionsFilesAndReadsTheSlotNames) {
    Bench bench(R"({"defaults": {"labels": ["Morning", "Soak test", "Night", "Spare"]}})");
    ASSERT_TRUE(bench.Start());
    const QByteArray data = Pattern(120, 1);
    WriteFile(bench.FilePath(QStringLiteral("Same")), SettingsFile(kSimVersion, "Same", data));
    WriteFile(bench.FilePath(QStringLiteral("Lower case")),
              SettingsFile(kSimVersion.toLower(), "Lower case", data));
    WriteFile(bench.FilePath(QStringLiteral("Older")),
              SettingsFile(QStringLiteral("A.04.09"), "Older", data));
    // 47 header bytes and 53 of data: 100 bytes are not yet a settings file, 101 are.
    WriteFile(bench.FilePath(QStringLiteral("Hundred")),
              SettingsFile(kSimVersion, "Hundred", Pattern(53, 2)));
    WriteFile(bench.FilePath(QStringLiteral("Hundred and one")),
              SettingsFile(kSimVersion, "Hundred and one", Pattern(54, 2)));
    WriteFile(bench.Folder() + QStringLiteral("/Notes.txt"),
              SettingsFile(kSimVersion, "Notes", data));

    bench.FromMenu([&](CConfigPropertySheet* sheet) {
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Configuration Manager"));
        // The instrument knows its open sheet while it is up; the end of this test checks that it
        // lets go of it.
        EXPECT_EQ(bench.Instrument().TransferDialog(), sheet);
        ASSERT_TRUE(WaitIdle(*sheet));
        EXPECT_TRUE(bench.Ui().Shown().empty());
        const QStringList tabs = {sheet->Tabs()->tabText(0), sheet->Tabs()->tabText(1),
                                  sheet->Tabs()->tabText(2)};
        EXPECT_EQ(tabs, (QStringList{QStringLiteral("Copy to Instrument"),
                                     QStringLiteral("Copy From Instrument"),
                                     QStringLiteral("Stored Settings")}));
        const QList<QAbstractButton*> buttons = sheet->findChild<QDialogButtonBox*>()->buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.front()->text(), QStringLiteral("&Close"));

        const QStringList names = {QStringLiteral("Morning"), QStringLiteral("Soak test"),
                                   QStringLiteral("Night"), QStringLiteral("Spare")};
        for (CConfigPage* page : Pages(sheet)) {
            // The files were written in another order, so this also shows that the list is sorted
            // by title; the first title is then the one selected.
            EXPECT_EQ(Listed(page),
                      (QStringList{QStringLiteral("Hundred and one"), QStringLiteral("Lower case"),
                                   QStringLiteral("Same")}))
                << page->objectName().toStdString();
            EXPECT_EQ(page->SelectedPcFile(), QStringLiteral("Hundred and one"));
            for (int slot = 1; slot <= 4; ++slot) {
                EXPECT_EQ(page->SlotNameField(slot)->text(), names.at(slot - 1));
                EXPECT_TRUE(page->SlotNameField(slot)->isReadOnly());
            }
        }

        // Copy to Instrument: the current settings take a recall, a user slot an overwrite.
        shell::CConfigDownloadPage* download = sheet->DownloadPage();
        // Slot 0 is chosen on opening. Exactly one of the two buttons is enabled at a time,
        // depending on whether slot 0 or a user slot is chosen.
        EXPECT_EQ(download->ChosenSlot(), 0);
        EXPECT_TRUE(download->RecallButton()->isEnabled());
        EXPECT_FALSE(download->OverwriteButton()->isEnabled());
        gui_test::Screenshot(sheet, QStringLiteral("config-1-copy-to-instrument"));
        download->SlotButton(3)->click();
        EXPECT_FALSE(download->RecallButton()->isEnabled());
        EXPECT_TRUE(download->OverwriteButton()->isEnabled());

        // Copy From Instrument: the name follows the chosen slot.
        shell::CConfigUploadPage* upload = sheet->UploadPage();
        sheet->Tabs()->setCurrentIndex(1);
        EXPECT_EQ(upload->NameEdit()->text(), QStringLiteral("Current Settings"));
        EXPECT_TRUE(upload->SaveButton()->isEnabled());
        upload->SlotButton(2)->click();
        EXPECT_EQ(upload->NameEdit()->text(), QStringLiteral("Soak test"));
        gui_test::Screenshot(sheet, QStringLiteral("config-2-copy-from-instrument"));

        // Stored Settings: only user slots, the first chosen.
        shell::CConfigManagePage* manage = sheet->ManagePage();
        sheet->Tabs()->setCurrentIndex(2);
        EXPECT_FALSE(manage->SlotButton(0)->isEnabled());
        EXPECT_EQ(manage->ChosenSlot(), 1);
        EXPECT_TRUE(manage->RecallButton()->isEnabled());
        EXPECT_TRUE(manage->ManageButton()->isEnabled());
        gui_test::Screenshot(sheet, QStringLiteral("config-3-stored-settings"));

        // Closing makes the instrument forget the sheet at once.
        sheet->CloseButton()->click();
        EXPECT_FALSE(sheet->isVisible());
        // Checked straight after the click with no wait between, so a sheet that is merely deleted
        // later would not pass.
        EXPECT_EQ(bench.Instrument().TransferDialog(), nullptr);
    });
}

TEST(ConfigurationManager, CopyFromInstrumentCleansTheNameAndAsksBeforeOverwriting) {
    // No file is written beforehand, so the first save must create the folder, and the lists start
    // empty.
    Bench bench;
    ASSERT_TRUE(bench.Start());
    ASSERT_FALSE(QFileInfo::exists(bench.Folder()));
    // Built directly and shown with show(), so the test keeps control between steps instead of
    // working inside a callback as with FromMenu.
    CConfigPropertySheet sheet(bench.Instrument(), &bench.Prog().Frame());
    sheet.show();
    ASSERT_TRUE(WaitIdle(sheet));

    // Nothing on the PC: nothing to copy to the instrument, whichever slot is chosen.
    shell::CConfigDownloadPage* download = sheet.DownloadPage();
    for (const int slot : {0, 1}) {
        download->SlotButton(slot)->click();
        EXPECT_FALSE(download->RecallButton()->isEnabled()) << slot;
        EXPECT_FALSE(download->OverwriteButton()->isEnabled()) << slot;
    }

    shell::CConfigUploadPage* upload = sheet.UploadPage();
    sheet.Tabs()->setCurrentIndex(1);
    QLineEdit* name = upload->NameEdit();
    struct TypedCase {
        const char* typed;
        const char* shown;
    };
    // Characters that Windows does not allow in file names disappear as they are typed, and so do
    // leading blanks: "Bench/A?1" leaves "BenchA1" and three blanks leave nothing. Save is enabled
    // exactly when something is left.
    const TypedCase cases[] = {
        {"Bench/A?1", "BenchA1"},
        {"a\\b:c*d\"e<f>g|h", "abcdefgh"},
        {"   ", ""},
        {"  Lead", "Lead"},
        // The blank stays while the next word is typed after it.
        {"My file", "My file"},
    };
    for (const TypedCase& c : cases) {
        name->clear();
        Type(name, QString::fromLatin1(c.typed));
        EXPECT_EQ(name->text(), QString::fromLatin1(c.shown)) << c.typed;
        EXPECT_EQ(upload->SaveButton()->isEnabled(), !QString::fromLatin1(c.shown).isEmpty())
            << c.typed;
    }
    name->clear();
    Type(name, QStringLiteral("Trail  "));
    // Trailing blanks may only go once editing is over, since a blank being typed may have a word
    // after it. The signal is emitted by hand because the key events never move the focus away.
    emit name->editingFinished();
    EXPECT_EQ(name->text(), QStringLiteral("Trail"));

    // The current settings into a new file: the folder is made, every page lists the file.
    upload->SlotButton(1)->click();
    // The way over slot 1 makes this a real change of slot, so the name typed above is replaced by
    // the slot's own.
    upload->SlotButton(0)->click();
    ASSERT_EQ(name->text(), QStringLiteral("Current Settings"));
    upload->SaveButton()->click();
    ASSERT_TRUE(WaitIdle(sheet));
    EXPECT_TRUE(bench.Ui().Shown().empty());
    const QString path = bench.FilePath(QStringLiteral("Current Settings"));
    const QByteArray settings = bench.CurrentSettings();
    ASSERT_FALSE(settings.isEmpty());
    EXPECT_EQ(ReadFile(path), SettingsFile(kSimVersion, "Current Settings", settings));
    for (CConfigPage* page : Pages(&sheet)) {
        EXPECT_EQ(Listed(page), QStringList{QStringLiteral("Current Settings")});
        EXPECT_EQ(page->SelectedPcFile(), QStringLiteral("Current Settings"));
    }
    // The loop above left user slot 1 chosen. Back on slot 0, Recall is now enabled because there
    // is a file to send.
    download->SlotButton(0)->click();
    EXPECT_TRUE(download->RecallButton()->isEnabled());

    // The same name again: Cancel keeps the file as it is, OK replaces it.
    const QByteArray earlier = SettingsFile(kSimVersion, "Current Settings", Pattern(200, 3));
    // Contents unlike the instrument's settings, so that a kept file and a replaced one can be
    // told apart.
    WriteFile(path, earlier);
    // The answer must be set before the click, because the question is asked while the save is
    // under way.
    bench.Ui().SetNextAnswer(platform::MessageAnswer::Cancel);
    upload->SaveButton()->click();
    ASSERT_TRUE(WaitIdle(sheet));
    ASSERT_EQ(bench.Ui().Shown().size(), 1U);
    const shell::ShownMessage question = bench.Ui().Shown().front();
    EXPECT_EQ(question.text, QStringLiteral("Current Settings already exists. Overwrite?"));
    EXPECT_EQ(question.caption, QStringLiteral("Configuration File Exists"));
    EXPECT_EQ(question.icon, platform::MessageIcon::Question);
    EXPECT_EQ(question.buttons, platform::MessageButtons::OkCancel);
    EXPECT_EQ(ReadFile(path), earlier);
    EXPECT_TRUE(upload->SaveButton()->isEnabled());

    // Cleared so that the count below is of this save's question alone.
    bench.Ui().ClearShown();
    bench.Ui().SetNextAnswer(platform::MessageAnswer::Ok);
    upload->SaveButton()->click();
    ASSERT_TRUE(WaitIdle(sheet));
    EXPECT_EQ(bench.Ui().Shown().size(), 1U);
    EXPECT_EQ(ReadFile(path), SettingsFile(kSimVersion, "Current Settings", settings));
    EXPECT_EQ(Listed(sheet.ManagePage()), QStringList{QStringLiteral("Current Settings")});
}

TEST(ConfigurationManager, CopyToInstrumentNamesTheSlotAndCopiesItBack) {
    Bench bench;
    ASSERT_TRUE(bench.Start());
    // The settings before anything is sent. User slot 1 is never written in this test, so
    // recalling it at the end must bring these back.
    const QByteArray factory = bench.CurrentSettings();
    const QByteArray benchData = Pattern(300, 4);
    const QByteArray otherData = Pattern(150, 5);
    WriteFile(bench.FilePath(QStringLiteral("Bench A")),
              SettingsFile(kSimVersion, "Bench A", benchData));
    WriteFile(bench.FilePath(QStringLiteral("Other")),
              SettingsFile(kSimVersion, "Other", otherData));
    // Listed (its version matches) but its header claims a longer name than the file holds.
    QByteArray broken = session::settings_file::Header(kSimVersion, QString()).left(16);
    broken += static_cast<char>(0xFF);
    broken += Pattern(100, 6);
    WriteFile(bench.FilePath(QStringLiteral("Broken")), broken);

    CConfigPropertySheet sheet(bench.Instrument(), &bench.Prog().Frame());
    sheet.show();
    ASSERT_TRUE(WaitIdle(sheet));
    shell::CConfigDownloadPage* download = sheet.DownloadPage();
    // Selects by exact title, as row numbers shift when files are added. A failed ASSERT here
    // leaves only the lambda.
    const auto select = [](CConfigPage* page, const QString& title) {
        const QList<QListWidgetItem*> items = page->PcList()->findItems(title, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        page->PcList()->setCurrentItem(items.front());
    };

    // Someone else's lock: control is not taken and nothing reaches the slot.
    ASSERT_TRUE(bench.Sim().Control(1, "SIM:USER \"carol\",\"PC-9\",1,1"));
    // This tick is how the program learns of the lock. It then refuses by itself with its own
    // words; the last test covers a lock it has not yet heard of.
    testing_support::Sync(bench.Prog().App().InstrumentManager()->Timers().StatusTick());
    ASSERT_TRUE(WaitUntil([&] { return !bench.Instrument().LockHolder().isEmpty(); }));
    download->SlotButton(2)->click();
    select(download, QStringLiteral("Bench A"));
    download->OverwriteButton()->click();
    ASSERT_TRUE(WaitIdle(sheet));
    EXPECT_TRUE(bench.Ui().WasShown(
        QStringLiteral("carol has locked the instrument.\nNo changes are allowed")));
    EXPECT_EQ(bench.Label(2), QByteArray("\"User 2\""));
    EXPECT_TRUE(download->OverwriteButton()->isEnabled());
    ASSERT_TRUE(bench.Sim().Control(1, "SIM:LEAVE \"carol\""));
    // The release also has to be polled, or the program would go on refusing on the old state.
    testing_support::Sync(bench.Prog().App().InstrumentManager()->Timers().StatusTick());
    ASSERT_TRUE(WaitUntil([&] { return bench.Instrument().LockHolder().isEmpty(); }));
    bench.Ui().ClearShown();

    // Into User 2: sent, named after the file, saved; every page shows the new name.
    download->OverwriteButton()->click();
    ASSERT_TRUE(WaitIdle(sheet));
    EXPECT_TRUE(bench.Ui().Shown().empty());
    for (CConfigPage* page : Pages(&sheet)) {
        EXPECT_EQ(page->SlotNameField(2)->text(), QStringLiteral("Bench A"))
            << page->objectName().toStdString();
    }
    EXPECT_EQ(bench.Label(2), QByteArray("\"Bench A\""));
    // Overwriting a user slot goes by way of the current settings, so these change too and not
    // just the slot.
    EXPECT_EQ(bench.CurrentSettings(), benchData);

    // Another file as the current settings only.
    download->SlotButton(0)->click();
    select(download, QStringLiteral("Other"));
    download->RecallButton()->click();
    ASSERT_TRUE(WaitIdle(sheet));
    EXPECT_TRUE(bench.Ui().Shown().empty());
    EXPECT_EQ(bench.CurrentSettings(), otherData);
    // The label shows that a recall into slot 0 leaves the user slot alone.
    EXPECT_EQ(bench.Label(2), QByteArray("\"Bench A\""));

    // A file that cannot be read fails the send and leaves the page usable.
    select(download, QStringLiteral("Broken"));
    download->RecallButton()->click();
    ASSERT_TRUE(WaitIdle(sheet));
    EXPECT_TRUE(bench.Ui().WasShown(
        QStringLiteral("Failed to send settings to instrument\nThe settings file is damaged")));
    EXPECT_TRUE(download->RecallButton()->isEnabled());
    EXPECT_EQ(sheet.cursor().shape(), Qt::ArrowCursor);
    // The damaged file is refused before any of it takes effect, so the previous settings are
    // still there.
    EXPECT_EQ(bench.CurrentSettings(), otherData);
    bench.Ui().ClearShown();

    // User 2 back into a PC file: the slot is recalled first, so the file holds its settings.
    shell::CConfigUploadPage* upload = sheet.UploadPage();
    upload->SlotButton(2)->click();
    EXPECT_EQ(upload->NameEdit()->text(), QStringLiteral("Bench A"));
    upload->NameEdit()->setText(QStringLiteral("From slot 2"));
    upload->SaveButton()->click();
    ASSERT_TRUE(WaitIdle(sheet));
    EXPECT_TRUE(bench.Ui().Shown().empty());
    // The current settings were those of "Other" just before, so finding the data of "Bench A"
    // here proves that slot 2 was recalled. That recall also leaves this data as the current
    // settings, which the checks after the refusals rely on.
    EXPECT_EQ(ReadFile(bench.FilePath(QStringLiteral("From slot 2"))),
              SettingsFile(kSimVersion, "From slot 2", benchData));
    EXPECT_EQ(Listed(download),
              (QStringList{QStringLiteral("Bench A"), QStringLiteral("Broken"),
                           QStringLiteral("From slot 2"), QStringLiteral("Other")}));

    // While a measurement runs only the current settings may be copied to the PC.
    ASSERT_TRUE(bench.Measuring(true));
    struct Refusal {
        const char* what;
        std::function<void()> act;
        QString message;  // empty: allowed
    };
    const Refusal refusals[] = {
        {"copy to instrument",
         [&] {
             download->SlotButton(0)->click();
             select(download, QStringLiteral("Bench A"));
             download->RecallButton()->click();
         },
         QStringLiteral("Unable to download configuration while instrument is measuring")},
        {"recall",
         [&] {
             sheet.ManagePage()->SlotButton(1)->click();
             sheet.ManagePage()->RecallButton()->click();
         },
         QStringLiteral("Unable to recall configuration while instrument is measuring")},
        {"user slot to PC",
         [&] {
             upload->SlotButton(3)->click();
             upload->SaveButton()->click();
         },
         QStringLiteral("Unable to upload configuration while instrument is measuring")},
        {"current settings to PC",
         [&] {
             upload->SlotButton(0)->click();
             upload->SaveButton()->click();
         },
         QString()},
    };
    // Each case starts with no messages shown and waits for idle, so a message belongs to the case
    // that caused it. The allowed case comes last and must pass without one.
    for (const Refusal& refusal : refusals) {
        bench.Ui().ClearShown();
        refusal.act();
        ASSERT_TRUE(WaitIdle(sheet)) << refusal.what;
        if (refusal.message.isEmpty()) {
            EXPECT_TRUE(bench.Ui().Shown().empty()) << refusal.what;
        } else {
            ASSERT_EQ(bench.Ui().Shown().size(), 1U) << refusal.what;
            EXPECT_EQ(bench.Ui().Shown().front().text, refusal.message) << refusal.what;
            EXPECT_EQ(bench.Ui().Shown().front().caption, QStringLiteral("Configuration Transfer"));
        }
    }
    // Still the data recalled from slot 2: neither the refused copy nor the refused recall of slot
    // 1 reached the instrument.
    EXPECT_EQ(bench.CurrentSettings(), benchData);
    // "User 3" is the name the page would have taken from the slot, so this is where a refused
    // copy would have left its file.
    EXPECT_FALSE(QFileInfo::exists(bench.FilePath(QStringLiteral("User 3"))));
    EXPECT_EQ(ReadFile(bench.FilePath(QStringLiteral("Current Settings"))),
              SettingsFile(kSimVersion, "Current Settings", benchData));

    // Stored Settings: a slot recalled once the test has stopped.
    ASSERT_TRUE(bench.Measuring(false));
    bench.Ui().ClearShown();
    sheet.ManagePage()->SlotButton(1)->click();
    sheet.ManagePage()->RecallButton()->click();
    ASSERT_TRUE(WaitIdle(sheet));
    EXPECT_TRUE(bench.Ui().Shown().empty());
    // Slot 1 was chosen in the refused recall as well; the same action works once the test has
    // stopped and the program has been told so.
    EXPECT_EQ(bench.CurrentSettings(), factory);

    // "&Manage files" opens the folder and closes the sheet.
    sheet.ManagePage()->ManageButton()->click();
    ASSERT_FALSE(bench.Prog().Opened().empty());
    // Only the last opened address is compared, so earlier ones would not matter.
    EXPECT_EQ(bench.Prog().Opened().back(), QUrl::fromLocalFile(bench.Folder()));
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(bench.Instrument().TransferDialog(), nullptr);
}

TEST(ConfigurationManager, CancelledCopyWritesNoFileAndTheConnectionGoesOn) {
    // 400,000 hexadecimal characters at 10 microseconds each: four seconds on the wire.
    Bench bench(R"({"defaults": {"settingsBytes": 200000}})");
    ASSERT_TRUE(bench.Start());
    CConfigPropertySheet sheet(bench.Instrument(), &bench.Prog().Frame());
    sheet.show();
    ASSERT_TRUE(WaitIdle(sheet));
    sheet.Tabs()->setCurrentIndex(1);
    shell::CConfigUploadPage* upload = sheet.UploadPage();
    upload->NameEdit()->setText(QStringLiteral("Slow"));
    ASSERT_TRUE(bench.Sim().Control(1, "SIM:DELAY 0,10"));

    // The copy runs on after the click; the operator's view of it is taken while it does.
    QProgressBar* bar = upload->Progress()->Bar();
    // Set inside the callback and checked after the copy, because the callback is dropped silently
    // if the progress never gets that far.
    bool seen = false;
    // Waits until the bar has its scale of 1000 steps and has moved, so the checks run in the
    // middle of the data and not while the copy is still being set up.
    WhenTrue([&] { return bar->maximum() == 1000 && bar->value() > 0; },
             [&] {
                 seen = true;
                 // The sheet's controls are held, the progress and its Cancel are not.
                 EXPECT_TRUE(sheet.Busy());
                 EXPECT_EQ(sheet.cursor().shape(), Qt::WaitCursor);
                 EXPECT_FALSE(upload->SaveButton()->isEnabled());
                 EXPECT_FALSE(upload->SlotButton(1)->isEnabled());
                 EXPECT_FALSE(sheet.CloseButton()->isEnabled());
                 EXPECT_FALSE(sheet.Tabs()->tabBar()->isEnabled());
                 EXPECT_TRUE(upload->Progress()->isVisible());
                 EXPECT_TRUE(upload->Progress()->CancelButton()->isEnabled());
                 gui_test::Screenshot(&sheet,
                                      QStringLiteral("config-4-copy-from-instrument-running"));
                 // Closing is ignored during a transfer, so the sheet must still be visible
                 // afterwards. Cancel comes last because it ends the state that the checks above
                 // look at.
                 sheet.reject();
                 EXPECT_TRUE(sheet.isVisible());
                 upload->Progress()->CancelButton()->click();
             });
    // Clicked only after the observer is in place. The longer wait below leaves room for the whole
    // four seconds should the cancel fail.
    upload->SaveButton()->click();
    ASSERT_TRUE(WaitIdle(sheet, 30000));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(bench.Ui().Shown().empty());
    // Neither a partial file nor a list entry may remain, as either would offer incomplete
    // settings to be sent back later.
    EXPECT_FALSE(QFileInfo::exists(bench.FilePath(QStringLiteral("Slow"))));
    EXPECT_TRUE(Listed(upload).isEmpty());
    EXPECT_EQ(sheet.cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(upload->SaveButton()->isEnabled());
    EXPECT_FALSE(upload->Progress()->isVisible());

    // The same connection carries the next copy in full.
    ASSERT_TRUE(bench.Sim().Control(1, "SIM:DELAY 0,0"));
    // The name field still holds "Slow", so this repeats the cancelled copy. Bytes left over from
    // the first reply would spoil this one, which the full comparison below would show.
    upload->SaveButton()->click();
    ASSERT_TRUE(WaitIdle(sheet, 30000));
    EXPECT_TRUE(bench.Ui().Shown().empty());
    EXPECT_TRUE(bench.Instrument().Connected());
    const QByteArray settings = bench.CurrentSettings();
    // Checked before the file comparison, since a reply cut short on both sides could otherwise
    // still compare equal.
    ASSERT_EQ(settings.size(), 200000);
    EXPECT_EQ(ReadFile(bench.FilePath(QStringLiteral("Slow"))),
              SettingsFile(kSimVersion, "Slow", settings));
    EXPECT_EQ(Listed(upload), QStringList{QStringLiteral("Slow")});
}

TEST(ConfigurationManager, UnreadNamesAreReportedAndALostConnectionClosesTheSheet) {
    Bench bench;
    ASSERT_TRUE(bench.Start());
    // The instrument does not answer while the names are read.
    ASSERT_TRUE(bench.Sim().Control(1, "SIM:STALL 3"));
    // Set only when the work reaches its end, so it also reports an ASSERT that left the callback
    // early.
    bool closed = false;
    bench.FromMenu([&](CConfigPropertySheet* sheet) {
        ASSERT_TRUE(WaitIdle(*sheet));
        EXPECT_TRUE(bench.Ui().WasShown(
            QStringLiteral("Failed to get setting names from instrument\nNo reply within 2 s")));
        for (CConfigPage* page : Pages(sheet)) {
            // The names shown when none could be read: "Settings" and the slot's number, on all
            // three pages.
            EXPECT_EQ(page->SlotNameField(1)->text(), QStringLiteral("Settings1"));
            EXPECT_EQ(page->SlotNameField(4)->text(), QStringLiteral("Settings4"));
        }
        ASSERT_TRUE(bench.Sim().Control(1, "SIM:STALL 0"));
        ASSERT_TRUE(bench.Sim().Control(1, "SIM:DROP 30"));
        // The tick makes the program use the dropped connection and so notice the loss; the sheet
        // then closes without being asked to.
        testing_support::Sync(bench.Prog().App().InstrumentManager()->Timers().StatusTick());
        closed = WaitUntil([sheet] { return !sheet->isVisible(); });
        EXPECT_EQ(bench.Instrument().TransferDialog(), nullptr);
    });
    EXPECT_TRUE(closed);
    EXPECT_FALSE(bench.Instrument().Connected());
    EXPECT_EQ(bench.Instrument().Background(), 1);
}

// Opened while a status poll waits on a silent instrument, the sheet shows the wait with its
// Cancel and reads the names once the instrument answers; Cancel instead ends the wait at once,
// with no failure to report and the names as they were.
TEST(ConfigurationManager, NamesWaitForThePollInFlightAndCancelEndsTheWait) {
    Bench bench(R"({"defaults": {"labels": ["Morning", "Soak test", "Night", "Spare"]}})");
    // The program's short timeout, 2 s in the test above, could end the stalled poll by itself.
    // With 30 the wait lasts until the test releases the instrument or cancels.
    ASSERT_TRUE(bench.Start(30));
    session_test::ControlLine line;
    ASSERT_TRUE(line.Open(bench.Sim().Address(1)));
    // Both passes use one connection, so the second also shows that the first left it usable.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "waited");
        bench.Ui().ClearShown();
        ASSERT_TRUE(line.Send("SIM:STALL 60"));
        // Started before the sheet exists, so that the poll holds the connection and the sheet's
        // reading of the names has to queue behind it.
        QCoro::Task<bool> poll = bench.Instrument().PollStatus();
        CConfigPropertySheet sheet(bench.Instrument(), &bench.Prog().Frame());
        sheet.show();
        shell::CTransferProgress* progress = sheet.DownloadPage()->Progress();
        ASSERT_TRUE(WaitUntil([progress] { return progress->ShowsWait(); }));
        EXPECT_TRUE(sheet.Busy());
        EXPECT_TRUE(progress->isVisible());
        EXPECT_TRUE(progress->CancelButton()->isVisible());
        EXPECT_TRUE(progress->CancelButton()->isEnabled());
        EXPECT_EQ(progress->Label()->text(),
                  QStringLiteral("Waiting for ") + bench.Instrument().Name() +
                      QStringLiteral(" to finish its current transaction..."));
        if (cancel) {
            progress->CancelButton()->click();
            ASSERT_TRUE(WaitIdle(sheet));
            // Cancel ends only the sheet's wait. The poll belongs to someone else and must go on
            // until the instrument answers.
            EXPECT_FALSE(poll.isReady()) << "the instrument still says nothing";
            // Each pass builds a new sheet, so the names read in the first pass do not carry over
            // and the fallback names show.
            EXPECT_EQ(sheet.DownloadPage()->SlotNameField(1)->text(), QStringLiteral("Settings1"));
            ASSERT_TRUE(line.Send("SIM:STALL 0"));
        } else {
            gui_test::Screenshot(&sheet, QStringLiteral("config-5-waiting-for-the-instrument"));
            ASSERT_TRUE(line.Send("SIM:STALL 0"));
            ASSERT_TRUE(WaitIdle(sheet));
            for (CConfigPage* page : Pages(&sheet)) {
                EXPECT_EQ(page->SlotNameField(2)->text(), QStringLiteral("Soak test"));
            }
        }
        EXPECT_TRUE(bench.Ui().Shown().empty());
        EXPECT_FALSE(progress->isVisible());
        EXPECT_FALSE(progress->ShowsWait());
        // Both passes see the poll through to its end, so that the next one starts with nothing in
        // flight and the instrument outlives the task.
        testing_support::Sync(std::move(poll));
        EXPECT_TRUE(bench.Instrument().Connected());
        sheet.reject();
    }
}

// A lock taken since the last status poll: the instrument refuses control, and the operator reads
// its own words for why.
TEST(ConfigurationManager, RefusedControlIsToldWithTheInstrumentsErrorText) {
    Bench bench;
    // No status poll learns of the lock before the operator's command meets it.
    bench.Prog().Settings().Store().WriteFlag(QStringLiteral("NoLEDS"));
    ASSERT_TRUE(bench.Start());
    WriteFile(bench.FilePath(QStringLiteral("Bench A")),
              SettingsFile(kSimVersion, "Bench A", Pattern(300, 4)));
    CConfigPropertySheet sheet(bench.Instrument(), &bench.Prog().Frame());
    sheet.show();
    ASSERT_TRUE(WaitIdle(sheet));
    ASSERT_TRUE(bench.Sim().Control(1, "SIM:USER \"carol\",\"PC-9\",1,1"));
    // Proves that the program does not know of the lock yet. If it did, it would refuse with its
    // own message and the command would never reach the instrument.
    ASSERT_TRUE(bench.Instrument().LockHolder().isEmpty());
    shell::CConfigDownloadPage* download = sheet.DownloadPage();
    download->SlotButton(2)->click();
    download->OverwriteButton()->click();
    ASSERT_TRUE(WaitIdle(sheet));
    ASSERT_EQ(bench.Ui().Shown().size(), 1U);
    // The program's sentence comes first, then the instrument's error number and text unchanged,
    // which is where the operator finds who holds the lock and from which PC.
    EXPECT_EQ(bench.Ui().Shown().front().text,
              QStringLiteral("Failed to take control of the instrument\nRefused by the instrument: "
                             "-200,\"Execution error; instrument locked by carol on PC-9\""));
    EXPECT_EQ(bench.Ui().Shown().front().caption, QStringLiteral("Configuration Transfer"));
    // The label is unchanged, so the refusal stopped the copy before the slot was touched.
    EXPECT_EQ(bench.Label(2), QByteArray("\"User 2\""));
    EXPECT_TRUE(download->OverwriteButton()->isEnabled());
    EXPECT_FALSE(download->Progress()->isVisible());
}

}  // namespace
