#include "link/instrument_link.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <vector>

#include "link/command_catalogue.h"
#include "link/socket_error.h"
#include "link/timed_socket.h"
#include "tests/support/recording_owner.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/sync.h"
#include "tests/support/temp_settings.h"

using scpi::CInstrumentLink;
using scpi::LinkReply;
namespace command_id = scpi::command_id;

using testing_support::PeerReply;
using testing_support::RecordingOwner;
using testing_support::ReplyPart;
using testing_support::ScriptedPeer;
using testing_support::Sync;

namespace {

class InstrumentLinkTest : public ::testing::Test {
protected:
    void SetUp() override { settings.Store().WriteNumber(QStringLiteral("SocketTimeout"), 1); }

    void Open(ScriptedPeer& peer) {
        link = std::make_unique<CInstrumentLink>(owner);
        ASSERT_TRUE(Sync(link->Connect(QStringLiteral("127.0.0.1"), peer.Port())));
    }

    testing_support::TempSettings settings;
    RecordingOwner owner;
    std::unique_ptr<CInstrumentLink> link;
};

// Every catalogued command goes out with its exact text; only the error query follows it.
TEST_F(InstrumentLinkTest, EveryCatalogueIdSendsItsWireText) {
    ScriptedPeer peer([](const QByteArray& line) -> std::optional<PeerReply> {
        if (line.contains('?')) {
            if (line.startsWith(":syst:err?")) {
                return PeerReply{"+0,\"No error\"\n"};
            }
            // A reply that every reader takes: four fields for the identification, else 1.
            return PeerReply{line.startsWith("*IDN?") ? "A,B,C,D\n" : "1\n"};
        }
        return std::nullopt;
    });
    Open(peer);
    QList<QByteArray> expected;
    for (const auto& [id, entry] : scpi::CCommandCatalogue::Instance().Entries()) {
        SCOPED_TRACE(id);
        const bool creatable = id != 108 && id != 121;
        EXPECT_EQ(Sync(link->Execute(id, QStringLiteral("\"x\""))), creatable);
        if (creatable) {
            expected.append(entry.scpiText.toLatin1() + " \"x\"\n");
            expected.append(":syst:err?\n");
        }
    }
    ASSERT_TRUE(peer.WaitForLines(static_cast<int>(expected.size()), 2000));
    EXPECT_EQ(peer.ReceivedLines(), expected);
}

TEST_F(InstrumentLinkTest, ErrorCheckingAddsOneQuery) {
    ScriptedPeer peer(ScriptedPeer::Table({}));
    Open(peer);
    EXPECT_TRUE(Sync(link->Execute(command_id::kStartGating)));
    link->SetCheckErrors(false);
    EXPECT_TRUE(Sync(link->Execute(command_id::kStopGating)));
    ASSERT_TRUE(peer.WaitForLines(3, 2000));
    EXPECT_EQ(peer.Received(), QByteArray(":SENS:DATA:TEL:TEST:GATE 1\n:syst:err?\n"
                                          ":SENS:DATA:TEL:TEST:GATE 0\n"));
}

TEST_F(InstrumentLinkTest, QueuedErrorFailsACommandWhoseReplyParsed) {
    ScriptedPeer peer(ScriptedPeer::Table({
        {"*IDN?\n", PeerReply{"Maker,M1, 123 ,A.01.00\n"}},
        {":syst:err?\n", PeerReply{"-222,\"Data out of range\"\n"}},
    }));
    Open(peer);
    const LinkReply reply = Sync(link->Transact(command_id::kDetailedId));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(ReplyPart(reply, "Product").toString(), QLatin1String("M1"));
    EXPECT_EQ(ReplyPart(reply, "Serial").toString(), QLatin1String("123"));
    EXPECT_EQ(ReplyPart(reply, "Version").toString(), QLatin1String("A.01.00"));
}

TEST_F(InstrumentLinkTest, IdentificationWithThreeFieldsChangesNothingAndFails) {
    ScriptedPeer peer(ScriptedPeer::Table({{"*IDN?\n", PeerReply{"Maker,M1,123\n"}}}));
    Open(peer);
    const LinkReply reply = Sync(link->Transact(command_id::kDetailedId));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(scpi::NamedReplyParts(reply).isEmpty());
}

TEST_F(InstrumentLinkTest, UncreatableAndUnknownIdsSendNothing) {
    ScriptedPeer peer(ScriptedPeer::Table({}));
    Open(peer);
    for (int id : {108, 121, 5, 0, 999}) {
        EXPECT_FALSE(Sync(link->Execute(id))) << id;
    }
    EXPECT_TRUE(Sync(link->Execute(command_id::kReset)));  // a marker that the channel still works
    ASSERT_TRUE(peer.WaitForLines(2, 2000));
    EXPECT_EQ(peer.Received(), QByteArray("*RST\n:syst:err?\n"));
}

struct ReaderCase {
    const char* name;
    int id;
    QByteArray reply;  // empty: the instrument does not answer
    const char* part;
    QVariant value;  // invalid: the reply must not have the part
    bool ok = true;  // what the transaction returns
};

// Test names and failure messages show the case by its name.
void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class Readers : public InstrumentLinkTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(Readers, GiveTheirPart) {
    const ReaderCase& c = GetParam();
    QString text;
    ASSERT_TRUE(scpi::CCommandCatalogue::Instance().ScpiText(c.id, text));
    std::map<QByteArray, PeerReply> table;
    if (!c.reply.isEmpty()) {
        table[text.toLatin1() + "\n"] = PeerReply{c.reply};
    }
    ScriptedPeer peer(ScriptedPeer::Table(table));
    Open(peer);
    link->SetCheckErrors(false);
    const LinkReply reply = Sync(link->Transact(c.id));
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(ReplyPart(reply, c.part), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Readers,
    ::testing::Values(
        ReaderCase{"StatusSummary", 120, "+8194\n", "StatusSummary", QString("+8194")},
        ReaderCase{"StatusSummaryCrLf", 120, "16386\r\n", "StatusSummary", QString("16386")},
        ReaderCase{"GatingZeroClears", 119, "0\n", "TestRunning", false},
        ReaderCase{"GatingOneSets", 119, "1\n", "TestRunning", true},
        ReaderCase{"GatingSignedZeroClears", 119, "+0\r\n", "TestRunning", false},
        // A silent or garbled instrument never reads as "test not running".
        ReaderCase{"GatingSilentFails", 119, "", "TestRunning", QVariant(), false},
        ReaderCase{"GatingGarbledFails", 119, "0$%\n", "TestRunning", QVariant(), false},
        ReaderCase{"GatingOtherNumberFails", 119, "7\n", "TestRunning", QVariant(), false},
        ReaderCase{"AutoLoggingOn", 117, "ON\n", "AutoLoggingOn", true},
        ReaderCase{"AutoLoggingOnlyExactlyOn", 117, "ON \n", "AutoLoggingOn", false},
        ReaderCase{"OptionsTrimmed", 118, "001,002  \n", "Options", QString("001,002")},
        ReaderCase{"EmptyLabel", 111, "\"\"\n", "SettingsLabel", QString("")},
        ReaderCase{"QuotedLabel", 114, "\"Day 1 \"\n", "SettingsLabel", QString("Day 1")},
        ReaderCase{"FatalErrorSet", 122, "1\n", "FatalError", 1},
        ReaderCase{"FatalErrorOther", 122, "0\n", "FatalError", 0},
        ReaderCase{"FatalErrorGarbledFails", 122, "1x\n", "FatalError", QVariant(), false},
        ReaderCase{"FatalErrorLog", 123, "panic at 3\n", "FatalErrorLog", QString("panic at 3")},
        ReaderCase{"RemoteClients", 128, "2\n", "RemoteGuiClients", 2},
        ReaderCase{"RemoteClientsGarbageFails", 128, "x\n", "RemoteGuiClients", QVariant(), false},
        ReaderCase{"SilentTextReaderFails", 131, "", "Connections", QVariant(), false},
        ReaderCase{"SilentAutoLoggingFails", 117, "", "AutoLoggingOn", QVariant(), false},
        ReaderCase{"SilentLabelFails", 111, "", "SettingsLabelReady", QVariant(), false},
        ReaderCase{"EmptyLineStoresEmpty", 131, "\n", "Connections", QString("")},
        ReaderCase{"MrsRange", 126, "100,160\n", "MrsRangeText", QString("100,160")},
        ReaderCase{"SignalStandard", 130, "SDH\n", "SignalStandard", QString("SDH")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(InstrumentLinkTest, EmptyLabelMarksTheLabelReady) {
    ScriptedPeer peer(ScriptedPeer::Table({{":SYST:SSET:LAB? 1\n", PeerReply{"\"\"\n"}}}));
    Open(peer);
    const LinkReply reply = Sync(link->Transact(command_id::kGetSettings1Name));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(ReplyPart(reply, "SettingsLabelReady"), QVariant(true));
}

TEST_F(InstrumentLinkTest, BlocksReachTheFileWritersWhole) {
    ScriptedPeer peer(ScriptedPeer::Table({
        {":SYST:LOGG:SEND? \"run1.log\"\n", PeerReply{"#214line 1\nline 2\n\n", 5}},
        {":SYST:CONF?\n", PeerReply{"#16aabbcc\n"}},
    }));
    Open(peer);
    link->SetHeaderMode(1);
    EXPECT_TRUE(Sync(link->Execute(command_id::kLoggingData, QStringLiteral("\"run1.log\""))));
    EXPECT_TRUE(Sync(link->Execute(command_id::kConfigData)));
    link->SetHeaderMode(0);
    // The line feed after a block ends the message: the files get the block alone.
    EXPECT_EQ(owner.loggingReply, QByteArray("#214line 1\nline 2\n"));
    EXPECT_EQ(owner.settingsReply, QByteArray("#16aabbcc"));
}

// However a block ends (LF, CR LF, in its own segment, an indefinite-length "#0" block), the
// file writer gets the block alone and the next command reads its own reply.
TEST_F(InstrumentLinkTest, BlockEndingsNeverReachTheFileOrTheNextReply) {
    const struct {
        const char* name;
        QByteArray wire;
        int chunk;
        QByteArray stored;
    } cases[] = {
        {"Lf", "#16aabbcc\n", 0, "#16aabbcc"},
        {"CrLf", "#16aabbcc\r\n", 0, "#16aabbcc"},
        {"CrLfInItsOwnSegments", "#16aabbcc\r\n", 9, "#16aabbcc"},
        {"IndefiniteLength", "#0aabbcc\n", 0, "#0aabbcc"},
        {"IndefiniteLengthCrLf", "#0aabbcc\r\n", 3, "#0aabbcc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(ScriptedPeer::Table({
            {":SYST:CONF?\n", PeerReply{c.wire, c.chunk, 0, c.chunk > 0 ? 30 : 0}},
            {":STAT:ISUM:COND?\n", PeerReply{"+2\r\n"}},
            {":syst:err?\n", PeerReply{"0,\"No error\"\r\n"}},
        }));
        Open(peer);
        owner.settingsReply.clear();
        link->SetHeaderMode(1);
        EXPECT_TRUE(Sync(link->Execute(command_id::kConfigData)));
        EXPECT_EQ(owner.settingsReply, c.stored);
        const LinkReply status = Sync(link->Transact(command_id::kRequestStatusSummary));
        EXPECT_TRUE(status.ok);
        EXPECT_EQ(ReplyPart(status, "StatusSummary").toString(), QLatin1String("+2"));
        link.reset();
    }
}

// Progress reports the payload as it arrives; a copy stopped half-way reaches no file writer,
// and the rest of its block, still on the way, is not read as the next command's reply.
TEST_F(InstrumentLinkTest, StoppedBlockIsDiscardedBeforeTheNextCommand) {
    const QByteArray payload(4000, 'x');
    ScriptedPeer peer(ScriptedPeer::Table({
        {":SYST:LOGG:SEND? \"big.log\"\n", PeerReply{"#44000" + payload + "\n", 500, 0, 20}},
        {":STAT:ISUM:COND?\n", PeerReply{"+8194\n"}},
    }));
    Open(peer);
    link->SetHeaderMode(1);
    std::vector<std::pair<qint64, qint64>> seen;
    link->Transport().SetBlockProgress([&seen](qint64 received, qint64 expected) {
        seen.emplace_back(received, expected);
        return received < 1500;
    });
    EXPECT_FALSE(Sync(link->Execute(command_id::kLoggingData, QStringLiteral("\"big.log\""))));
    EXPECT_TRUE(link->Transport().LastReadCancelled());
    EXPECT_TRUE(owner.loggingReply.isEmpty());
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.back().first, 4000);
    for (const auto& [received, expected] : seen) {
        EXPECT_EQ(expected, 4000);
    }
    link->Transport().SetBlockProgress({});
    link->SetHeaderMode(0);
    const LinkReply status = Sync(link->Transact(command_id::kRequestStatusSummary));
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(ReplyPart(status, "StatusSummary").toString(), QLatin1String("+8194"));
}

// The line end after a block may come in a later segment; it ends the block's message and is not
// read as the reply of the error query that follows.
TEST_F(InstrumentLinkTest, LateLineEndAfterABlockIsNotTheNextReply) {
    ScriptedPeer peer(ScriptedPeer::Table({
        {":SYST:CONF?\n", PeerReply{"#16aabbcc\n", 9, 0, 60}},
    }));
    Open(peer);
    link->SetHeaderMode(1);
    EXPECT_TRUE(Sync(link->Execute(command_id::kConfigData)));
    EXPECT_EQ(owner.settingsReply, QByteArray("#16aabbcc"));
}

// A block that ends before its announced length is not handed on as if it were the file.
TEST_F(InstrumentLinkTest, CutBlockReachesNoFileWriter) {
    ScriptedPeer peer(ScriptedPeer::Table({
        {":SYST:LOGG:SEND? \"cut.log\"\n", PeerReply{"#3100only a part", 0, 0, 0, true}},
        {":SYST:CONF?\n", PeerReply{"#216aabb"}},
    }));
    Open(peer);
    link->SetHeaderMode(1);
    link->SetCheckErrors(false);
    EXPECT_FALSE(Sync(link->Execute(command_id::kLoggingData, QStringLiteral("\"cut.log\""))));
    EXPECT_TRUE(link->Transport().LastReadIncompleteBlock());
    EXPECT_TRUE(owner.loggingReply.isEmpty());
}

struct RawCase {
    const char* name;
    QByteArray text;
    bool reads;
};

// Test names and failure messages show the case by its name.
void PrintTo(const RawCase& c, std::ostream* os) {
    *os << c.name;
}

class RawQueries : public InstrumentLinkTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawQueries, ReadAReplyOnlyForQueries) {
    const RawCase& c = GetParam();
    ScriptedPeer peer(
        [](const QByteArray&) { return std::optional<PeerReply>(PeerReply{"ans\n"}); });
    Open(peer);
    const scpi::RawReply reply = Sync(link->SendRaw(c.text));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.reply, c.reads ? QByteArray("ans") : QByteArray());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RawQueries,
    ::testing::Values(RawCase{"Query", "*OPT?\n", true}, RawCase{"Command", "*RST\n", false},
                      RawCase{"QueryWithParameter", ":SYST:SSET:LAB? 2\n", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(InstrumentLinkTest, RawQueryWithoutReplyFails) {
    ScriptedPeer peer(ScriptedPeer::Table({}));
    Open(peer);
    const scpi::RawReply reply = Sync(link->SendRaw(QByteArray("*OPT?\n")));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.timedOut);
}

TEST_F(InstrumentLinkTest, SilentInstrumentFailsEveryCheckedCommand) {
    ScriptedPeer peer([](const QByteArray&) { return std::optional<PeerReply>(); });
    Open(peer);
    EXPECT_FALSE(Sync(link->Execute(command_id::kStartGating)));
}

// A reply that comes after its read gave up is never taken for the next command's reply, whether
// it is already there when that command starts or still on its way: after a time-out the link
// waits for the late reply's line end before it sends again.
TEST_F(InstrumentLinkTest, LateReplyIsNeverTakenForTheNextCommand) {
    for (const bool arrivedFirst : {false, true}) {
        SCOPED_TRACE(arrivedFirst ? "arrived before the next command" : "still on its way");
        ScriptedPeer peer(ScriptedPeer::Table({
            {":STAT:ISUM:COND?\n", PeerReply{"+8194\n", 0, 1300}},
            {"*OPT?\n", PeerReply{"OPT-A,OPT-B\n", 0, 1300}},
            {"*IDN?\n", PeerReply{"Maker,M2,77,B.02.00\n"}},
        }));
        scpi::CLinkHealth health;
        link = std::make_unique<CInstrumentLink>(owner);
        link->Transport().SetHealth(&health);
        ASSERT_TRUE(Sync(link->Connect(QStringLiteral("127.0.0.1"), peer.Port())));
        link->SetCheckErrors(false);

        const LinkReply late = Sync(link->Transact(command_id::kRequestStatusSummary));
        EXPECT_FALSE(late.ok) << "a time-out is a failure";
        EXPECT_TRUE(late.timedOut);
        EXPECT_TRUE(link->Transport().OutOfStep());
        EXPECT_FALSE(ReplyPart(late, "StatusSummary").isValid());
        if (arrivedFirst) {
            ASSERT_TRUE(Sync(link->Transport().DiscardStale()));
        }
        const LinkReply id = Sync(link->Transact(command_id::kDetailedId));
        EXPECT_TRUE(id.ok) << id.error.toStdString();
        EXPECT_EQ(ReplyPart(id, "Product").toString(), QLatin1String("M2"));

        // The same for a free-text query.
        const scpi::RawReply options = Sync(link->SendRaw(QByteArray("*OPT?\n")));
        EXPECT_FALSE(options.ok);
        EXPECT_TRUE(options.timedOut);
        const scpi::RawReply identity = Sync(link->SendRaw(QByteArray("*IDN?\n")));
        EXPECT_TRUE(identity.ok);
        EXPECT_EQ(identity.reply, QByteArray("Maker,M2,77,B.02.00"));

        EXPECT_FALSE(link->Transport().OutOfStep());
        EXPECT_EQ(health.Figures().outOfStep, 2);
        EXPECT_EQ(health.Figures().timeouts, 2);
        link.reset();
    }
}

// A failed step says why; the error check's own time-out is told apart from the command's.
TEST_F(InstrumentLinkTest, FailuresSayWhy) {
    const struct {
        const char* name;
        std::map<QByteArray, PeerReply> table;
        int id;
        bool timedOut;
        const char* error;
    } cases[] = {
        {"QueuedError",
         {{":syst:err?\n", PeerReply{"-113,\"Undefined header\"\r\n"}}},
         command_id::kReset,
         false,
         "error queue: -113,\"Undefined header\""},
        {"CheckTimedOut",
         {{"*IDN?\n", PeerReply{"Maker,M2,77,B.02.00\n"}},
          {":syst:err?\n", PeerReply{"", 0, 5000}}},
         command_id::kDetailedId,
         false,
         "error queue check timed out"},
        {"CommandTimedOut", {}, command_id::kDetailedId, true, ""},
        {"Unparsed",
         {{"*IDN?\n", PeerReply{"Maker,M1\n"}}},
         command_id::kDetailedId,
         false,
         "unexpected reply: Maker,M1"},
        {"UnknownId", {}, 5, false, "command 5 cannot be sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(ScriptedPeer::Table(c.table));
        Open(peer);
        const LinkReply reply = Sync(link->Transact(c.id));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.timedOut, c.timedOut);
        EXPECT_EQ(reply.error, QString::fromLatin1(c.error));
        link.reset();
    }
}

// A wait on one link suspends only its caller: another link's transaction runs to its end
// meanwhile, and a second transaction on the busy link is refused without a byte written.
TEST_F(InstrumentLinkTest, WaitHoldsUpOnlyItsOwnLink) {
    ScriptedPeer slowPeer(ScriptedPeer::Table({{"*IDN?\n", PeerReply{"Maker,S,1,A\n", 0, 400}}}));
    ScriptedPeer quickPeer(ScriptedPeer::Table({{"*IDN?\n", PeerReply{"Maker,Q,2,B\n"}}}));
    Open(slowPeer);
    RecordingOwner quickOwner;
    CInstrumentLink quick(quickOwner);
    ASSERT_TRUE(Sync(quick.Connect(QStringLiteral("127.0.0.1"), quickPeer.Port())));

    QCoro::Task<LinkReply> slow = link->Transact(command_id::kDetailedId);
    EXPECT_FALSE(slow.isReady());
    EXPECT_TRUE(link->IsBusy());
    QCoro::Task<LinkReply> refused = link->Transact(command_id::kReset);
    ASSERT_TRUE(refused.isReady());
    const LinkReply refusal = Sync(std::move(refused));
    EXPECT_FALSE(refusal.ok);
    EXPECT_EQ(refusal.error, scpi::SocketErrorText(10036).trimmed());

    const LinkReply other = Sync(quick.Transact(command_id::kDetailedId));
    EXPECT_TRUE(other.ok);
    EXPECT_EQ(ReplyPart(other, "Product").toString(), QLatin1String("Q"));
    EXPECT_FALSE(slow.isReady()) << "the slow peer answers after 400 ms";

    const LinkReply first = Sync(std::move(slow));
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(ReplyPart(first, "Product").toString(), QLatin1String("S"));
    EXPECT_FALSE(link->IsBusy());
    EXPECT_EQ(slowPeer.ReceivedLines(), (QList<QByteArray>{"*IDN?\n", ":syst:err?\n"}));
}

// Cancelling ends the pending wait at once as stopped; the reply that still comes is not taken
// for the next command's.
TEST_F(InstrumentLinkTest, CancelEndsThePendingWait) {
    settings.Store().WriteNumber(QStringLiteral("SocketTimeout"), 30);
    ScriptedPeer peer(ScriptedPeer::Table({
        {":STAT:ISUM:COND?\n", PeerReply{"+8194\n", 0, 2000}},
        {"*IDN?\n", PeerReply{"Maker,M2,77,B.02.00\n"}},
    }));
    Open(peer);
    link->SetCheckErrors(false);
    QTimer::singleShot(50, [this] { link->CancelWait(); });
    const LinkReply cancelled = Sync(link->Transact(command_id::kRequestStatusSummary));
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.error, QLatin1String("stopped"));
    EXPECT_FALSE(link->IsBusy());
    EXPECT_TRUE(link->Transport().OutOfStep());
    const LinkReply id = Sync(link->Transact(command_id::kDetailedId));
    EXPECT_TRUE(id.ok);
    EXPECT_EQ(ReplyPart(id, "Product").toString(), QLatin1String("M2"));
}

}  // namespace

