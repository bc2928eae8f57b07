// The whole measurement chain against the simulator and a real results database: a test run
// with error bursts and alarms ends up in the database, in notifications on every channel (the
// pop-up texts, mail delivered to a real SMTP server, pager texts) and in monitor report files.

#include "app/monitoring_wiring.h"

#include <gtest/gtest.h>

#include <QFile>

#include "chain_fixture.h"
#include "measurement_polling.h"
#include "platform/clock.h"
#include "platform/smtp_transport.h"
#include "results/dynamic_set.h"
#include "results/results_manager.h"
#include "results/results_recorder.h"
#include "results/vell_database.h"
#include "results/vell_mfc_project_set.h"
#include "session/instrument.h"
#include "tests/support/sync.h"

namespace {

using testing_support::Sync;
using testing_support::TestEngine;

// At ten times real time (the --time-scale given in SetUp) an event at 40 falls about four real
// seconds in, the alarm at 60 about six, the second burst at 75 about seven and a half. The waits
// in the tests are sized to these moments, so changing a time here or the scale means checking
// them too. With a background of 0, the bursts are the scenario's only source of B1 errors.
constexpr char kScenario[] = R"({
  "instruments": [
    {"select": "1", "names": ["Chain 1"], "locations": ["Lab 4"],
     "testRunning": true, "testStartedMinutesAgo": 2, "background": 0}
  ],
  "events": [
    {"at": 40, "do": "burst", "item": "B1", "rate": 40, "for": 4},
    {"at": 60, "do": "alarm", "item": "LOS", "state": 1, "for": 3},
    {"at": 75, "do": "burst", "item": "B1", "rate": 40, "for": 4}
  ]
})";

class MonitoringChain : public testing_support::ChainFixture,
                        public testing::WithParamInterface<TestEngine> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() is valid this
    // early.
    MonitoringChain() : ChainFixture(GetParam()) {}

    void SetUp() override {
        CreateDatabase();
        // A skip or fatal failure inside a helper returns only from that helper, so SetUp has to
        // look for it and leave by itself; otherwise it would go on without a database.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(StartSmtp());
        ASSERT_NO_FATAL_FAILURE(
            StartSimulator(kScenario, 1, {QStringLiteral("--time-scale"), QStringLiteral("10")}));
        WriteSettings();
        settings_.Store().WriteFlag(QStringLiteral("ReportPersist"));
        // Periodic reports with the window, e-mail and pager outputs.
        QFile autoreport(installDir_ + QStringLiteral("/M318V_QVM_autoreport.txt"));
        ASSERT_TRUE(autoreport.open(QIODevice::WriteOnly));
        autoreport.write(
            "Instruments=Chain 1\r\nGeneration=Periodic\r\nPeriod=1\r\n"
            "Display=WES\r\nEmail=SMTP:reports@example.test\r\nSMS=pager@example.test");
        // QFile buffers its writes and this object lives until SetUp returns, which is after the
        // program has started and the instruments are attached. Without the close the program
        // could find the file empty or cut short.
        autoreport.close();

        ASSERT_NO_FATAL_FAILURE(StartProgram(ChainOptions()));

        session::CInstrument& instrument =
            AddInstrument(QStringLiteral("Chain 1"), QStringLiteral("Lab 4"));
        instrument.SetNotifyMode(2);
        instrument.SetNotifyTypes(1 | 2 | 4 | 8);
        instrument.SetNotifyEmailAddress(QStringLiteral("SMTP:ops@example.test"));
        instrument.SetNotifyPagerAddress(QStringLiteral("pager@example.test"));
        // The hook runs once the instrument exists and before it is attached, so a derived fixture
        // can still put files in place that attaching depends on.
        BeforeAttach();
        wiring_->AttachInstruments();
    }

    // Files the instruments' criteria are read from at start-up.
    virtual void BeforeAttach() {}

    // Measurement ticks as the timer gives them, while the clock moves with the records.
    bool PollUntil(const std::function<bool()>& done, int seconds) {
        // With a 200 ms period each tick covers about two scenario seconds. Five seconds give 25
        // ticks before any slowdown factor, and the condition is checked before each tick and once
        // more after the last.
        return testing_support::PollMeasurementsUntil(*instrument_, done, seconds * 1000, 200);
    }

    // The search covers every pop-up since the fixture started, not just new ones, so a part that
    // an earlier event also produced would match at once.
    bool PopupContains(const QString& part) const {
        for (const QString& text : popups_) {
            if (text.contains(part)) {
                return true;
            }
        }
        return false;
    }

    std::vector<results::TestRunRow> Runs() {
        // Rows still on their way to the database would be missed without this wait. EXPECT is
        // used because ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(RecordingSettled());
        std::vector<results::TestRunRow> rows;
        wiring_->Database().SecondTestRuns()->ReadAll(&rows);
        return rows;
    }

    // Values of one measurement of one table, in the order they were written.
    QStringList Values(const QString& table, const QString& measurement, const QString& column) {
        // The result is dropped here, unlike in Runs: the tests call this inside polling
        // conditions, where a pass that comes too early is simply repeated after the next tick
        // instead of failing the test.
        RecordingSettled();
        results::CDynamicReadOnlySet set(QString(), {QStringLiteral("Result ID")});
        QStringList values;
        if (!set.Discover(*wiring_->Database().Second(), table) || !set.Open()) {
            // One marker entry keeps a failed read apart from an empty table. It cannot satisfy
            // the waits for two or four rows, and it shows up in the failure messages.
            return {QStringLiteral("<unreadable>")};
        }
        const int m = set.IndexOf(QStringLiteral("[Measurement]"));
        const int v = set.IndexOf(QLatin1Char('[') + column + QLatin1Char(']'));
        while (set.MoveNext()) {
            // Trimmed so that padding in the stored text does not defeat the comparison.
            if (set.Value(m)->GetString().trimmed() == measurement) {
                values << set.Value(v)->Format();
            }
        }
        return values;
    }
};

