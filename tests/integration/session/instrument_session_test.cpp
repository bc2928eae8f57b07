// One instrument session against the simulator: connecting on either port, the screens at
// connect, polls, control, and the settings and logging transfers.

#include "session/instrument.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>

#include "link/instrument_link.h"
#include "platform/clock.h"
#include "tests/integration/session/instrument_test_base.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_settings.h"

namespace {

using testing_support::Sync;
using InstrumentSessionTest = session_test::InstrumentTestBase;

// Takes single sessions through their whole use against a simulator that each test starts for
// itself: connect and disconnect, status, gating and user polls, control and lock, and file
// transfers in both directions. A test changes the instrument through simulator commands the
// session does not see, then runs the matching poll or call and checks three sides: the
// instrument's own state, the recorded screen texts, and the calls or files that result. Order
// matters throughout, since a change made at the simulator reaches the session with its next
// exchange.
TEST_F(InstrumentSessionTest, ConnectOnStandardPortThenDisconnect) {
    ASSERT_TRUE(StartSim());
    auto instrument = Make();
    ASSERT_TRUE(Sync(instrument->Connect()));
    EXPECT_TRUE(instrument->Connected());
    EXPECT_EQ(instrument->FullyCompatible(), 1);
    EXPECT_EQ(instrument->SeenOnStandardPort(), 1);
    EXPECT_EQ(instrument->PortInUse(), 24789);
    EXPECT_FALSE(instrument->Version().isEmpty());
    EXPECT_EQ(instrument->UserName(), QStringLiteral("tester"));
    EXPECT_TRUE(ui.HasStatus(QStringLiteral("Connected to Sim 1")));
    EXPECT_TRUE(ui.messages.isEmpty());
    EXPECT_EQ(ui.waitCursors, 0) << "every wait cursor is restored";
    EXPECT_TRUE(results.calls.contains(QStringLiteral("state Sim 1 Not Testing")));
    EXPECT_TRUE(Sync(instrument->Connect())) << "already connected";

    // The instrument lists this program's connection under the name and PC sent at connect.
    Sync(instrument->PollUsers());
    EXPECT_TRUE(instrument->Users().contains(QStringLiteral("tester")));

    // A silent disconnect leaves the last-connected stamp alone, but still drops the link, clears
    // the status and tells both the screen and the results side.
    ASSERT_TRUE(Sync(instrument->Disconnect(true)));
    EXPECT_EQ(instrument->LastConnected(), QStringLiteral("Never")) << "silent keeps it";
    EXPECT_EQ(instrument->Link(), nullptr);
    EXPECT_EQ(instrument->Status(), 0);
    EXPECT_TRUE(ui.HasStatus(QStringLiteral("Disconnected from Sim 1")));
    EXPECT_TRUE(results.calls.contains(QStringLiteral("state Sim 1 Not Connected")));

    // Connects again to compare the disconnect that is not silent, which does set the stamp.
    ASSERT_TRUE(Sync(instrument->Connect()));
    instrument->SetLogUpload(true);
    Sync(instrument->Disconnect(false));
    EXPECT_NE(instrument->LastConnected(), QStringLiteral("Never"));
    EXPECT_FALSE(instrument->LogUpload()) << "every disconnect disarms the periodic upload";
}

// Old firmware answers on port 5001 instead of 24789. The connect still succeeds, but the session
// counts as partial and the operator is told once.
TEST_F(InstrumentSessionTest, LegacyPortGivesPartialSessionAndThreeFieldUsers) {
    ASSERT_TRUE(StartSim(R"({"instruments":[{"select":"1","firmware":"old","version":"A.03.11",
        "users":[{"name":"field","pc":"VAN-7","control":true}]}]})"));
    auto instrument = Make();
    ASSERT_TRUE(Sync(instrument->Connect()));
    EXPECT_EQ(instrument->PortInUse(), 5001);
    EXPECT_EQ(instrument->FullyCompatible(), 0);
    EXPECT_EQ(instrument->SeenOnStandardPort(), 0);
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_EQ(ui.messages[0].caption, QStringLiteral("Upgrade required"));
    EXPECT_EQ(ui.messages[0].text,
              QStringLiteral("Instrument Sim 1 is only partially compatible with the Linescope.\n"
                             "Contact Halvorn Technologies to obtain an instrument software "
                             "upgrade."));
    const session::UsersReply users = Sync(instrument->QueryUsers());
    ASSERT_TRUE(users.ok);
    EXPECT_FALSE(users.fourFieldForm);
    // In the three-field form the count stays 0 although a user is listed; the holder of control
    // is found all the same.
    EXPECT_EQ(users.count, 0);
    EXPECT_EQ(instrument->ControlHolder(), QStringLiteral("field"));
    EXPECT_TRUE(users.changed);
}