namespace {

// A peer that floods, drips or cuts its reply: the transaction fails within its deadline, says
// why, and a reply past its limit or deadline costs the connection (the rest of it cannot be told
// from the next reply).
TEST_F(InstrumentLinkTest, RepliesPastTheirLimitOrDeadlineFailAndDropTheConnection) {
    using End = scpi::CScpiSocket::ReadEnd;
    const struct {
        const char* name;
        PeerReply reply;
        bool header;
        End end;
        bool connectedAfter;
        qint64 maxMs;
    } cases[] = {
        {"FloodWithoutLineEnd", PeerReply{QByteArray(200000, 'x'), 4096}, false, End::TooLong,
         false, 1500},
        {"BlockClaimingTooMuch", PeerReply{"#9999999999abc\n"}, true, End::TooLong, false, 1500},
        // One byte every 300 ms never lets the 1 s silence time-out pass; the 2 s deadline ends
        // it.
        {"Drip", PeerReply{QByteArray(100, 'y') + "\n", 1, 0, 300}, false, End::TooSlow, false,
         3500},
        {"CutByAClose", PeerReply{"+81", 0, 0, 0, true}, false, End::Closed, false, 1500},
        {"Silence", PeerReply{"", 0, 5000}, false, End::TimedOut, true, 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&c](const QByteArray& line) -> std::optional<PeerReply> {
            if (line.startsWith(":STAT:ISUM:COND?") || line.startsWith(":SYST:CONF?")) {
                return c.reply;
            }
            return std::nullopt;
        });
        link = std::make_unique<CInstrumentLink>(owner);
        link->Transport().SetLineLimit(1000);
        ASSERT_TRUE(Sync(link->Connect(QStringLiteral("127.0.0.1"), peer.Port())));
        link->SetCheckErrors(false);
        link->SetHeaderMode(c.header ? 1 : 0);
        QElapsedTimer elapsed;
        elapsed.start();
        const LinkReply reply = Sync(
            link->Transact(c.header ? command_id::kConfigData : command_id::kRequestStatusSummary));
        EXPECT_FALSE(reply.ok);
        EXPECT_LT(elapsed.elapsed(), c.maxMs);
        EXPECT_EQ(link->Transport().LastReadEnd(), c.end);
        EXPECT_EQ(link->Transport().IsConnected(), c.connectedAfter);
        EXPECT_TRUE(owner.settingsReply.isEmpty());
        EXPECT_FALSE(ReplyPart(reply, "StatusSummary").isValid());
        link.reset();
    }
}