// A specific event that may notify once per test run, read from the notify file at start-up.
class OncePerRun : public MonitoringChain {
protected:
    void BeforeAttach() override {
        settings_.Store().WriteFlag(QStringLiteral("NotifyPersist"));
        QFile file(installDir_ + QStringLiteral("/M318V_QVM_notify.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The first entry asks for a B1 count of at least 1 and carries Single=1, the limit of one
        // notification per run under test; the entry for the lost connection has Single=0. The
        // file is closed by its destructor when this method returns, before the instruments are
        // attached.
        file.write(
            "Instrument=Chain 1\n"
            "Types=1,Meas=B1,Group=Regenerator Section,Cond=\">=\",Res=Count,Type=long,"
            "CVal=1,Duration=1,Single=1,Email=\"\",SMS=\"\"\n"
            "Types=1,Event=ConnLoss,Single=0,Email=\"\",SMS=\"\"\n");
    }

    int B1Popups() const {
        return PopupsStartingWith(QStringLiteral("Instrument Chain 1 : B1 Count triggered at "));
    }
};

TEST_P(OncePerRun, SecondBurstOfARunIsQuietAndTheNextRunNotifiesAgain) {
    // SetUp chose mode 2 before the hook and the attaching ran, so 3 shows that the notify
    // settings took hold. Otherwise the counts below would test the wrong criteria.
    ASSERT_EQ(instrument_->NotifyMode(), 3);
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5));
    // Both bursts of the scenario recorded: rising and falling twice.
    ASSERT_TRUE(PollUntil(
        [&] {
            // Each burst adds a rising and a falling row, so four rows mean that the second burst
            // is over. Only then does a single pop-up prove that it stayed quiet; checked earlier,
            // it could just mean that the burst was still to come.
            return Values(QStringLiteral("Regenerator Section"), QStringLiteral("B1"),
                          QStringLiteral("Count"))
                       .size() >= 4;
        },
        12));
    EXPECT_TRUE(testing_support::WaitUntil([&] { return B1Popups() >= 1; }));
    EXPECT_EQ(B1Popups(), 1) << popups_.join(QString()).toStdString();

    ASSERT_TRUE(Control("SIM:STOP"));
    // One gating poll is enough to close the run, while its opening is waited for over measurement
    // ticks.
    Sync(instrument_->PollGating());
    ASSERT_FALSE(instrument_->MrsRunOpen());
    ASSERT_TRUE(Control("SIM:START"));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5));
    // The scenario has no events left after 75, so the new run gets its burst by command.
    ASSERT_TRUE(Control("SIM:BURST B1,40,5"));
    // The count runs across both runs: one from the first, one from this. The test for equality
    // also fails if a third pop-up arrives between two checks.
    ASSERT_TRUE(PollUntil([&] { return B1Popups() == 2; }, 8))
        << popups_.join(QString()).toStdString();
    EXPECT_EQ(Runs().size(), 2U);
}

