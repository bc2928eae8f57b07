// Measurement record sessions on a fast clock: records numbered by their second, advancing,
// ageing out; values from bursts and alarms; the status summary that follows them.

#include "tests/integration/simulator/sim_fixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

namespace simtest {
namespace {

// Runs an instrument whose clock starts at a fixed time, at a speed each test chooses, and checks
// how sessions, records, the status summary and the logging file follow that clock. The fixture
// has no SetUp(): each test calls Start() first with its own scenario, and everything after that
// goes through client_. GetRange() tells which records exist, Data() reads their values and
// WaitForRecord() polls until the clock has produced enough of them. Tests that need errors,
// alarms or a new session cause them with SIM: commands or the gate and then read the effect back.
constexpr const char* kNoError = "+0,\"No error\"";
// Records are numbered in the same Unix seconds, so the first record of a test that runs from the
// outset lies at or just after this number.
constexpr qint64 kStart = 1767607200;  // 2026-01-05 10:00:00 UTC

// Both ends belong to the range. The -1 stands for a reply that did not have two fields; the
// simulator's own answer for no session, 0,0, gives zeros instead.
struct Range {
    qint64 first = -1;
    qint64 last = -1;
};

class SimRecords : public ::testing::Test {
protected:
    // The scenario file is created first because its path goes on the simulator's command line.
    // The fast clock only shortens the waits: at scale 100, a hundred records take one real
    // second.
    void Start(const QByteArray& defaults, double scale) {
        scenario_ = std::make_unique<ScenarioFile>(R"({"defaults": )" + defaults + "}");
        sim_ = std::make_unique<SimProcess>(
            1,
            QStringList{QStringLiteral("--quiet"), QStringLiteral("--scenario"), scenario_->Path(),
                        QStringLiteral("--time-scale"), QString::number(scale),
                        QStringLiteral("--start-time"), QString::number(kStart)});
        QString error;
        ASSERT_TRUE(sim_->Start(&error)) << error.toStdString();
        ASSERT_TRUE(client_.Connect(sim_->Address(1), sim_->Port()));
    }

    // The session is passed with its double quotes, which is also how the catalogue lists names,
    // so a catalogue field can be handed over unchanged.
    Range GetRange(const char* session = "\"LATEST\"") {
        const QList<QByteArray> f =
            client_.QueryOr(QByteArray(":SENS:DATA:TEL:MRS:RANG? ") + session).split(',');
        if (f.size() != 2) {
            return {};
        }
        return {f[0].toLongLong(), f[1].toLongLong()};
    }

    double SimTime() { return client_.QueryOr("SIM:TIME?").toDouble(); }

    // The values of an item for records from..to, checked against the reply's count.
    QList<QByteArray> Data(const char* item, qint64 from, qint64 to) {
        // The reply is the count followed by one value per record: records 100 to 102 may give
        // 3,0,7,0, of which the last three are returned. A refused request answers 0, which fails
        // the check and leaves an empty list.
        const QByteArray reply =
            client_.QueryOr(QStringLiteral(R"(:SENS:DATA:TEL:MRS:DATA? "LATEST","%1",%2,%3,1,1)")
                                .arg(QLatin1String(item))
                                .arg(from)
                                .arg(to)
                                .toLatin1());
        QList<QByteArray> fields = reply.split(',');
        EXPECT_EQ(fields.value(0).toLongLong(), to - from + 1) << reply.left(80).toStdString();
        fields.removeFirst();
        return fields;
    }

    // Waits until the running session's last record reaches `record`.
    bool WaitForRecord(qint64 record, int timeoutMs = 10000) {
        // A missing reply gives a last record of -1, which merely keeps the polling going.
        return WaitUntil([&] { return GetRange().last >= record; }, timeoutMs);
    }

