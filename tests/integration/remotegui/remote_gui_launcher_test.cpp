/*
 * Runs CRemoteGuiLauncher against simulated instruments, a scripted window list and a shell script
 * started as the Java runtime, then checks the entries, messages and files that result. The
 * fixture builds an install folder and a Java home in temporary directories and gives the launcher
 * callbacks that read the fixture's own state. A typical test calls Connect, starts a launch, puts
 * a window on the desktop under the launched pid and calls WatchTick by hand, so that the state
 * between two ticks can be checked. Launched pids are noted so that TearDown can end processes
 * that would otherwise sleep on. The placement test at the end uses none of this and checks plain
 * geometry.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <deque>
#include <memory>

#include "platform/process_signal.h"
#include "platform/settings_store.h"
#include "remotegui/remote_gui_files.h"
#include "remotegui/remote_gui_launcher.h"
#include "session/instrument.h"
#include "session/session_context.h"
#include "tests/integration/remotegui/scripted_desktop.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/temp_settings.h"

using session::CInstrument;

using namespace remotegui;
using remotegui_test::ScriptedDesktop;
using session_test::RecordingUi;
using session_test::SimFleet;
using testing_support::Sync;
using testing_support::WaitUntil;

namespace {

const QString kVersion = QStringLiteral("A.03.00");
const QString kMainClass = QStringLiteral("com.example.Front");
// The window class the tests give a front-end window: kMainClass with its dots turned into
// hyphens.
const QString kJavaClass = QStringLiteral("com-example-Front");

// Replaces the whole file and counts a short write as a failure. The folder must exist already,
// because opening a file does not create it.
bool WriteText(const QString& path, const QByteArray& text, bool executable = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        return false;
    }
    // Closing flushes the buffered text before the permissions change and before anyone may run
    // the file.
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFile::ExeOwner);
}

// A file that cannot be opened reads as empty, so a WaitUntil loop can poll for output that the
// launched script has yet to write.
QByteArray ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers the launcher's questions about missing files from queues the test fills, front first.
// With no choice queued it returns a default one, which the tests use as the operator cancelling.
class ScriptedChooser : public ARemoteGuiFilesChooser {
public:
    RemoteGuiFilesChoice Ask(const QString& version, const QStringList& installed) override {
        // Asking for B.01.00 while A.03.00 is the one installed version is recorded as
        // "B.01.00|A.03.00".
        asked.append(version + QLatin1Char('|') + installed.join(QLatin1Char(',')));
        if (choices.empty()) {
            return {};
        }
        RemoteGuiFilesChoice choice = choices.front();
        choices.pop_front();
        return choice;
    }
    QStringList SelectJarFiles(const QString&) override {
        if (picks.empty()) {
            return {};
        }
        QStringList pick = picks.front();
        picks.pop_front();
        return pick;
    }
    std::deque<RemoteGuiFilesChoice> choices;
    std::deque<QStringList> picks;
    QStringList asked;
};

class RemoteGuiLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.Store().WriteNumber(QStringLiteral("SocketTimeout"), 2);
        ASSERT_TRUE(QDir(base.path()).mkpath(kVersion));
        // The launch test expects these three in the class path in this order. Their content is no
        // real archive, which does no harm because the runtime here is a shell script.
        for (const char* jar : {"a.jar", "b.jar", "c.jar"}) {
            ASSERT_TRUE(WriteText(
                QDir(base.path()).filePath(kVersion + QLatin1Char('/') + QLatin1String(jar)),
                "jar"));
        }
        ASSERT_TRUE(WriteText(BasePath("swing.jar"), "jar"));
        ASSERT_TRUE(WriteText(BasePath("collections.jar"), "jar"));
        // One line of version and main class. The launch test expects this class name among the
        // runtime's arguments.
        ASSERT_TRUE(WriteText(BasePath(kWorkspaceFile),
                              kVersion.toUtf8() + "," + kMainClass.toUtf8() + "\n"));
        // The stand-in runtime records how it was started and stays, as a Java program would.
        ASSERT_TRUE(QDir(java.path()).mkpath(QStringLiteral("bin")));
        // The output files have relative names, so they land in the process's working directory;
        // the tests look for them in the install folder. One argument goes on each line of
        // args.out. The exec makes sleep take over the shell's pid, so ending the launched pid
        // leaves no child behind.
        ASSERT_TRUE(WriteText(QDir(java.path()).filePath(QStringLiteral("bin/java")),
                              "#!/bin/sh\n"
                              "printf '%s\\n' \"$@\" > args.out\n"
                              "printf '%s' \"$CLASSPATH\" > classpath.out\n"
                              "exec sleep 60\n",
                              true));
        JavaStore().WriteText(QStringLiteral("JavaHome"), java.path());

        context.installDir = base.path();
        context.userName = QStringLiteral("tester");
        context.clientIdentifier = QStringLiteral("AA-BB-CC-DD-EE-01");
        context.results = &results;
        context.notifications = &notifications;
        context.socketTimeoutSeconds = 2;
        // The lambda reads the launcher member when an instrument asks for its windows, not here,
        // where the launcher does not exist yet. A launcher must therefore be in place by the time
        // an instrument makes that call.
        context.makeRemoteGuiWindows = [this](CInstrument& i) { return launcher->MakeWindows(i); };

        RemoteGuiOptions options;
        options.baseDir = base.path();
        // The launch test finds this identifier in the runtime's first argument, after the user
        // name and a semicolon.
        options.clientIdentifier = context.clientIdentifier;
        // Builds the list afresh on each call, so instruments connected after SetUp are included.
        // The vector keeps ownership; the launcher gets plain pointers.
        options.instruments = [this] {
            QList<CInstrument*> list;
            for (auto& i : instruments) {
                list.append(i.get());
            }
            return list;
        };
        options.chooser = &chooser;
        options.openWebPage = [this](const QString& address) {
            opened.append(address);
            return true;
        };
        options.launchTimeOutMs = 60 * 60 * 1000;  // driven by hand unless a test says otherwise
        // The watch timer is just as long, so ticks come from the tests' own WatchTick calls.
        options.watchIntervalMs = 60 * 60 * 1000;
        launcher = std::make_unique<CRemoteGuiLauncher>(options);
    }

    // Disconnects while the launcher and the desktop still exist, because disconnecting asks
    // recorded windows to close. The processes are ended after that.
    void TearDown() override {
        for (auto& i : instruments) {
            Sync(i->Disconnect(true));
        }
        instruments.clear();
        for (qint64 pid : started) {
            platform::EndProcess(pid);
        }
    }

    static platform::SettingsStore JavaStore() {
        return platform::SettingsStore(QString::fromLatin1(platform::setting::kJavaEnvironmentKey));
    }
    QString BasePath(const QString& name) const { return QDir(base.path()).filePath(name); }
    QString BasePath(const char* name) const { return BasePath(QLatin1String(name)); }

    // Connects count simulated instruments named "Sim 1", "Sim 2", ...
    bool Connect(int count) {
        sim = std::make_unique<SimFleet>(count);
        QString error;
        if (!sim->Start(&error)) {
            ADD_FAILURE() << qPrintable(error);
            return false;
        }
        for (int k = 1; k <= count; ++k) {
            auto instrument = std::make_unique<CInstrument>(context);
            instrument->SetName(QStringLiteral("Sim %1").arg(k));
            instrument->SetIpAddress(sim->Address(k));
            if (!Sync(instrument->Connect())) {
                ADD_FAILURE() << "no connection to " << k;
                return false;
            }
            // Set after connecting, because connecting takes over the version the instrument
            // reports, while the fixture's files are installed under kVersion.
            instrument->SetVersion(kVersion);
            instruments.push_back(std::move(instrument));
        }
        return true;
    }
    // Instruments count from 1 to match their names: Inst(2) is "Sim 2" at index 1. k must lie
    // between 1 and the number connected.
    CInstrument& Inst(int k = 1) { return *instruments[static_cast<size_t>(k - 1)]; }

    // Starts a launch and returns the launched pid (0 on failure).
    qint64 StartLaunch(int k = 1) {
        if (!Sync(launcher->Launch(&Inst(k)))) {
            return 0;
        }
        // Noted for TearDown, since the launched script would go on sleeping after the test.
        started.append(launcher->LaunchPid());
        return launcher->LaunchPid();
    }

    // A launch that shows its window at once; returns the window.
    quint32 LaunchShown(int k = 1) {
        const qint64 pid = StartLaunch(k);
        EXPECT_NE(pid, 0);
        // nextLabel_ follows the launcher's own numbering: the first launch on Sim 1 is "Sim 1:1",
        // the next "Sim 1:2". A test that launches without this helper must advance the number
        // itself before using it again.
        const QString label = Inst(k).Name() + QStringLiteral(":%1").arg(nextLabel_[k]++);
        const quint32 id = desktop.Add(pid, kJavaClass, label, true);
        // The window is visible already, so a single tick has to find it and end the launch.
        Sync(launcher->WatchTick());
        EXPECT_FALSE(launcher->LaunchInProgress());
        return id;
    }

    // Puts count recorded entries on instrument k without starting anything.
    void AddEntries(int k, int count) {
        // The instrument hands out its windows through a base type, and adding entries needs the
        // launcher's own list type. A failed assertion here leaves this helper, not the test that
        // called it.
        auto* entries = dynamic_cast<CRemoteGuiEntries*>(Inst(k).RemoteGuiWindows());
        ASSERT_NE(entries, nullptr);
        for (int n = 0; n < count; ++n) {
            // A label is enough, because the limit checks that use these entries depend on how
            // many there are.
            RemoteGuiEntry entry;
            entry.label = QStringLiteral("other %1").arg(n);
            entries->Add(std::move(entry));
        }
    }

    testing_support::TempSettings settings;
    QTemporaryDir base;
    QTemporaryDir java;
    RecordingUi ui;
    session_test::RecordingResults results;
    session_test::RecordingNotifications notifications;
    session::CSessionContext context;
    // Its constructor installs it as the program's desktop and its destructor takes it out again.
    // Being declared before the launcher, it is destroyed after it.
    ScriptedDesktop desktop;
    ScriptedChooser chooser;
    QStringList opened;
    // Members are destroyed in reverse order, so the launcher goes before the chooser and the
    // opened list that its options refer to. Keep it declared below them.
    std::unique_ptr<CRemoteGuiLauncher> launcher;
    std::unique_ptr<SimFleet> sim;
    std::vector<std::unique_ptr<CInstrument>> instruments;
    QList<qint64> started;
    // Keyed by instrument number. operator[] would create a missing key with 0 and give a wrong
    // label, so a test using a fourth instrument needs an entry here.
    std::map<int, int> nextLabel_{{1, 1}, {2, 1}, {3, 1}};
};

}  // namespace

// Checks both the limits and which message wins when several apply: an unknown client count comes
// first, then the limit of the instrument, then that of the PC. A fully compatible instrument is
// judged by the clients it reports and refuses at 4; a partly compatible one is judged by the
// program's own entries and refuses at 2.
TEST_F(RemoteGuiLauncherTest, LimitsRefuseWithTheirMessageInOrderOfPrecedence) {
    ASSERT_TRUE(Connect(3));
    struct Case {
        const char* what;
        bool fully;
        int reportedClients;  // -1: the instrument does not answer
        int ownEntries;
        int otherEntries;     // on instruments 2 and 3 together
        const char* refusal;  // nullptr: allowed
    };
    // The rows sit on both sides of each limit. In "instrument before PC" the 2 own and 8 other
    // entries make 10, which reaches both limits, and the instrument's message must be the one
    // shown.
    const Case cases[] = {
        {"fully, 3 clients", true, 3, 0, 0, nullptr},
        {"fully, 4 clients", true, 4, 0, 0, "Maximum of 4 remote GUIs on this instrument"},
        {"fully, own entries do not count", true, 0, 2, 0, nullptr},
        {"partly, 1 own", false, 0, 1, 0, nullptr},
        {"partly, 2 own", false, 0, 2, 0, "Maximum of 2 remote GUIs on this instrument"},
        {"PC holds 9", true, 0, 0, 9, nullptr},
        {"PC holds 10", true, 0, 0, 10, "Maximum of 10 remote GUIs on one PC"},
        {"instrument before PC", false, 0, 2, 8, "Maximum of 2 remote GUIs on this instrument"},
        {"unknown before all", true, -1, 0, 10, "Unknown number of remote GUIs already active"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case may cost an instrument its connection, and the PC count covers connected
        // instruments only, so missing connections are made again first.
        for (int k = 1; k <= 3; ++k) {
            if (!Inst(k).Connected()) {
                ASSERT_TRUE(Sync(Inst(k).Connect()));
            }
        }
        // Fresh bookkeeping for every case.
        for (int k = 1; k <= 3; ++k) {
            auto* entries = dynamic_cast<CRemoteGuiEntries*>(Inst(k).RemoteGuiWindows());
            ASSERT_NE(entries, nullptr);
            // Entries left from the case before would count towards this one's limits.
            while (entries->Count() > 0) {
                entries->RemoveAt(0);
            }
        }
        Inst(1).SetFullyCompatible(c.fully ? 1 : 0);
        // qMax turns the marker -1 into 0, since the simulator needs a real number. The missing
        // answer comes from the stall below, which is set last because it can hold back replies to
        // control commands too.
        ASSERT_TRUE(
            sim->Control(1, "SIM:GUICLIENTS " + QByteArray::number(qMax(c.reportedClients, 0))));
        AddEntries(1, c.ownEntries);
        AddEntries(2, c.otherEntries / 2);
        // Subtracting keeps the odd one: 9 entries are split into 4 and 5, and 10 into 5 and 5.
        AddEntries(3, c.otherEntries - c.otherEntries / 2);
        if (c.reportedClients < 0) {
            ASSERT_TRUE(sim->Control(1, "SIM:STALL 4"));
        }
        ui.Clear();
        const bool allowed = Sync(launcher->CheckLimits(&Inst(1)));
        if (c.refusal == nullptr) {
            EXPECT_TRUE(allowed);
            EXPECT_TRUE(ui.messages.isEmpty());
        } else {
            EXPECT_FALSE(allowed);
            ASSERT_EQ(ui.messages.size(), 1);
            EXPECT_EQ(ui.messages[0].text, QLatin1String(c.refusal));
            EXPECT_EQ(ui.messages[0].caption, QStringLiteral("Instrument Manager"));
        }
        if (c.reportedClients < 0) {
            // The stall may still hold this command's reply too: ask again until it ends.
            ASSERT_TRUE(WaitUntil([&] { return sim->Control(1, "SIM:STALL 0"); }, 15000));
        }
    }
}

// Follows one launch from the start of the process to the recorded entry, with windows that must
// be passed over on the way.
TEST_F(RemoteGuiLauncherTest, LaunchRecordsTheFirstNewJavaWindowOfTheLaunchedProcess) {
    ASSERT_TRUE(Connect(1));
    // This window has the right class, the right title and is visible, so just its age and its pid
    // tell it from the one to be found.
    const quint32 before = desktop.Add(4242, kJavaClass, QStringLiteral("Sim 1:1"), true);

    const qint64 pid = StartLaunch();
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(launcher->LaunchInProgress());
    EXPECT_TRUE(launcher->WatchRunning());
    EXPECT_TRUE(launcher->TimeOutRunning());
    EXPECT_TRUE(ui.HasStatus(QStringLiteral("Launching Remote GUI for Sim 1")));
    // The count is 1 while the launch runs and has to be back at 0 once the window is recorded.
    EXPECT_EQ(ui.waitCursors, 1);

    // The runtime got the instrument's address, the port and the label, in a class path of the
    // version's files.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(BasePath("args.out")); }, 5000));
    // The file exists before the script has finished writing it. Five newlines mean that all five
    // arguments are there: the -D option, the main class, the address, the port and the label.
    ASSERT_TRUE(WaitUntil([&] { return ReadText(BasePath("args.out")).count('\n') == 5; }, 5000));
    EXPECT_EQ(ReadText(BasePath("args.out")),
              "-Dbrindle.guicore.vellclientid=" + Inst().UserName().toUtf8() +
                  ";AA-BB-CC-DD-EE-01\n" + kMainClass.toUtf8() + "\n" + sim->Address(1).toUtf8() +
                  "\n5002\nvi=Sim 1:1\n");
    // The shared jars come before the version's own, and the paths are relative to the install
    // folder.
    EXPECT_EQ(ReadText(BasePath("classpath.out")),
              "./collections.jar:./swing.jar:./A.03.00/a.jar:./A.03.00/b.jar:./A.03.00/c.jar");

    // Nothing new yet, or only what is not ours: the group leader, another program's window,
    // the window that was there before.
    Sync(launcher->WatchTick());
    desktop.Add(0, kJavaClass, kMainClass, false);
    // Right in class and title but under a foreign pid, while the next has the right pid and title
    // but another class. Neither a matching title nor a matching pid is enough alone.
    desktop.Add(pid + 100000, kJavaClass, QStringLiteral("Sim 1:1"), true);
    desktop.Add(pid, QStringLiteral("xterm"), QStringLiteral("Sim 1:1"), true);
    Sync(launcher->WatchTick());
    EXPECT_TRUE(launcher->LaunchInProgress());
    EXPECT_EQ(launcher->Count(Inst()), 0);

    // Hidden at first: left alone once, then minimised and restored each tick until shown.
    const quint32 frame = desktop.Add(pid, kJavaClass, QStringLiteral("Sim 1:1"), false);
    Sync(launcher->WatchTick());
    EXPECT_TRUE(desktop.calls.isEmpty());
    Sync(launcher->WatchTick());
    Sync(launcher->WatchTick());
    const QString id = QString::number(frame);
    // Three ticks have passed since the hidden window appeared. The first did nothing and the
    // other two each gave one minimise and one restore.
    EXPECT_EQ(desktop.calls,
              (QStringList{QStringLiteral("minimise ") + id, QStringLiteral("restore ") + id,
                           QStringLiteral("minimise ") + id, QStringLiteral("restore ") + id}));
    EXPECT_TRUE(launcher->LaunchInProgress());

    desktop.SetVisible(frame, true);
    Sync(launcher->WatchTick());
    EXPECT_FALSE(launcher->LaunchInProgress());
    EXPECT_FALSE(launcher->TimeOutRunning());
    EXPECT_EQ(ui.waitCursors, 0);
    EXPECT_TRUE(ui.HasStatus(QStringLiteral("Remote GUI launched for Sim 1")));
    EXPECT_EQ(launcher->Count(Inst()), 1);
    EXPECT_EQ(launcher->CountOnPc(), 1);
    const QStringList texts = launcher->EntryTexts(Inst());
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Sim 1:1 - "))) << qPrintable(texts[0]);
    // The script writes its arguments to a file and prints nothing, so this text comes from the
    // launcher's own record of the start.
    EXPECT_TRUE(launcher->ConsoleOutput(Inst(), 0).contains("vi=Sim 1:1"));
    // Index 1 is one past the single entry and gives an empty text.
    EXPECT_TRUE(launcher->ConsoleOutput(Inst(), 1).isEmpty());
    EXPECT_FALSE(desktop.calls.contains(QStringLiteral("minimise ") + QString::number(before)));
}

// The label reaches the runtime as vi=, so the tests read the launch number from args.out.
TEST_F(RemoteGuiLauncherTest, ARequestConnectsFirstAndNumbersLaunchesPerInstrumentObject) {
    ASSERT_TRUE(Connect(1));
    // The version the instrument reports when it connects maps to the installed files.
    ASSERT_TRUE(sim->Control(1, "SIM:VERSION A.05.02"));
    ASSERT_TRUE(WriteText(BasePath(kVersionsFile), "A.05.02,A.03.00\n"));
    // The result of Disconnect may be false; what counts is that the instrument is no longer
    // connected.
    ASSERT_TRUE(Sync(Inst().Disconnect(true)) || !Inst().Connected());
    ASSERT_FALSE(Inst().Connected());
    ASSERT_TRUE(Sync(launcher->RequestNewRemoteGui(&Inst())));
    // This launch did not go through StartLaunch, so its pid has to be noted here.
    started.append(launcher->LaunchPid());
    EXPECT_TRUE(Inst().Connected());
    ASSERT_TRUE(
        WaitUntil([&] { return ReadText(BasePath("args.out")).contains("vi=Sim 1:1"); }, 5000));
    // No window is put up for this launch, so it is ended by calling the timeout directly.
    Sync(launcher->LaunchTimedOut());

    // A new object for the same instrument (the program started again) counts from 1 again.
    auto again = std::make_unique<CInstrument>(context);
    again->SetName(QStringLiteral("Sim 1"));
    again->SetIpAddress(sim->Address(1));
    // Both launches carry the label "Sim 1:1". Without removing the old output, the wait below
    // would succeed on what the first launch wrote.
    QFile::remove(BasePath("args.out"));
    ASSERT_TRUE(Sync(launcher->RequestNewRemoteGui(again.get())));
    started.append(launcher->LaunchPid());
    EXPECT_TRUE(
        WaitUntil([&] { return ReadText(BasePath("args.out")).contains("vi=Sim 1:1"); }, 5000));
    Sync(launcher->LaunchTimedOut());
    // This object is not in the instruments vector, so TearDown would not disconnect it.
    Sync(again->Disconnect(true));

    // An instrument that cannot be reached: nothing happens.
    ui.Clear();
    ASSERT_TRUE(sim->Control(1, "SIM:DROP 30"));
    Sync(Inst().Disconnect(true));
    EXPECT_FALSE(Sync(launcher->RequestNewRemoteGui(&Inst())));
    EXPECT_FALSE(launcher->LaunchInProgress());
    // The status texts were cleared above, so those of the earlier launches cannot disturb this
    // check.
    EXPECT_FALSE(ui.HasStatus(QStringLiteral("Launching Remote GUI for Sim 1")));
}

// With restoreShows set, the desktop makes the window visible inside Restore itself. The first
// tick leaves the hidden window alone; the second restores it and must look at it again
// afterwards, or the entry would come one tick late.
TEST_F(RemoteGuiLauncherTest, AHiddenWindowThatARestoreShowsIsRecordedOnThatTick) {
    ASSERT_TRUE(Connect(1));
    desktop.restoreShows = true;
    const qint64 pid = StartLaunch();
    ASSERT_NE(pid, 0);
    // The launcher accepts this window class too, not just the one made from the main class.
    desktop.Add(pid, QStringLiteral("SunAwtFrame"), QStringLiteral("Sim 1:1"), false);
    Sync(launcher->WatchTick());
    EXPECT_TRUE(launcher->LaunchInProgress());
    Sync(launcher->WatchTick());
    EXPECT_FALSE(launcher->LaunchInProgress());
    EXPECT_EQ(launcher->Count(Inst()), 1);
}

TEST_F(RemoteGuiLauncherTest, EntriesAreActivatedClosedAndDroppedOnePerTick) {
    ASSERT_TRUE(Connect(1));
    const quint32 first = LaunchShown();
    const quint32 second = LaunchShown();
    ASSERT_EQ(launcher->Count(Inst()), 2);
    const QStringList texts = launcher->EntryTexts(Inst());
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("Sim 1:2 - ")));

    desktop.calls.clear();
    EXPECT_TRUE(launcher->Activate(Inst(), 1));
    // Index 2 is one past the two entries. It is refused, and the check below shows that no call
    // for it reached the desktop.
    EXPECT_FALSE(launcher->Activate(Inst(), 2));
    EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("activate ") + QString::number(second)});

    // Both windows gone: one entry leaves per tick, and only while no launch runs.
    desktop.Remove(first);
    desktop.Remove(second);
    // No window is added for this launch, so it stays in progress and the next tick must leave
    // both dead entries in place.
    ASSERT_NE(StartLaunch(), 0);
    Sync(launcher->WatchTick());
    EXPECT_EQ(launcher->Count(Inst()), 2);
    Sync(launcher->LaunchTimedOut());
    ++nextLabel_[1];  // the launch given up used its number
    ui.Clear();
    Sync(launcher->WatchTick());
    EXPECT_EQ(launcher->Count(Inst()), 1);
    EXPECT_TRUE(ui.HasStatus(QStringLiteral("Remote GUI for Sim 1 was closed")));
    Sync(launcher->WatchTick());
    EXPECT_EQ(launcher->Count(Inst()), 0);

    // Disconnecting asks the windows to close, and the counts only cover connected instruments.
    const quint32 third = LaunchShown();
    desktop.calls.clear();
    ASSERT_TRUE(Sync(Inst().Disconnect(true)) || !Inst().Connected());
    EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("close ") + QString::number(third)});
    // The desktop notes the close request but keeps the window listed, so this 0 comes from the
    // disconnection, not from a window found missing.
    EXPECT_EQ(launcher->Count(Inst()), 0);
    EXPECT_EQ(launcher->CountOnPc(), 0);
}

// Uses the real timers instead of ticks by hand: a watch every 50 ms and a timeout after 400 ms.
// The longer waits below are upper bounds for a slow machine.
TEST_F(RemoteGuiLauncherTest, ALaunchWithoutAWindowIsGivenUpAndHoldsNoSlot) {
    ASSERT_TRUE(Connect(1));
    // Assigning the new launcher directly would build it while the old one still lives; clearing
    // the pointer first keeps the two from overlapping.
    launcher = nullptr;
    RemoteGuiOptions options;
    options.baseDir = base.path();
    // No chooser or web page callback is set, because the version's files and the Java home are in
    // place and neither question comes up.
    options.instruments = [this] { return QList<CInstrument*>{&Inst()}; };
    options.watchIntervalMs = 50;
    options.launchTimeOutMs = 400;
    launcher = std::make_unique<CRemoteGuiLauncher>(options);

    // Makes the program's own entries count towards the limit, so the CheckLimits call at the end
    // would notice entries left by the failed launch.
    Inst().SetFullyCompatible(0);
    const qint64 pid = StartLaunch();
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return !launcher->LaunchInProgress(); }, 5000));
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_EQ(ui.messages[0].text, QStringLiteral("Remote GUI launch for Sim 1 failed"));
    EXPECT_EQ(ui.messages[0].caption, QStringLiteral("Remote GUI"));
    EXPECT_TRUE(ui.HasStatus(QStringLiteral("Remote GUI launch for Sim 1 failed")));
    EXPECT_EQ(ui.waitCursors, 0);
    // The front end was asked to end, so it cannot hold a client slot on the instrument.
    EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessAlive(pid); }, 5000));
    EXPECT_EQ(launcher->Count(Inst()), 0);

    // A window that shows up late belongs to nobody.
    desktop.Add(pid, kJavaClass, QStringLiteral("Sim 1:1"), true);
    Sync(launcher->WatchTick());
    EXPECT_EQ(launcher->Count(Inst()), 0);
    EXPECT_TRUE(Sync(launcher->CheckLimits(&Inst())));
}

// Each case breaks one thing the launch needs and expects a single message, a failure status and a
// launcher that is idle again.
TEST_F(RemoteGuiLauncherTest, EnvironmentFailuresTellTheOperatorAndEndTheLaunch) {
    ASSERT_TRUE(Connect(1));
    struct Case {
        const char* what;
        // Runs after the loop has put back the Java home and swing.jar, so the damage of one case
        // does not carry over to the next.
        std::function<void()> arrange;
        const char* message;  // nullptr: only the status text
        const char* caption;
    };
    const QString javaHome = java.path();
    const Case cases[] = {
        {"no Java environment", [] { JavaStore().Remove(QStringLiteral("JavaHome")); },
         "Sun PersonalJava Emulation Environment v 3.1 is not installed on this machine.\n"
         "This can be obtained from https://java.vendor.example/download\n"
         "Do you want to go there now?",
         "Personal Java"},
        {"no runtime",
         [this] { JavaStore().WriteText(QStringLiteral("JavaHome"), base.path() + "/none"); },
         nullptr, "Personal Java"},
        {"no swing.jar", [this] { QFile::remove(BasePath("swing.jar")); }, nullptr, "Remote GUI"},
        {"runtime ends at once",
         [this] {
             // The loop does not put the working script back, so this case has to stay last.
             WriteText(QDir(java.path()).filePath(QStringLiteral("bin/java")),
                       "#!/bin/sh\nexit 1\n", true);
         },
         "Unable to launch Remote GUI for Sim 1\nThe front end ended at once without saying why.",
         "Remote GUI"},
    };
    // The setting decides which page opens; the expected message text keeps its own address.
    settings.Store().WriteText(QStringLiteral("PJavaSite"),
                               QStringLiteral("https://mirror.example/pj"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JavaStore().WriteText(QStringLiteral("JavaHome"), javaHome);
        WriteText(BasePath("swing.jar"), "jar");
        c.arrange();
        ui.Clear();
        opened.clear();
        // Ready in case the message asks a question. An answer nobody took is cleared at the end
        // of the case, so it cannot serve the next one.
        ui.answers.push_back(platform::MessageAnswer::Yes);
        // This covers the runtime that starts and exits with 1 as well, so Launch itself has to
        // notice the early end before it returns.
        EXPECT_FALSE(Sync(launcher->Launch(&Inst())));
        EXPECT_FALSE(launcher->LaunchInProgress());
        EXPECT_EQ(ui.waitCursors, 0);
        EXPECT_TRUE(ui.HasStatus(QStringLiteral("Unable to launch Remote GUI for Sim 1")));
        ASSERT_EQ(ui.messages.size(), 1);
        EXPECT_EQ(ui.messages[0].caption, QLatin1String(c.caption));
        if (c.message) {
            EXPECT_EQ(ui.messages[0].text, QLatin1String(c.message));
        }
        ui.answers.clear();
    }
    // The download question opened the page the settings name.
    ui.Clear();
    JavaStore().Remove(QStringLiteral("JavaHome"));
    ui.answers.push_back(platform::MessageAnswer::Yes);
    Sync(launcher->Launch(&Inst()));
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://mirror.example/pj")});
    opened.clear();
    ui.answers.push_back(platform::MessageAnswer::No);
    Sync(launcher->Launch(&Inst()));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(RemoteGuiLauncherTest, MissingFilesAreInstalledOrMappedThroughTheOperatorsChoice) {
    ASSERT_TRUE(Connect(1));
    QTemporaryDir source;
    QStringList jars;
    for (const char* name : {"w.jar", "x.jar", "y.jar", "z.jar"}) {
        jars.append(QDir(source.path()).filePath(QLatin1String(name)));
        ASSERT_TRUE(WriteText(jars.last(), name));
    }
    using Kind = RemoteGuiFilesChoice::Kind;

    // Cancelled: the launch fails.
    Inst().SetVersion(QStringLiteral("B.01.00"));
    // Nothing is queued in the chooser, so it returns its default choice.
    EXPECT_FALSE(Sync(launcher->Launch(&Inst())));
    EXPECT_EQ(chooser.asked, QStringList{QStringLiteral("B.01.00|A.03.00")});

    // Two files are too few; four are installed and the launch goes on with them.
    ui.Clear();
    // Locate is queued twice because the chooser is asked again after the short selection. The
    // first pick is w.jar and x.jar, the second all four files.
    chooser.choices = {{Kind::Locate, {}}, {Kind::Locate, {}}};
    chooser.picks = {jars.mid(0, 2), jars};
    ASSERT_NE(StartLaunch(), 0);
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_EQ(ui.messages[0].text, QStringLiteral("Insufficient jar files were selected"));
    EXPECT_EQ(ui.messages[0].caption, QStringLiteral("Remote GUI"));
    EXPECT_EQ(JarFiles(base.path(), QStringLiteral("B.01.00")).size(), 4);
    EXPECT_TRUE(ui.HasStatus(QStringLiteral("Copying Remote GUI files for B.01.00: 1 of 4")));
    EXPECT_TRUE(ui.HasStatus(QStringLiteral("Copying Remote GUI files for B.01.00: 4 of 4")));
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadText(BasePath("classpath.out")).contains("B.01.00/z.jar"); }, 5000));
    Sync(launcher->LaunchTimedOut());

    // Compatibility is recorded only where a versions file exists; then the mapped files serve.
    chooser.asked.clear();
    Inst().SetVersion(QStringLiteral("C.01.00"));
    chooser.choices = {{Kind::Compatible, kVersion}};
    EXPECT_FALSE(Sync(launcher->Launch(&Inst())));
    // Without a versions file the choice cannot be recorded, so the launcher asks a second time.
    // The queue is empty by then and the default choice ends the launch.
    EXPECT_EQ(chooser.asked.size(), 2);
    ASSERT_TRUE(WriteText(BasePath(kVersionsFile), "X.00.00,A.03.00\n"));
    chooser.choices = {{Kind::Compatible, kVersion}};
    // Removed so that the wait below can be met by the new launch alone.
    QFile::remove(BasePath("classpath.out"));
    ASSERT_NE(StartLaunch(), 0);
    // The existing line is kept, and the new pair is added after it without a newline at the end.
    EXPECT_EQ(ReadText(BasePath(kVersionsFile)), "X.00.00,A.03.00\nC.01.00,A.03.00");
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadText(BasePath("classpath.out")).contains("A.03.00/c.jar"); }, 5000));
}

namespace {

// A new front-end window goes beside the main window within the work area, and where there is
// no room beside it, inside the work area below the main window's menu bar.
TEST(RemoteGuiPlacement, BesideTheMainWindowWithinTheWorkArea) {
    struct Case {
        const char* what;
        QRect owner;
        QSize size;
        QPoint expected;
    };
    // The area covers x from 0 to 1280 and y from 30 to 1000, the edges the expected points are
    // worked out from.
    const QRect work(0, 30, 1280, 970);  // a panel along the top
    // On the right, 600 + 320 = 920 fits within 1280, so x is 600. On the left, x is 700 - 320 =
    // 380. Near the bottom, y is pulled up to 1000 - 120 = 880. With no room beside, x is 1280 -
    // 320 = 960 and y is 30 + 50 = 80. A height of 2000 exceeds the 970 available, so the window
    // starts at the top, 30.
    const Case cases[] = {
        {"room on the right", QRect(0, 30, 600, 500), QSize(320, 120), QPoint(600, 30)},
        {"room on the left only", QRect(700, 100, 580, 500), QSize(320, 120), QPoint(380, 100)},
        {"beside, kept above the work area's bottom", QRect(0, 900, 600, 100), QSize(320, 120),
         QPoint(600, 880)},
        {"no room beside: below the menu bar", QRect(0, 30, 1280, 970), QSize(320, 120),
         QPoint(960, 80)},
        {"taller than the work area: its top", QRect(0, 30, 1280, 970), QSize(320, 2000),
         QPoint(960, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remotegui::WindowRoom room;
        room.workArea = work;
        room.owner = c.owner;
        // The top 50 pixels of the main window stand for its menu bar.
        room.keepClear = QRect(c.owner.topLeft(), QSize(c.owner.width(), 50));
        EXPECT_EQ(remotegui::PlaceBeside(room, c.size), c.expected);
    }
}

}  // namespace
