// Queries written back to back against the simulator: the instrument receives the same text in
// the same order as from one transaction after the other, and each reply goes to its own command.

#include <gtest/gtest.h>

#include <QByteArrayList>
#include <QSet>
#include <array>
#include <vector>

#include "link/command_catalogue.h"
#include "link/instrument_link.h"
#include "session/instrument.h"
#include "tests/integration/session/instrument_test_base.h"
#include "tests/integration/session/session_fixture.h"

using session::CInstrument;
using testing_support::Sync;
namespace command_id = scpi::command_id;

namespace {

// What the instrument's own connections (not the test's control connections) received, in order,
// from the simulator's log of every message.
QByteArrayList ReceivedBySession(const QByteArray& log, const QString& address) {
    const QByteArray tag = address.toLatin1() + ' ';
    struct Line {
        QByteArray connection;
        QByteArray message;
    };
    std::vector<Line> lines;
    QSet<QByteArray> control;
    for (const QByteArray& line : log.split('\n')) {
        const qsizetype at = line.indexOf(tag);
        const qsizetype arrow = line.indexOf(" <- ");
        if (at < 0 || arrow < 0) {
            continue;
        }
        const QByteArray connection = line.mid(at + tag.size(), arrow - at - tag.size());
        const QByteArray message = line.mid(arrow + 4);
        if (message.startsWith("SIM:")) {
            control.insert(connection);
        }
        lines.push_back({connection, message});
    }
    QByteArrayList received;
    for (const Line& line : lines) {
        if (!control.contains(line.connection)) {
            received.append(line.message);
        }
    }
    return received;
}

class BatchedQueriesTest : public session_test::InstrumentTestBase {};

// The status tick's queries in one round trip: what the simulator receives is what the three
// polls one after the other send, and the status, gating and users each take their own reply.
TEST_F(BatchedQueriesTest, StatusTickSendsWhatThePollsSendAndKeepsEachReply) {
    ASSERT_TRUE(StartSim(R"({"defaults":{"testRunning":true}})", {QStringLiteral("--verbose")}));
    auto instrument = Make();
    ASSERT_TRUE(Sync(instrument->Connect()));
    ASSERT_TRUE(sim->Control(1, "SIM:USER \"carol\",\"PC-9\",1,0"));
    ASSERT_TRUE(sim->Control(1, "SIM:STATUS 0x4000"));
    // The test's start is seen first, so the polls below change no gating state.
    Sync(instrument->PollGating());

    Sync(instrument->PollStatus());
    Sync(instrument->PollGating());
    Sync(instrument->PollUsers());
    const qint32 status = instrument->Status();
    const bool running = instrument->TestRunning();
    const QString holder = instrument->ControlHolder();
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(running);
    EXPECT_FALSE(holder.isEmpty());

    // A marker between the two ticks in the simulator's log.
    ASSERT_TRUE(Sync(instrument->SendRawQuery(QStringLiteral("*OPT?\n"))).ok);
    ASSERT_TRUE(sim->Control(1, "SIM:STATUS 0"));
    ASSERT_TRUE(sim->Control(1, "SIM:LEAVE \"carol\""));
    EXPECT_TRUE(Sync(instrument->PollStatusTick())) << "the status and the holder changed";
    EXPECT_EQ(instrument->Status(), 1);
    EXPECT_TRUE(instrument->TestRunning());
    EXPECT_TRUE(instrument->ControlHolder().isEmpty());

    const QByteArrayList received = ReceivedBySession(sim->StopAndTakeLog(), sim->Address(1));
    const qsizetype marker = received.lastIndexOf("*OPT?");
    ASSERT_GE(marker, 5) << received.join(" | ").constData();
    const QByteArray sequential = received.mid(marker - 5, 5).join(" | ");
    const QByteArray batched = received.mid(marker + 1).join(" | ");
    EXPECT_EQ(sequential,
              ":STAT:ISUM:COND? | :SENSE:DATA:TEL:TEST:GATE? | :syst:err? | "
              ":SYST:CONNECTIONS? | :syst:err?");
    EXPECT_EQ(batched, sequential);
}

// Data queries of one block with an error in the middle: the query the instrument refused fails
// with its error, the ones around it keep their own values, in the order they were asked.
TEST_F(BatchedQueriesTest, DataQueriesKeepTheirRepliesAroundARefusedOne) {
    ASSERT_TRUE(StartSim(R"({"defaults":{"testRunning":true}})", {QStringLiteral("--verbose")}));
    auto instrument = Make();
    ASSERT_TRUE(Sync(instrument->Connect()));
    ASSERT_TRUE(sim->Control(1, "SIM:BURST B2,30,600"));
    qint64 first = 0;
    qint64 last = 0;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            const scpi::LinkReply range =
                Sync(instrument->Transact(command_id::kMrsRange, QStringLiteral("\"LATEST\"")));
            const QStringList parts = range.Text().value_or(QString()).split(QLatin1Char(','));
            first = parts.value(0).toLongLong();
            last = parts.value(1).toLongLong();
            return range.ok && first > 0 && last - first >= 4;
        },
        15000));
    const auto argument = [&](const char* item) {
        return QStringLiteral("\"LATEST\",\"%1\",%2,%3,1,1")
            .arg(QLatin1String(item))
            .arg(last - 4)
            .arg(last);
    };
    const std::array<scpi::CInstrumentLink::Request, 4> requests = {{
        {command_id::kMrsData, argument("B1")},
        {command_id::kMrsData, argument("B2")},
        {command_id::kMrsData, argument("NOPE")},
        {command_id::kMrsData, argument("LOS")},
    }};
    std::array<scpi::LinkReply, 4> replies;
    Sync(instrument->TransactBatch(requests, replies));
    // Each reply as the same query asked on its own gives it.
    for (const int i : {0, 1, 3}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(replies[i].ok) << replies[i].error.toStdString();
        const scpi::LinkReply alone =
            Sync(instrument->Transact(requests[i].id, requests[i].argument));
        EXPECT_EQ(replies[i].Text(), alone.Text());
        EXPECT_TRUE(replies[i].Text().value_or(QString()).startsWith(QLatin1String("5,")));
    }
    EXPECT_NE(replies[0].Text(), replies[1].Text()) << "B2 has its burst, B1 none";
    EXPECT_FALSE(replies[2].ok);
    EXPECT_TRUE(replies[2].error.contains(QLatin1String("-222"))) << replies[2].error.toStdString();

    const QByteArrayList received = ReceivedBySession(sim->StopAndTakeLog(), sim->Address(1));
    QByteArrayList expected;
    for (const auto& request : requests) {
        expected << ":SENS:DATA:TEL:MRS:DATA? " + request.argument.toLatin1() << ":syst:err?";
    }
    const qsizetype start = received.indexOf(expected.first());
    ASSERT_GE(start, 0) << received.join(" | ").constData();
    EXPECT_EQ(received.mid(start, expected.size()), expected);
}