TEST_P(MonitoringChain, TestRunReachesDatabaseNotificationsAndReports) {
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(instrument_->TestRunning());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5));
    // The streamed values are evaluated only when the assertion fails, so the database reads among
    // them cost nothing in a passing run.
    ASSERT_TRUE(PollUntil(
        [&] {
            return PopupContains(QStringLiteral("Instrument Chain 1 : B1 Count triggered at ")) &&
                   PopupContains(QStringLiteral("Instrument Chain 1 : LOS Status triggered at "));
        },
        10))
        << popups_.join(QString()).toStdString() << "B1 rows: "
        << Values(QStringLiteral("Regenerator Section"), QStringLiteral("B1"),
                  QStringLiteral("Count"))
               .join(QLatin1Char(' '))
               .toStdString()
        << " LOS rows: "
        << Values(QStringLiteral("Physical"), QStringLiteral("LOS"), QStringLiteral("Status"))
               .join(QLatin1Char(' '))
               .toStdString()
        << " last " << instrument_->MrsLastRecord().toStdString();
    EXPECT_GE(alerts_, 2);

    // The alarm has cleared before the test stops.
    ASSERT_TRUE(PollUntil(
        [&] {
            // The second row is the clearing. If the test stopped before it was recorded, the
            // exact comparison with 1 and 0 further down would find the 1 alone.
            return Values(QStringLiteral("Physical"), QStringLiteral("LOS"),
                          QStringLiteral("Status"))
                       .size() >= 2;
        },
        5));
    ASSERT_TRUE(Control("SIM:STOP"));
    Sync(instrument_->PollGating());
    EXPECT_FALSE(instrument_->MrsRunOpen());

    const std::vector<results::TestRunRow> runs = Runs();
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].instrument.trimmed(), QStringLiteral("Chain 1"));
    EXPECT_EQ(runs[0].location.trimmed(), QStringLiteral("Lab 4"));
    EXPECT_GT(runs[0].endTime, runs[0].startTime);

    // Only changes are written: no value repeats the one before it.
    const QStringList b1 = Values(QStringLiteral("Regenerator Section"), QStringLiteral("B1"),
                                  QStringLiteral("Count"));
    // With fewer than two rows the loop below would compare nothing and pass. As an example, 5, 0,
    // 5 is accepted, while 5, 5 fails at row 1.
    ASSERT_GE(b1.size(), 2) << b1.join(QLatin1Char(' ')).toStdString();
    for (qsizetype i = 1; i < b1.size(); ++i) {
        EXPECT_NE(b1[i], b1[i - 1]) << "row " << i;
    }
    EXPECT_EQ(Values(QStringLiteral("Physical"), QStringLiteral("LOS"), QStringLiteral("Status")),
              (QStringList{QStringLiteral("1"), QStringLiteral("0")}));

    // Reports at the start and at the end, into one file of the session.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return files_.size() >= 2; }, 10000));
    QFile report(files_.last());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Instrument Under Test : Chain 1 (Test Completed)")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Regenerator Section : B1")));
    EXPECT_TRUE(text.contains(QStringLiteral(" Test Run Ended on instrument Chain 1\n")));
    // The list has an entry for each report, not for each file, so two equal paths mean that both
    // reports went into the same file.
    EXPECT_EQ(files_.first(), files_.last());
    EXPECT_TRUE(files_.last().startsWith(installDir_ + QStringLiteral("/Results/")));

    // Mail: the pager texts, the collected notification mail, the report mails.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            // Both subjects are awaited together because the mails may arrive in either order; the
            // output is searched for the other texts only afterwards.
            const QStringList subjects = smtp_.Subjects();
            return subjects.contains(QStringLiteral("Summary Report from ") +
                                     wiring_->Manager()->HostName()) &&
                   subjects.contains(QStringLiteral("All Tests Completed"));
        },
        15000))
        << smtp_.Output().toStdString();
    const QByteArray mail = smtp_.Output();
    EXPECT_TRUE(mail.contains("Subject: Chain 1 : B1 Count triggered at "));
    EXPECT_TRUE(mail.contains("X-RcptTo: pager@example.test") ||
                mail.contains("pager@example.test"));
    EXPECT_TRUE(mail.contains("reports@example.test"));
}