TEST_F(InstrumentSessionTest, OnceSeenOnStandardPortOnlyOneAttempt) {
    ASSERT_TRUE(StartSim());
    auto instrument = Make();
    // Marks the instrument as one that has answered on the standard port before, which rules out a
    // second try on the old one.
    instrument->SetSeenOnStandardPort(1);
    ASSERT_TRUE(sim->Control(1, "SIM:FIRMWARE old"));
    // Port 5001 must be open before the connect: a fallback would then succeed, so the failure
    // below shows that none was made.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return sim->Accepts(1, 5001); }, 3000));
    EXPECT_FALSE(Sync(instrument->Connect()));
    EXPECT_EQ(instrument->PortInUse(), 24789);
    // One status line for each attempt, so a count of one means a single port was tried.
    EXPECT_EQ(ui.statuses.count(QStringLiteral("Connecting to Sim 1")), 1);
    EXPECT_TRUE(ui.HasCaption(QStringLiteral("Connection Error")));
}

// The version is given in lower case and is refused all the same. The connection had been opened
// by then, so closing it leaves a last-connected stamp, and the port still at 24789 shows that the
// old one was not tried.
TEST_F(InstrumentSessionTest, ScreenedFirmwareIsRefused) {
    ASSERT_TRUE(StartSim());
    ASSERT_TRUE(sim->Control(1, "SIM:VERSION \"a.04.04\""));
    auto instrument = Make();
    EXPECT_FALSE(Sync(instrument->Connect()));
    EXPECT_FALSE(instrument->Connected());
    EXPECT_NE(instrument->LastConnected(), QStringLiteral("Never")) << "closed with the stamp";
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_EQ(ui.messages[0].caption, QStringLiteral("Connection Error"));
    EXPECT_EQ(ui.messages[0].text, QStringLiteral("Failed to connect to instrument Sim 1"));
    EXPECT_EQ(instrument->PortInUse(), 24789);
    EXPECT_EQ(instrument->Link(), nullptr);
}

TEST_F(InstrumentSessionTest, UserLimitRefusesTheConnection) {
    ASSERT_TRUE(StartSim());
    // The limit is the stored number plus two. Bob and carol fill a limit of 2, so this program
    // would be the third user and is turned away.
    settings.Store().WriteText(QStringLiteral("MaxUsers"), QStringLiteral("0"));  // limit 2
    ASSERT_TRUE(sim->Control(1, "SIM:USER bob,PC-2"));
    ASSERT_TRUE(sim->Control(1, "SIM:USER carol,PC-3"));
    auto instrument = Make();
    EXPECT_FALSE(Sync(instrument->Connect()));
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_EQ(ui.messages[0].caption, QStringLiteral("Unable to connect"));
    EXPECT_EQ(ui.messages[0].text,
              QStringLiteral("Instrument Sim 1 already has the maximum number of users"));
    EXPECT_TRUE(ui.HasStatus(QStringLiteral("Unable to connect to instrument Sim 1")));
    // Unlike the refused firmware above, a refusal for too many users leaves no stamp.
    EXPECT_EQ(instrument->LastConnected(), QStringLiteral("Never"));

    // The same two users are still there; the limit of 3 now has room for one more, so the setting
    // alone decides.
    settings.Store().WriteText(QStringLiteral("MaxUsers"), QStringLiteral("1"));  // limit 3
    ui.Clear();
    EXPECT_TRUE(Sync(instrument->Connect()));
    EXPECT_TRUE(ui.messages.isEmpty());
}