// A reply that does not end in time in the middle of the status tick's queries fails its own
// command and leaves the later ones without a reply, never with another command's.
TEST_F(BatchedQueriesTest, SlowReplyInTheMiddleFailsFromThereOn) {
    ASSERT_TRUE(StartSim(R"({"defaults":{"testRunning":true}})"));
    auto instrument = Make();
    ASSERT_TRUE(Sync(instrument->Connect()));
    Sync(instrument->PollGating());
    // Half a second a byte: the short status and gating replies come within their deadline of
    // twice the time-out, the error-queue reply after them does not.
    ASSERT_TRUE(sim->Control(1, "SIM:DELAY 0,500000"));
    using Check = scpi::CInstrumentLink::ErrorCheck;
    const std::array<scpi::CInstrumentLink::Request, 3> requests = {{
        {command_id::kRequestStatusSummary, {}, Check::Off},
        {command_id::kRequestGatingStatus, {}, Check::Default},
        {command_id::kGetConnections, {}, Check::Default},
    }};
    std::array<scpi::LinkReply, 3> replies;
    Sync(instrument->TransactBatch(requests, replies));
    ASSERT_TRUE(sim->Control(1, "SIM:DELAY 0,0"));
    EXPECT_TRUE(replies[0].ok) << replies[0].error.toStdString();
    EXPECT_EQ(replies[0].Text(), QStringLiteral("+0"));
    EXPECT_FALSE(replies[1].ok);
    EXPECT_EQ(replies[1].Flag(), std::optional<bool>(true)) << "its own reply came";
    EXPECT_TRUE(replies[1].error.contains(QLatin1String("error queue check")))
        << replies[1].error.toStdString();
    EXPECT_FALSE(replies[2].ok);
    EXPECT_FALSE(replies[2].Text().has_value()) << "a reply given to the wrong command";
}

}  // namespace