TEST_P(MonitoringChain, ConnectionLostAndRestoredMidRunLosesNothing) {
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5));
    // Dropped before the burst and the alarm, back after both.
    Control("SIM:DROP 50");
    // The drop closes the control connection too, so the result of that command is not asserted.
    // Its 50 are scenario seconds, about five real ones. The status poll is what makes the
    // instrument notice the loss.
    Sync(instrument_->PollStatus());
    ASSERT_FALSE(instrument_->Connected());
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return PopupContains(QStringLiteral("Chain 1: connection lost ")); }, 3000))
        << popups_.join(QString()).toStdString();
    ASSERT_TRUE(ReconnectWithin(15000));
    // The run must survive the outage: a closed and reopened one would show up as a second row in
    // Runs, where one is expected below.
    EXPECT_TRUE(instrument_->MrsRunOpen()) << "the run goes on";
    ASSERT_TRUE(PollUntil(
        [&] {
            // The ticks after the reconnect read records made during the outage, so a burst that
            // came and went while the link was down still has to notify.
            return PopupContains(QStringLiteral("Instrument Chain 1 : B1 Count triggered at ")) &&
                   PopupContains(QStringLiteral("Instrument Chain 1 : LOS Status triggered at "));
        },
        10))
        << popups_.join(QString()).toStdString();
    EXPECT_TRUE(PopupContains(QStringLiteral("Chain 1: connection restored ")));
    // The alarm's end too, read after the restoration.
    PollUntil(
        [&] {
            return Values(QStringLiteral("Physical"), QStringLiteral("LOS"),
                          QStringLiteral("Status"))
                       .size() >= 2;
        },
        5);
    // The wait before this ignores its own outcome, because this comparison decides either way and
    // shows the rows actually found.
    EXPECT_EQ(Values(QStringLiteral("Physical"), QStringLiteral("LOS"), QStringLiteral("Status")),
              (QStringList{QStringLiteral("1"), QStringLiteral("0")}));
    EXPECT_EQ(Runs().size(), 1U);

    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            for (const QString& path : files_) {
                QFile file(path);
                // A file that cannot be opened yet is passed over, and the next round of the wait
                // tries it again.
                if (file.open(QIODevice::ReadOnly) &&
                    file.readAll().contains(" Connection Restored to instrument Chain 1\n")) {
                    return true;
                }
            }
            return false;
        },
        10000));
    // The report of the restoration shows the state at the loss with the suffix.
    QFile report(files_.last());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray text = report.readAll();
    // Two outcomes pass: no trouble, which must carry the suffix, or detected problems, where the
    // suffix is not checked.
    EXPECT_TRUE(text.contains("Chain 1 : No Trouble (Connection Restored)\n") ||
                text.contains("Chain 1 : Problems Detected"))
        << text.toStdString();
}

#ifdef LINESCOPE_CHAIN_POSTGRES
INSTANTIATE_TEST_SUITE_P(Engines, MonitoringChain, testing::Values(TestEngine::PostgreSql),
                         [](const auto&) { return std::string("PostgreSql"); });
// Tests belong to the suite they are declared in, so the derived fixture needs its own
// instantiation and does not repeat the tests of MonitoringChain.
INSTANTIATE_TEST_SUITE_P(Engines, OncePerRun, testing::Values(TestEngine::PostgreSql),
                         [](const auto&) { return std::string("PostgreSql"); });
#else
// The engine is chosen when the binary is built, so one build runs both suites against one engine,
// whose name ends each test's name.
INSTANTIATE_TEST_SUITE_P(Engines, MonitoringChain, testing::Values(TestEngine::Sqlite),
                         [](const auto&) { return std::string("Sqlite"); });
INSTANTIATE_TEST_SUITE_P(Engines, OncePerRun, testing::Values(TestEngine::Sqlite),
                         [](const auto&) { return std::string("Sqlite"); });
#endif

}  // namespace