TEST_F(InstrumentSessionTest, StatusColoursFromSummaries) {
    // Without stray errors, which would turn the summary red at random.
    ASSERT_TRUE(StartSim(R"({"defaults":{"background":0}})"));
    auto instrument = Make();
    ASSERT_TRUE(Sync(instrument->Connect()));
    struct Case {
        const char* bits;
        int status;
    };
    // 8 keeps the status at 1 while 4 raises it to 3, so it is the bit that decides and not
    // whether the summary is zero. The 0 at the end follows a 3 and checks that the status comes
    // down again.
    const Case cases[] = {{"0", 1}, {"8194", 3}, {"8", 1}, {"4", 3}, {"16384", 3}, {"0", 1}};
    // All cases share one connection, so each starts from the status the case before it left.
    for (const Case& c : cases) {
        ASSERT_TRUE(sim->Control(1, QByteArray("SIM:STATUS ") + c.bits));
        Sync(instrument->PollStatus());
        EXPECT_EQ(instrument->Status(), c.status) << c.bits;
        EXPECT_TRUE(instrument->Connected());
    }
}

TEST_F(InstrumentSessionTest, GatingStartAndStop) {
    ASSERT_TRUE(StartSim());
    auto instrument = Make();
    ASSERT_TRUE(Sync(instrument->Connect()));
    // The poll's result tells whether the gate changed, not whether a test runs: here nothing runs
    // and nothing changed.
    EXPECT_FALSE(Sync(instrument->PollGating()));
    // Starting and stopping through the session updates the running flag at once, without a poll
    // in between.
    ASSERT_TRUE(Sync(instrument->StartGating()));
    EXPECT_TRUE(instrument->TestRunning());
    ASSERT_TRUE(Sync(instrument->StopGating()));
    EXPECT_FALSE(instrument->TestRunning());

    testing_support::ManualClock clock(1'900'000'000);
    platform::ScopedClock scoped(clock);
    // Stands for a file left from an earlier test, so that the reset at the start of a new one can
    // be seen.
    instrument->SetUploadFile(QStringLiteral("old"));
    // Started at the simulator, so the session learns of it from the next poll. That poll stamps
    // the upload time from the manual clock, from which the first upload period then counts.
    ASSERT_TRUE(sim->Control(1, "SIM:START"));
    EXPECT_TRUE(Sync(instrument->PollGating()));
    EXPECT_TRUE(instrument->TestRunning());
    EXPECT_EQ(instrument->LastUploadTime(), 1'900'000'000);
    EXPECT_TRUE(instrument->UploadFile().isEmpty()) << "a test start resets the upload";
    // The test still runs, but nothing has changed since the poll before, so the result is false.
    EXPECT_FALSE(Sync(instrument->PollGating()));
}

// A garbled or missing answer to the test-gate query is a failed poll, never the end of a test:
// only a well-formed "not running" ends it.
TEST_F(InstrumentSessionTest, GarbledOrSilentGateRepliesNeverEndATest) {
    ASSERT_TRUE(StartSim(R"({"defaults":{"testRunning":true}})"));
    auto instrument = Make();
    ASSERT_TRUE(Sync(instrument->Connect()));
    // The result is not checked, because the next line tests the state that matters: the test is
    // known to run before the replies go bad.
    Sync(instrument->PollGating());
    ASSERT_TRUE(instrument->TestRunning());
    ASSERT_TRUE(sim->Control(1, "SIM:GARBLE 5"));
    for (int poll = 0; poll < 5; ++poll) {
        EXPECT_FALSE(Sync(instrument->PollGating())) << poll;
        EXPECT_TRUE(instrument->TestRunning()) << poll;
    }
    // Now the reply is missing instead of garbled; the poll fails in the same way and the test
    // goes on.
    ASSERT_TRUE(sim->Control(1, "SIM:STALL 3"));
    EXPECT_FALSE(Sync(instrument->PollGating()));
    EXPECT_TRUE(instrument->TestRunning());
    ASSERT_TRUE(sim->Control(1, "SIM:STOP"));
    // Polls may still fail while the stall lasts, so this repeats until one poll both reports a
    // change and finds the test ended.
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return Sync(instrument->PollGating()) && !instrument->TestRunning(); }, 8000));
}