TEST_F(InstrumentLinkTest, RawReplyCutByACloseFailsButShowsWhatCame) {
    ScriptedPeer peer(ScriptedPeer::Table({{"*OPT?\n", PeerReply{"001,00", 0, 0, 0, true}}}));
    Open(peer);
    const scpi::RawReply reply = Sync(link->SendRaw(QByteArray("*OPT?\n")));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.reply, QByteArray("001,00"));
    EXPECT_EQ(reply.error, QLatin1String("connection closed before the reply ended"));
}

// A stop request of the program ends a wait on a silent instrument at once, and every later
// call fails at once until the stop is cleared.
TEST_F(InstrumentLinkTest, StopRequestEndsEveryWaitAtOnce) {
    settings.Store().WriteNumber(QStringLiteral("SocketTimeout"), 30);
    ScriptedPeer peer(ScriptedPeer::Table({}));
    Open(peer);
    link->SetCheckErrors(false);
    QTimer::singleShot(200, [] { scpi::CTimedSocket::StopAllWaits(); });
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(Sync(link->Execute(command_id::kRequestStatusSummary)));
    EXPECT_LT(elapsed.elapsed(), 2000);
    EXPECT_EQ(link->Transport().LastReadEnd(), scpi::CScpiSocket::ReadEnd::Stopped);
    elapsed.restart();
    EXPECT_FALSE(Sync(link->Execute(command_id::kDetailedId)));
    EXPECT_LT(elapsed.elapsed(), 1000);
    scpi::CTimedSocket::ClearStop();
}

}  // namespace