    std::unique_ptr<ScenarioFile> scenario_;
    std::unique_ptr<SimProcess> sim_;
    ScpiClient client_;
};

TEST_F(SimRecords, RecordsAreNumberedBySecondAndAdvanceWithTheScaledClock) {
    Start(R"({"testRunning": true, "background": 0})", 100);
    const Range r1 = GetRange();
    ASSERT_GE(r1.first, kStart);
    EXPECT_LE(r1.first, kStart + 20) << "the session began when the simulator did";
    // The range was read before the clock, so a last record beyond this time would be one numbered
    // ahead of its second.
    EXPECT_LE(r1.last - static_cast<qint64>(SimTime()), 0);

    ASSERT_TRUE(WaitForRecord(r1.last + 100)) << "100 records a second at time scale 100";
    const Range r2 = GetRange();
    EXPECT_EQ(r2.first, r1.first);
    // The clock is read a moment after the range; three simulated seconds allow 30 ms of real time
    // for that at scale 100.
    EXPECT_NEAR(static_cast<double>(r2.last), SimTime(), 3.0);

    // the catalogue names the running session with its start time as six numbers
    const QByteArray catalogue = client_.QueryOr(":SENS:DATA:TEL:MRS:CAT?");
    // Converts to local time, so the catalogue is expected in local time too. In UTC, a session
    // begun exactly at kStart would read 1,"TEST0001_20260105_100000",1,2026,1,5,10,0,0: padded in
    // the name, unpadded in the numbers.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(r1.first);
    EXPECT_EQ(catalogue, QStringLiteral("1,\"TEST0001_%1\",1,%2,%3,%4,%5,%6,%7")
                             .arg(start.toString(QStringLiteral("yyyyMMdd_hhmmss")))
                             .arg(start.date().year())
                             .arg(start.date().month())
                             .arg(start.date().day())
                             .arg(start.time().hour())
                             .arg(start.time().minute())
                             .arg(start.time().second())
                             .toLatin1());
    const QByteArray name = catalogue.split(',')[1];
    const Range byName = GetRange(name.constData());
    EXPECT_EQ(byName.first, r1.first) << "the session is reachable by its name and as LATEST";

    // a quiet test reports only zeros; the count is to - from + 1
    const QList<QByteArray> values = Data("B1", r2.last - 59, r2.last);
    EXPECT_EQ(values.size(), 60);
    EXPECT_EQ(values.count("0"), 60);
    EXPECT_EQ(client_.Error(), kNoError);

    // records that do not exist yet are out of range
    EXPECT_EQ(client_.QueryOr(QStringLiteral(R"(:SENS:DATA:TEL:MRS:DATA? "LATEST","B1",%1,%2,1,1)")
                                  .arg(r2.last)
                                  .arg(r2.last + 1000)
                                  .toLatin1()),
              "0");
    EXPECT_TRUE(client_.Error().startsWith("-222,"));
}

TEST_F(SimRecords, BurstsAndAlarmsShowInTheRecordsAndTheStatusSummary) {
    Start(R"({"testRunning": true, "background": 0})", 10);
    // Cut down to a whole second, so the events requested next cannot start before this record.
    const qint64 before = static_cast<qint64>(SimTime());
    // The arguments are the item, the errors per second and the number of seconds; for an alarm
    // they are the item, on or off, and the seconds.
    ASSERT_TRUE(client_.Command("SIM:BURST B2,7,20"));
    ASSERT_TRUE(client_.Command("SIM:ALARM LOS,1,10"));
    ASSERT_TRUE(client_.Command("SIM:BURST TSE,1000,5"));
    EXPECT_EQ(client_.Error(), kNoError);
    // The summary is a signed decimal sum of bits: 16384 + 2 = 16386.
    EXPECT_EQ(client_.QueryOr(":STAT:ISUM:COND?"), "+16386") << "errors (0x4000) and LOS (0x0002)";

    // Waits one record beyond the 30 that are read. The longest event lasts 20 seconds, so it ends
    // inside that window even when it starts a little late.
    ASSERT_TRUE(WaitForRecord(before + 30));
    const QList<QByteArray> b2 = Data("B2", before, before + 29);
    EXPECT_EQ(b2.count("7"), 20) << "7 errors a second for 20 seconds";
    EXPECT_EQ(b2.count("7") + b2.count("0"), 30);
    const qsizetype firstError = b2.indexOf("7");
    EXPECT_LE(firstError, 2) << "the burst began when it was asked for";
    EXPECT_EQ(b2.mid(firstError, 20).count("7"), 20) << "one run of errors";

    const QList<QByteArray> los = Data("LOS", before, before + 29);
    EXPECT_EQ(los.count("1"), 10);
    const QList<QByteArray> ber = Data("BER", before, before + 29);
    // 1000 / 2,488,320,000 is 4.019E-07, which two decimals turn into 4.02E-07.
    EXPECT_EQ(ber.count("4.02E-07"), 5) << "1000 errors in a second of 2488.32 Mbit/s";

    // the summary clears once the errors are five seconds old and the alarm is off
    EXPECT_TRUE(WaitUntil([&] { return client_.QueryOr(":STAT:ISUM:COND?") == "+0"; }, 5000));
    // Without a duration the alarm stays on until it is switched off below; the later +4 also
    // shows that its bit, 8192, has gone.
    ASSERT_TRUE(client_.Command("SIM:ALARM PSL,1"));
    EXPECT_EQ(client_.QueryOr(":STAT:ISUM:COND?"), "+8192");
    ASSERT_TRUE(client_.Command("SIM:ALARM PSL,0"));
    ASSERT_TRUE(client_.Command("SIM:STATUS 0x0004"));
    EXPECT_EQ(client_.QueryOr(":STAT:ISUM:COND?"), "+4");
    ASSERT_TRUE(client_.Command("SIM:STATUS 0"));
    EXPECT_EQ(client_.QueryOr(":STAT:ISUM:COND?"), "+0");

    // A burst needs an item that counts errors and an alarm an item that is on or off, so LOS and
    // B1 are refused when swapped, as are an unknown item and a negative rate.
    for (const char* bad :
         {"SIM:BURST LOS,1,1", "SIM:BURST NOPE,1,1", "SIM:ALARM B1,1", "SIM:BURST B1,-1,5"}) {
        ASSERT_TRUE(client_.Command(bad));
        EXPECT_TRUE(client_.Error().startsWith("-224,")) << bad;
    }
}

TEST_F(SimRecords, GatingOpensAndClosesSessions) {
    Start(R"({"background": 0})", 20);
    // Asking for LATEST before any test is no error, unlike asking for an unknown session name,
    // which gives the same 0,0 but queues -222.
    EXPECT_EQ(client_.QueryOr(":SENS:DATA:TEL:MRS:RANG? \"LATEST\""), "0,0") << "no test yet";
    EXPECT_EQ(client_.QueryOr(":SENS:DATA:TEL:MRS:CAT?"), "0");
    EXPECT_EQ(client_.Error(), kNoError);

    ASSERT_TRUE(client_.Command(":SENS:DATA:TEL:TEST:GATE 1"));
    EXPECT_EQ(client_.QueryOr(":SENSE:DATA:TEL:TEST:GATE?"), "1");
    const Range first = GetRange();
    ASSERT_TRUE(WaitForRecord(first.first + 20));
    ASSERT_TRUE(client_.Command(":SENS:DATA:TEL:TEST:GATE 0"));
    EXPECT_EQ(client_.QueryOr(":SENSE:DATA:TEL:TEST:GATE?"), "0");
    const Range stopped = GetRange();
    // Errors and alarms that begin after the stop, even within its second, change none of the
    // records the test made.
    const QList<QByteArray> b1 = Data("B1", stopped.last - 1, stopped.last);
    const QList<QByteArray> los = Data("LOS", stopped.last - 1, stopped.last);
    ASSERT_TRUE(client_.Command("SIM:BURST B1,9,5"));
    ASSERT_TRUE(client_.Command("SIM:ALARM LOS,1,5"));
    EXPECT_EQ(Data("B1", stopped.last - 1, stopped.last), b1);
    EXPECT_EQ(Data("LOS", stopped.last - 1, stopped.last), los);
    // Ten simulated seconds, about half a real one at scale 20, would add records to a session
    // that was still open.
    ASSERT_TRUE(
        WaitUntil([&] { return SimTime() > static_cast<double>(stopped.last) + 10; }, 5000));
    EXPECT_EQ(GetRange().last, stopped.last) << "a stopped session has no new records";

    ASSERT_TRUE(client_.Command(":SENS:DATA:TEL:TEST:GATE ON"));
    const Range second = GetRange();
    EXPECT_GT(second.first, stopped.last);
    const QList<QByteArray> catalogue = client_.QueryOr(":SENS:DATA:TEL:MRS:CAT?").split(',');
    // Each session takes eight fields (name, state, six date numbers) after the leading count, so
    // the names are at 1 and 9 and the states at 2 and 10.
    ASSERT_EQ(catalogue.size(), 1 + 2 * 8);
    EXPECT_EQ(catalogue[0], "2");
    EXPECT_EQ(catalogue[2], "0") << "the first session has ended";
    EXPECT_EQ(catalogue[10], "1") << "the second runs";
    // LATEST now means the second session; the first stays reachable by its name with its range
    // unchanged.
    EXPECT_EQ(GetRange(catalogue[1].constData()).last, stopped.last);
    EXPECT_EQ(client_.Error(), kNoError);
}

TEST_F(SimRecords, OldRecordsAgeOutAndTheFirstRecordMovesOn) {
    // retention of a minute of records (the least the simulator keeps), 100 records a second
    Start(R"({"testRunning": true, "retentionHours": 0.0166667, "background": 0})", 100);
    const Range r1 = GetRange();
    // With at most 60 records kept, a last record of first + 150 puts the oldest one at first + 91
    // or later, so the six records requested below are all gone.
    ASSERT_TRUE(WaitForRecord(r1.first + 150));
    const Range r2 = GetRange();
    EXPECT_GT(r2.first, r1.first);
    EXPECT_LE(r2.last - r2.first + 1, 60);
    EXPECT_EQ(client_.QueryOr(QStringLiteral(R"(:SENS:DATA:TEL:MRS:DATA? "LATEST","B1",%1,%2,1,1)")
                                  .arg(r1.first)
                                  .arg(r1.first + 5)
                                  .toLatin1()),
              "0");
    EXPECT_TRUE(client_.Error().startsWith("-222,"));
}

TEST_F(SimRecords, TheCatalogueCanNameTheRunningSessionLatest) {
    Start(R"({"testRunning": true, "catalogueLatest": true, "pastTests": 1})", 1);
    const QList<QByteArray> fields = client_.QueryOr(":SENS:DATA:TEL:MRS:CAT?").split(',');
    // One past test and the running one make two sessions; the third entry is LATEST, which is
    // listed in front of them.
    ASSERT_EQ(fields.size(), 1 + 3 * 8);
    EXPECT_EQ(fields[0], "3");
    EXPECT_EQ(fields[1], "\"LATEST\"");
    EXPECT_EQ(fields[2], "1");
}

// The finished tests of the history all end before the running one began, however long ago
// that was, so the newest session is the running one.
TEST_F(SimRecords, PastTestsEndBeforeTheRunningOneBegan) {
    Start(R"({"testRunning": true, "testStartedMinutesAgo": 150, "pastTests": 2})", 1);
    const QList<QByteArray> fields = client_.QueryOr(":SENS:DATA:TEL:MRS:CAT?").split(',');
    ASSERT_EQ(fields.size(), 1 + 3 * 8);
    // Entry n, counted from 0, has its name at n * 8 + 1 and its state at n * 8 + 2, so the third
    // entry's are at 17 and 18.
    ASSERT_EQ(fields[2 * 8 + 2], "1") << "the last one listed runs";
    const Range running = GetRange(fields[2 * 8 + 1].constData());
    for (int past = 0; past < 2; ++past) {
        EXPECT_EQ(fields[past * 8 + 2], "0");
        EXPECT_LT(GetRange(fields[past * 8 + 1].constData()).last, running.first)
            << fields[past * 8 + 1].toStdString();
    }
}

TEST_F(SimRecords, TheLoggingFileOfARunningTestGrowsAndItsMarkChanges) {
    Start(R"({"testRunning": true})", 120);
    // One logging file gives three fields: its name, its size and a time to the minute. At scale
    // 120 a simulated minute passes every half second.
    auto entry = [&] { return client_.QueryOr(":SYST:LOGG:CAT?").split(','); };
    const QList<QByteArray> e1 = entry();
    ASSERT_EQ(e1.size(), 3);
    ASSERT_TRUE(WaitUntil([&] { return entry().value(1) != e1[1]; }, 5000));
    const QList<QByteArray> e2 = entry();
    EXPECT_EQ(e2[0], e1[0]);
    EXPECT_GT(e2[1].toInt(), e1[1].toInt());
    // The zero-padded time sorts as text in order of time. It may be equal, because the file can
    // grow within one minute.
    EXPECT_GE(e2[2], e1[2]);
    ASSERT_TRUE(client_.Command(":SYST:LOGG:SEND? \"" + e2[0] + "\""));
    const QByteArray file = client_.Block().value_or("");
    // The leading \n ties the match to the start of a line. The B1 count is left open because this
    // scenario, unlike others here, does not set background to 0.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d LOS=0s LOF=0s B1=\d+ )"))
                    .match(QString::fromLatin1(file))
                    .hasMatch())
        << file.toStdString();
}

}  // namespace
}  // namespace simtest