TEST_F(InstrumentSessionTest, ControlAndLockAgainstAnotherUser) {
    ASSERT_TRUE(StartSim());
    auto instrument = Make();
    ASSERT_TRUE(Sync(instrument->Connect()));
    // The last two fields are control and lock: bob holds control here, and carol, with 0,1
    // further down, holds the lock.
    ASSERT_TRUE(sim->Control(1, "SIM:USER bob,PC-2,1,0"));
    EXPECT_TRUE(Sync(instrument->PollUsers()));
    EXPECT_EQ(instrument->ControlHolder(), QStringLiteral("bob"));

    // Prepares the operator's answer. EnsureControl asks because someone else holds control, and a
    // No leaves that as it is.
    ui.answers = {platform::MessageAnswer::No};
    EXPECT_FALSE(Sync(instrument->EnsureControl()));
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_EQ(ui.messages[0].caption, QStringLiteral("Warning"));
    EXPECT_EQ(
        ui.messages[0].text,
        QStringLiteral("bob is currently using the instrument.\nDo you want to take control?"));
    EXPECT_FALSE(instrument->ControlledByMe());

    ui.answers = {platform::MessageAnswer::Yes};
    EXPECT_TRUE(Sync(instrument->EnsureControl()));
    EXPECT_TRUE(instrument->ControlledByMe());
    // Reads the holder back from the instrument, so the flag now rests on its answer and no longer
    // on the session's own note of having taken control.
    Sync(instrument->PollUsers());
    EXPECT_TRUE(instrument->ControlledByMe()) << "the instrument agrees";
    EXPECT_TRUE(Sync(instrument->ReleaseControl()));
    EXPECT_FALSE(instrument->ControlledByMe());

    ASSERT_TRUE(sim->Control(1, "SIM:USER carol,PC-3,0,1"));
    Sync(instrument->PollUsers());
    EXPECT_EQ(instrument->LockHolder(), QStringLiteral("carol"));
    // The questions about bob are still recorded and would spoil the count of one message below.
    ui.Clear();
    // A lock held by someone else is refused with a message and no question, unlike control, which
    // the operator may take over.
    EXPECT_FALSE(Sync(instrument->Lock()));
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_EQ(ui.messages[0].text,
              QStringLiteral("carol has locked the instrument.\nNo changes are allowed"));
    EXPECT_FALSE(instrument->LockedByMe());

    // Both others must be gone before the session can set a reason and lock the instrument itself.
    ASSERT_TRUE(sim->Control(1, "SIM:LEAVE carol"));
    ASSERT_TRUE(sim->Control(1, "SIM:LEAVE bob"));
    Sync(instrument->PollUsers());
    // Sent as it stands, the quote would end the string and the line feed the command, leaving
    // *RST as a command of its own. The query below shows that the text arrived as a reason and
    // the session still works.
    EXPECT_TRUE(Sync(instrument->SetReason(QStringLiteral("soak \"72h\"\n*RST"))));
    EXPECT_TRUE(Sync(instrument->Lock()));
    EXPECT_TRUE(instrument->LockedByMe());
    const scpi::RawReply reply = Sync(instrument->SendRawQuery(QStringLiteral(":SYST:REASON?\n")));
    ASSERT_TRUE(reply.ok) << qPrintable(reply.error);
    EXPECT_TRUE(reply.reply.contains("soak")) << reply.reply.constData();
    EXPECT_TRUE(instrument->Connected()) << "the reason could not smuggle in a command";
}