namespace {

// The link's figures come from the transactions it makes anyway: a slow reply shows in the round
// trips, a silent one as a time-out, a late one as stale bytes and a command sent out of step, a
// queued error as a failed check.
TEST_F(InstrumentLinkTest, HealthFiguresFollowTheTransactions) {
    ScriptedPeer peer(ScriptedPeer::Table({
        {"*OPT?\n", PeerReply{"001\n", 0, 60}},
        {":STAT:ISUM:COND?\n", PeerReply{"+2\n", 0, 1300}},
        {"*IDN?\n", PeerReply{"Maker,M2,77,B.02.00\n"}},
        {":syst:err?\n", PeerReply{"-113,\"Undefined header\"\n"}},
    }));
    scpi::CLinkHealth health;
    link = std::make_unique<CInstrumentLink>(owner);
    link->Transport().SetHealth(&health);
    ASSERT_TRUE(Sync(link->Connect(QStringLiteral("127.0.0.1"), peer.Port())));
    EXPECT_EQ(health.Figures().connects, 1);
    EXPECT_GT(health.Figures().connectedSinceMs, 0);

    ASSERT_TRUE(Sync(link->SendRaw(QByteArray("*OPT?\n"))).ok);
    EXPECT_GE(health.Figures().lastRoundTripUs, 59000) << "the peer waited 60 ms";

    link->SetCheckErrors(false);
    EXPECT_FALSE(Sync(link->Execute(command_id::kRequestStatusSummary)));
    EXPECT_EQ(health.Figures().timeouts, 1);

    link->SetCheckErrors(true);
    EXPECT_FALSE(Sync(link->Execute(command_id::kDetailedId)));
    const scpi::LinkHealthFigures f = health.Figures();
    EXPECT_EQ(f.staleBytes, 3) << "the late +2 and its line feed";
    EXPECT_EQ(f.errorChecksFailed, 1);
    EXPECT_EQ(f.outOfStep, 1) << "the command after the time-out waited for the late reply";
    EXPECT_EQ(f.transactions, 4);
    EXPECT_EQ(f.roundTrips, 3);
    EXPECT_GT(f.bytesIn, 0);
    EXPECT_GT(f.bytesOut, 0);
    link->Disconnect();
    EXPECT_EQ(health.Figures().connectedSinceMs, 0);
}

// A list reply over several lines, split by the network right after one of its inner line feeds,
// is read to its end, and the reply after it is the next command's.
TEST_F(InstrumentLinkTest, ListSplitAfterAnInnerLineFeedIsReadWhole) {
    const struct {
        const char* name;
        int id;
        QByteArray reply;
        int firstPart;  // the bytes up to an inner line feed, sent on their own
    } cases[] = {
        {"MrsData", command_id::kMrsData, "3,0,\n1,\n0\n", 5},
        {"MrsCatalogue", command_id::kMrsCatalog,
         "2,\"S1\",0,2026,1,2,3,4,5,\n\"S2\",1,2026,1,3,3,4,5\n", 25},
        {"MrsDefinitions", command_id::kMrsDefinitions, "2,\"LOS\",\r\n\"B1\"\r\n", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.reply.at(c.firstPart - 1), '\n');
        QString text;
        ASSERT_TRUE(scpi::CCommandCatalogue::Instance().ScpiText(c.id, text));
        // The rest comes a little later, in a segment of its own.
        ScriptedPeer peer(ScriptedPeer::Table({
            {text.toLatin1() + " \"x\"\n", PeerReply{c.reply, c.firstPart, 0, 50}},
            {"*IDN?\n", PeerReply{"Maker,M3,9,C.01.00\n"}},
        }));
        Open(peer);
        const LinkReply reply = Sync(link->Transact(c.id, QStringLiteral("\"x\"")));
        ASSERT_TRUE(reply.ok) << reply.error.toStdString();
        QByteArray whole = c.reply;
        whole.chop(whole.endsWith("\r\n") ? 2 : 1);
        EXPECT_EQ(reply.Text().value_or(QString()).toLatin1(), whole);
        const LinkReply next = Sync(link->Transact(command_id::kDetailedId));
        EXPECT_TRUE(next.ok) << next.error.toStdString();
        EXPECT_EQ(ReplyPart(next, "Product").toString(), QLatin1String("M3"));
        link.reset();
    }
}

// The wire text of a batch: each command and its error check, as one Transact after the other
// would send them.
QByteArray SequentialWire(const std::vector<CInstrumentLink::Request>& requests) {
    QByteArray wire;
    for (const CInstrumentLink::Request& r : requests) {
        QString text;
        scpi::CCommandCatalogue::Instance().ScpiText(r.id, text);
        wire += text.toLatin1();
        if (!r.argument.isEmpty()) {
            wire += ' ' + r.argument.toLatin1();
        }
        wire += '\n';
        if (r.check != CInstrumentLink::ErrorCheck::Off) {
            wire += ":syst:err?\n";
        }
    }
    return wire;
}

// A peer that answers nothing until the batch's last line has come, then every reply at once:
// a link that waited for each reply before the next query would get none.
testing_support::PeerResponder AnswersAtTheEnd(int lines, QByteArray replies) {
    auto seen = std::make_shared<int>(0);
    return [=](const QByteArray&) -> std::optional<PeerReply> {
        if (++*seen < lines) {
            return std::nullopt;
        }
        return PeerReply{replies};
    };
}

using Check = CInstrumentLink::ErrorCheck;

const std::vector<CInstrumentLink::Request> kStatusBatch = {
    {command_id::kRequestStatusSummary, {}, Check::Off},
    {command_id::kRequestGatingStatus, {}, Check::Default},
    {command_id::kGetConnections, {}, Check::Default},
};

std::vector<LinkReply> RunBatch(CInstrumentLink& link,
                                const std::vector<CInstrumentLink::Request>& requests) {
    std::vector<LinkReply> replies(requests.size());
    Sync(link.TransactBatch(requests, replies));
    return replies;
}

TEST_F(InstrumentLinkTest, BatchWritesTheSameTextAndMatchesEachReply) {
    const std::vector<CInstrumentLink::Request> requests = {
        kStatusBatch[0],
        kStatusBatch[1],
        kStatusBatch[2],
        {command_id::kMrsData, QStringLiteral("\"S\",\"B1\",10,12,1,1"), Check::Default},
    };
    const QByteArray wire = SequentialWire(requests);
    ScriptedPeer peer(AnswersAtTheEnd(static_cast<int>(wire.count('\n')),
                                      "+16386\n1\r\n+0,\"No error\"\r\n2,ann,pc1,1,0,bob,pc2,0,0\n"
                                      "+0,\"No error\"\n3,0,\n0,5\n+0,\"No error\"\n"));
    Open(peer);
    const std::vector<LinkReply> replies = RunBatch(*link, requests);
    for (const LinkReply& reply : replies) {
        EXPECT_TRUE(reply.ok) << reply.error.toStdString();
    }
    EXPECT_EQ(ReplyPart(replies[0], "StatusSummary").toString(), QLatin1String("+16386"));
    EXPECT_EQ(ReplyPart(replies[1], "TestRunning"), QVariant(true));
    EXPECT_EQ(replies[2].Text(), QStringLiteral("2,ann,pc1,1,0,bob,pc2,0,0"));
    EXPECT_EQ(replies[3].Text(), QStringLiteral("3,0,\n0,5"));
    EXPECT_EQ(peer.Received(), wire);
    EXPECT_FALSE(link->Transport().OutOfStep());
}

// A queued error fails only its own command; a reply that is no error-queue entry where the check's
// belongs, a reply missing or a time-out leave the later replies unmatched, and the next
// transaction reads its own reply all the same.
TEST_F(InstrumentLinkTest, BatchFailuresStayWithTheirCommands) {
    const struct {
        const char* name;
        // The reply to each line received, in order; an empty one is no reply at all.
        std::vector<PeerReply> answers;
        std::vector<bool> ok;
        bool outOfStep;
        bool gatingTimedOut = false;
    } cases[] = {
        {"ErrorInTheMiddle",
         {{"+2\n"},
          {"0\n"},
          {"-222,\"Data out of range\"\n"},
          {"1,me,pc,0,0\n"},
          {"+0,\"No error\"\n"}},
         {true, false, true},
         false},
        // The gating query got no reply: what comes is its check's, and every later reply would be
        // one off.
        {"MissingReply",
         {{"+2\n"}, {}, {"-113,\"Undefined header\"\n"}, {"1,me,pc,0,0\n"}, {"+0,\"No error\"\n"}},
         {true, false, false},
         true},
        {"CheckGetsAnotherReply",
         {{"+2\n"}, {"0\n"}, {"1,me,pc,0,0\n"}, {"+0,\"No error\"\n"}, {"+0,\"No error\"\n"}},
         {true, false, false},
         true},
        {"TimeOutInTheMiddle",
         {{"+2\n"},
          {"0\n", 0, 1300},
          {"+0,\"No error\"\n"},
          {"1,me,pc,0,0\n"},
          {"+0,\"No error\"\n"}},
         {true, false, false},
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = std::make_shared<std::size_t>(0);
        const std::vector<PeerReply> answers = c.answers;
        ScriptedPeer peer([=](const QByteArray& received) -> std::optional<PeerReply> {
            if (received == "*IDN?\n") {
                return PeerReply{"Maker,M4,1,D.01.00\n"};
            }
            const std::size_t at = (*line)++;
            if (at >= answers.size() || answers[at].bytes.isEmpty()) {
                return std::nullopt;
            }
            return answers[at];
        });
        scpi::CLinkHealth health;
        link = std::make_unique<CInstrumentLink>(owner);
        link->Transport().SetHealth(&health);
        ASSERT_TRUE(Sync(link->Connect(QStringLiteral("127.0.0.1"), peer.Port())));
        const std::vector<LinkReply> replies = RunBatch(*link, kStatusBatch);
        for (std::size_t i = 0; i < replies.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(replies[i].ok, c.ok[i]) << replies[i].error.toStdString();
        }
        EXPECT_EQ(ReplyPart(replies[0], "StatusSummary").toString(), QLatin1String("+2"));
        EXPECT_EQ(replies[1].timedOut, c.gatingTimedOut);
        if (c.ok[2]) {
            EXPECT_EQ(replies[2].Text(), QStringLiteral("1,me,pc,0,0"));
        } else {
            EXPECT_FALSE(replies[2].Text().has_value()) << "a reply given to the wrong command";
        }
        EXPECT_EQ(link->Transport().OutOfStep(), c.outOfStep);

        const LinkReply next = Sync(link->Transact(command_id::kDetailedId, {}, Check::Off));
        EXPECT_TRUE(next.ok) << next.error.toStdString();
        EXPECT_EQ(ReplyPart(next, "Product").toString(), QLatin1String("M4"));
        EXPECT_FALSE(link->Transport().OutOfStep());
        EXPECT_EQ(health.Figures().outOfStep, c.outOfStep ? 1 : 0);
        EXPECT_EQ(peer.Received(), SequentialWire(kStatusBatch) + "*IDN?\n");
        link.reset();
    }
}

// One transaction at a time: a batch started while another call waits writes nothing, and a
// batch holding a reply that does not tell its end goes one transaction at a time.
TEST_F(InstrumentLinkTest, BatchKeepsOneTransactionAtATime) {
    ScriptedPeer peer(ScriptedPeer::Table({
        {"*OPT?\n", PeerReply{"001\n", 0, 200}},
        {":SYST:LOGG:CAT?\n", PeerReply{"LOG1,1,a\n"}},
        {"*IDN?\n", PeerReply{"Maker,M5,1,E.01.00\n"}},
    }));
    Open(peer);
    auto pending = link->SendRaw(QByteArray("*OPT?\n"));
    std::vector<LinkReply> refused(kStatusBatch.size());
    Sync(link->TransactBatch(kStatusBatch, refused));
    for (const LinkReply& reply : refused) {
        EXPECT_FALSE(reply.ok);
        EXPECT_FALSE(reply.error.isEmpty());
    }
    EXPECT_TRUE(Sync(std::move(pending)).ok);

    const std::vector<CInstrumentLink::Request> mixed = {
        {command_id::kLoggingCatalogue, {}, Check::Default},
        {command_id::kDetailedId, {}, Check::Default},
    };
    const std::vector<LinkReply> replies = RunBatch(*link, mixed);
    EXPECT_TRUE(replies[0].ok) << replies[0].error.toStdString();
    EXPECT_EQ(replies[0].Text(), QStringLiteral("LOG1,1,a"));
    EXPECT_TRUE(replies[1].ok) << replies[1].error.toStdString();
    EXPECT_EQ(peer.Received(), "*OPT?\n" + SequentialWire(mixed));
}

}  // namespace