TEST_F(InstrumentSessionTest, SettingsRoundTripAndSlotLabels) {
    ASSERT_TRUE(StartSim());
    auto instrument = Make();
    ASSERT_TRUE(Sync(instrument->Connect()));
    // The folder is not there until the first upload makes it.
    EXPECT_FALSE(QDir(settings.Dir() + QStringLiteral("/Configuration")).exists());
    // Upload means from the instrument to the PC, download from the PC to the instrument.
    ASSERT_TRUE(Sync(instrument->UploadSettings(QStringLiteral("first"), nullptr)));
    EXPECT_TRUE(instrument->TransferDone());
    QFile file(instrument->SettingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray first = file.readAll();
    file.close();
    // The comparison below skips the first 47 bytes; a shorter file would compare empty with empty
    // and prove nothing.
    EXPECT_GT(first.size(), 47);

    EXPECT_FALSE(Sync(instrument->DownloadSettings(QStringLiteral("first"), nullptr)))
        << "sending needs control";
    ASSERT_TRUE(Sync(instrument->TakeControl()));
    ASSERT_TRUE(Sync(instrument->DownloadSettings(QStringLiteral("first"), nullptr)));
    ASSERT_TRUE(Sync(instrument->UploadSettings(QStringLiteral("second"), nullptr)));
    // SettingsPath follows the latest upload, so it now names the second file.
    QFile second(instrument->SettingsPath());
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    // The first 47 bytes may differ between two copies of the same settings and are left out on
    // both sides.
    EXPECT_EQ(second.readAll().mid(47), first.mid(47)) << "the same settings came back";
    // Control is held by now, so it is the missing local file that makes this fail.
    EXPECT_FALSE(Sync(instrument->DownloadSettings(QStringLiteral("missing"), nullptr)));

    ASSERT_TRUE(Sync(instrument->SetSettingsLabel(2, QStringLiteral("Day 2"), nullptr)));
    // There is no slot 5: slots count from 1 to 4, while the label array counts from 0, so slot 2
    // is read back as label[1].
    EXPECT_FALSE(Sync(instrument->SetSettingsLabel(5, QStringLiteral("x"), nullptr)));
    const session::SettingsLabels labels = Sync(instrument->GetSettingsLabels(nullptr));
    ASSERT_TRUE(labels.ok);
    EXPECT_EQ(labels.label[1], QStringLiteral("Day 2"));
    EXPECT_FALSE(labels.label[3].isEmpty());
    EXPECT_TRUE(Sync(instrument->SaveSettings(QStringLiteral("3"), nullptr)));
    EXPECT_TRUE(Sync(instrument->RecallSettings(QStringLiteral("3"), nullptr)));
}

TEST_F(InstrumentSessionTest, LoggingCatalogueUploadAndDelete) {
    ASSERT_TRUE(StartSim(R"({"defaults":{"pastTests":2}})"));
    // The slashes and dots in this name would lead out of the logging folder if they were used in
    // a path unchanged.
    auto instrument = Make(QStringLiteral("Lab/../1"));
    ASSERT_TRUE(Sync(instrument->Connect()));
    ASSERT_TRUE(Sync(instrument->RefreshLoggingCatalogue(nullptr)));
    ASSERT_GE(instrument->LoggingFiles().size(), 2);
    // A catalogue entry is a list separated by commas, with the file's name first.
    const QString name = instrument->LoggingFiles().first().section(QLatin1Char(','), 0, 0);

    ASSERT_TRUE(Sync(instrument->UploadLoggingFile(name, QStringLiteral("copy.txt"), nullptr)));
    QFile copy(settings.Dir() + QStringLiteral("/Logging/copy.txt"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray content = copy.readAll();
    EXPECT_TRUE(content.startsWith("M318V logging file")) << content.left(60).constData();
    EXPECT_GT(content.count('\n'), 2) << "line feeds inside the block did not end it";
    copy.close();

    // A copy the instrument refuses leaves the earlier copy under that name as it was.
    EXPECT_FALSE(Sync(instrument->UploadLoggingFile(QStringLiteral("NO_SUCH_FILE"),
                                                    QStringLiteral("copy.txt"), nullptr)));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), content);

    // A local name built from the instrument's texts stays in the logging folder.
    ASSERT_TRUE(Sync(instrument->UploadLoggingFile(
        name, instrument->Name() + QStringLiteral("_") + name, nullptr)));
    EXPECT_TRUE(
        instrument->LoggingTargetPath().startsWith(settings.Dir() + QStringLiteral("/Logging/")));
    // Without a slash the name is a single path component, so the ".." inside it cannot climb to
    // another folder.
    EXPECT_FALSE(instrument->LoggingTargetName().contains(QLatin1Char('/')));
    EXPECT_TRUE(QFile::exists(instrument->LoggingTargetPath()));

    const auto before = instrument->LoggingFiles().size();
    ASSERT_TRUE(Sync(instrument->DeleteLoggingFile(name, nullptr)));
    // The count is taken from a catalogue read afresh, so it shows what the instrument did and not
    // a change in the session's own list.
    ASSERT_TRUE(Sync(instrument->RefreshLoggingCatalogue(nullptr)));
    EXPECT_EQ(instrument->LoggingFiles().size(), before - 1);
}

// A slow copy into the PC reports how much arrived; stopped half-way it leaves no file and the
// connection answers the next command; a periodic copy shows its progress in the status bar.
TEST_F(InstrumentSessionTest, SlowCopyReportsProgressAndStopsCleanly) {
    ASSERT_TRUE(StartSim(R"({"defaults":{"pastTests":1,"autoLogging":true}})"));
    auto instrument = Make(QStringLiteral("Lab 1"));
    ASSERT_TRUE(Sync(instrument->Connect()));
    ASSERT_TRUE(Sync(instrument->RefreshLoggingCatalogue(nullptr)));
    ASSERT_FALSE(instrument->LoggingFiles().isEmpty());
    const QString name = instrument->LoggingFiles().first().section(QLatin1Char(','), 0, 0);
    // Slowed after the catalogue has been read, so that the delay falls on the copy.
    ASSERT_TRUE(sim->Control(1, "SIM:DELAY 0,3000"));

    std::vector<std::pair<qint64, qint64>> seen;
    instrument->SetTransferProgress([&](qint64 received, qint64 expected) {
        seen.emplace_back(received, expected);
        // Cancels from inside the progress call once more than a third has arrived: of 3000 bytes,
        // 1000 would not do it, 1001 would.
        if (received * 3 > expected) {
            instrument->CancelTransfer();
        }
    });
    EXPECT_FALSE(Sync(instrument->UploadLoggingFile(name, QStringLiteral("stopped.txt"), nullptr)));
    EXPECT_TRUE(instrument->TransferCancelled());
    EXPECT_FALSE(QFile::exists(settings.Dir() + QStringLiteral("/Logging/stopped.txt")));
    EXPECT_TRUE(ui.messages.isEmpty()) << "a stopped copy is no failure to report";
    // At least two reports show that progress comes during the copy, and the last one short of the
    // expected size shows that the copy was really cut off.
    ASSERT_GE(seen.size(), 2U);
    EXPECT_LT(seen.back().first, seen.back().second);
    // Removed before the next copy, which this callback would otherwise stop again after a third.
    instrument->SetTransferProgress({});
    // A cancel with no copy running must not linger: the whole copy below has to succeed and
    // report no cancellation.
    instrument->CancelTransfer();  // no copy runs: changes nothing

    ASSERT_TRUE(sim->Control(1, "SIM:DELAY 0,0"));
    // Bytes left over from the stopped copy would be read as the answer to this query; getting the
    // same first name shows that requests and replies still match.
    ASSERT_TRUE(Sync(instrument->RefreshLoggingCatalogue(nullptr)));
    EXPECT_EQ(instrument->LoggingFiles().first().section(QLatin1Char(','), 0, 0), name);
    ASSERT_TRUE(Sync(instrument->UploadLoggingFile(name, QStringLiteral("whole.txt"), nullptr)));
    EXPECT_FALSE(instrument->TransferCancelled());

    // The poll that finds this start clears the upload file name, so the periodic copy has to find
    // its file anew.
    ASSERT_TRUE(sim->Control(1, "SIM:START"));
    ASSERT_TRUE(Sync(instrument->PollGating()));
    ASSERT_TRUE(sim->Control(1, "SIM:DELAY 0,200"));
    ui.Clear();
    Sync(instrument->PeriodicLoggingUpload());
    // Built after the copy, because the copy is what sets UploadFile. The figures behind the
    // prefix vary and are not compared.
    const QString prefix =
        QStringLiteral("Uploading ") + instrument->UploadFile() + QStringLiteral(" from Lab 1: ");
    EXPECT_TRUE(std::any_of(ui.statuses.begin(), ui.statuses.end(), [&](const QString& text) {
        return text.startsWith(prefix);
    })) << ui.statuses.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(ui.statuses.last().toStdString(),
              ("Uploaded " + instrument->UploadFile() + " from Lab 1").toStdString())
        << ui.statuses.join(QLatin1Char('|')).toStdString();
}

TEST_F(InstrumentSessionTest, PeriodicUploadOverATest) {
    // Catalogue stamps have minutes: the simulator's minutes pass in half a second here.
    ASSERT_TRUE(StartSim(R"({"defaults":{"autoLogging":true}})",
                         {QStringLiteral("--time-scale"), QStringLiteral("120")}));
    testing_support::ManualClock clock(1'900'000'000);
    platform::ScopedClock scoped(clock);
    std::vector<QString> opened;
    // Records each path handed over for opening; its size serves as the count of finished copies
    // in the checks below. It is set before the instrument is made from this context.
    context.openLoggingFile = [&](const QString& path) { opened.push_back(path); };
    auto instrument = Make(QStringLiteral("Lab 1"));
    ASSERT_TRUE(Sync(instrument->Connect()));
    ASSERT_TRUE(sim->Control(1, "SIM:START"));
    // Seeing the test start stamps the upload time, so the first one-minute period counts from
    // here.
    ASSERT_TRUE(Sync(instrument->PollGating()));
    instrument->SetLogUpload(true);
    instrument->SetLogPeriodMinutes(1);

    clock.Advance(60);
    Sync(instrument->PeriodicUploadCheck(clock.NowSeconds()));
    EXPECT_TRUE(opened.empty()) << "exactly one period is not more than one";

    // 61 seconds since the stamp is more than the 60 of one period, so the copy is made.
    clock.Advance(1);
    Sync(instrument->PeriodicUploadCheck(clock.NowSeconds()));
    ASSERT_EQ(opened.size(), 1U);
    const QString firstFile = instrument->UploadFile();
    // The local name is the instrument's name, an underscore and the file's name on the
    // instrument.
    EXPECT_EQ(opened[0], settings.Dir() + QStringLiteral("/Logging/Lab 1_") + firstFile);
    EXPECT_EQ(instrument->LastUploadTime(), clock.NowSeconds());

    // A new logging file on the instrument: the old one is completed first when it changed.
    ASSERT_TRUE(sim->Control(1, "SIM:LOGNOTE \"more\""));
    ASSERT_TRUE(sim->Control(1, "SIM:LOGFILE NEXT"));
    const QByteArray stampBefore = sim->Query(1, ":SYST:LOGG:CAT?");
    // A change within the same minute would leave the stamp as it was and look like no change;
    // waiting for the catalogue to differ lets the simulator's minute pass.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return sim->Query(1, ":SYST:LOGG:CAT?") != stampBefore; }, 5000));
    // Moves the program's clock, which does not follow the simulator's faster time, past the next
    // period.
    clock.Advance(61);
    Sync(instrument->PeriodicUploadCheck(clock.NowSeconds()));
    ASSERT_EQ(opened.size(), 3U);
    EXPECT_TRUE(opened[1].endsWith(QStringLiteral("_") + firstFile));
    EXPECT_EQ(instrument->UploadFile(), QStringLiteral("NEXT"));

    // Automatic logging off: nothing copied, the time not stamped.
    ASSERT_TRUE(sim->Control(1, "SIM:AUTOLOG 0"));
    clock.Advance(61);
    // Kept to show that a check with logging off does not use up the period, unlike a copy that
    // fails.
    const qint64 stamped = instrument->LastUploadTime();
    Sync(instrument->PeriodicUploadCheck(clock.NowSeconds()));
    EXPECT_EQ(opened.size(), 3U);
    EXPECT_EQ(instrument->LastUploadTime(), stamped);
}

// A periodic copy that fails (here the PC's logging folder cannot be made) is tried again at the
// next period, though the file on the instrument did not change meanwhile.
TEST_F(InstrumentSessionTest, FailedPeriodicUploadIsTriedAgainAtTheNextPeriod) {
    ASSERT_TRUE(StartSim(R"({"defaults":{"autoLogging":true}})"));
    testing_support::ManualClock clock(1'900'000'000);
    platform::ScopedClock scoped(clock);
    std::vector<QString> opened;
    context.openLoggingFile = [&](const QString& path) { opened.push_back(path); };
    auto instrument = Make(QStringLiteral("Lab 1"));
    ASSERT_TRUE(Sync(instrument->Connect()));
    ASSERT_TRUE(sim->Control(1, "SIM:START"));
    ASSERT_TRUE(Sync(instrument->PollGating()));
    instrument->SetLogUpload(true);
    instrument->SetLogPeriodMinutes(1);
    const QString folder = settings.Dir() + QStringLiteral("/Logging");
    // The folder gives way to a plain file of the same name, so it cannot be made again and the
    // copy has nowhere to go.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    clock.Advance(61);
    Sync(instrument->PeriodicUploadCheck(clock.NowSeconds()));
    EXPECT_TRUE(opened.empty());
    // The failed copy stamps the time, so the next try waits a full period instead of coming with
    // the following check.
    EXPECT_EQ(instrument->LastUploadTime(), clock.NowSeconds()) << "the period is used up";

    ASSERT_TRUE(QFile::remove(folder));
    clock.Advance(61);
    // The folder can be made again. The file on the instrument is unchanged, so this copy happens
    // because the failed one was not taken as done.
    Sync(instrument->PeriodicUploadCheck(clock.NowSeconds()));
    EXPECT_EQ(opened.size(), 1U) << "tried again";
}

// A fatal error found while connecting ends the connect: the error log is saved on the PC, the
// event is notified and the instrument is rebooted, with a status line in place of the usual
// failure message.
TEST_F(InstrumentSessionTest, FatalErrorAtConnectSavesLogAndReboots) {
    ASSERT_TRUE(StartSim());
    ASSERT_TRUE(sim->Control(1, "SIM:FATAL \"DSP watchdog\""));
    auto instrument = Make(QStringLiteral("../Lab:1"));
    EXPECT_FALSE(Sync(instrument->Connect()));
    EXPECT_FALSE(instrument->Connected());
    EXPECT_TRUE(ui.messages.isEmpty()) << "no failure message";
    EXPECT_TRUE(ui.HasStatus(QStringLiteral("Rebooting ../Lab:1")));
    ASSERT_EQ(notifications.eventTexts.size(), 1);
    EXPECT_EQ(
        notifications.eventTexts[0],
        QStringLiteral("There was a problem with instrument ../Lab:1. Attempting to reboot.\n"));
    // The saved name begins with a dot, which makes the file hidden on Unix systems; without the
    // Hidden filter it would not be listed there.
    const QStringList logs =
        QDir(settings.Dir() + QStringLiteral("/Errors")).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(logs.size(), 1) << "the log stays in the error folder";
    // The slash and the colon are dropped from the file name while the dots stay: "../Lab:1"
    // becomes "..Lab1". The screen and the notification keep the name as it was given.
    EXPECT_TRUE(logs[0].startsWith(QStringLiteral("..Lab1_"))) << qPrintable(logs[0]);
    QFile log(settings.Dir() + QStringLiteral("/Errors/") + logs[0]);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("DSP watchdog"));
    EXPECT_EQ(instrument->Background(), 0) << "a rebooted instrument is not reconnected";
    // The reboot takes effect after Connect has returned, so the test waits for the port to close.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !sim->Accepts(1); }, 3000)) << "it reboots";
}

}  // namespace
