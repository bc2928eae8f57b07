// The simulator's replies to every command family the program sends, its error queue and the
// framing of messages on the wire, checked through a real socket against the real process.

#include "tests/integration/simulator/sim_fixture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QThread>

namespace simtest {
namespace {

// One instrument with a past test (so that sessions and logging files exist) and two remote
// GUI clients.
class SimProtocol : public ::testing::Test {
protected:
    // A fatal failure in SetUp() keeps GoogleTest from running the test body, so no test goes on
    // without a connected client.
    void SetUp() override {
        QString error;
        ASSERT_TRUE(sim_.Start(&error)) << error.toStdString();
        ASSERT_TRUE(client_.Connect(sim_.Address(1), sim_.Port(), &error)) << error.toStdString();
    }

    // The expected replies depend on these values: pastTests gives the single entry in the session
    // catalogue, guiClients the 2 that :SYST:CLIENTS? answers.
    ScenarioFile scenario_{R"({"defaults": {"pastTests": 1, "guiClients": 2, "background": 0}})"};
    SimProcess sim_{1, {QStringLiteral("--quiet"), QStringLiteral("--scenario"), scenario_.Path()}};
    ScpiClient client_;
};

// The command carries no line feed, since QueryOr() adds it. The reply is a pattern, so literal
// dots and plus signs are escaped in it, as in A\.05\.02 or \+0.
struct ReplyCase {
    const char* name;
    const char* command;  // exactly as the program (or a careful SCPI client) writes it
    const char* reply;    // a regular expression for the whole reply line
};

// All rows share one connection and must leave its state alone: the reply 1,,,0,0 holds only as
// long as no :SYST:UNAME has named this client.
TEST_F(SimProtocol, EveryCommandFamilyRepliesInTheFormTheProgramParses) {
    const ReplyCase cases[] = {
        {"identification, four fields", "*IDN?",
         R"(Halvorn Technologies,M318V,HT400001,A\.05\.02)"},
        {"identification in lower case", "*idn?",
         R"(Halvorn Technologies,M318V,HT400001,A\.05\.02)"},
        {"options", "*OPT?", R"(STM-16,OC-48,2M,PDH-MUX)"},
        {"status summary, signed decimal", ":STAT:ISUM:COND?", R"(\+0)"},
        {"gating as the program spells it", ":SENSE:DATA:TEL:TEST:GATE?", "0"},
        {"gating, short form", ":SENS:DATA:TEL:TEST:GATE?", "0"},
        {"gating, long form", ":SENSe:DATA:TELecom:TEST:GATE?", "0"},
        {"automatic logging", ":SYST:LOGG:AUTO?", "ON"},
        {"remote GUI clients", ":SYST:CLIENTS?", "2"},
        {"signal standard", ":INST:SIGN:STAN?", "SDH"},
        {"fatal-error flag", ":RTEST:FERR?", "0"},
        {"fatal-error log when there is none", ":RTEST:FERR:LOG?", ""},
        {"slot label, quoted", ":SYST:SSET:LAB? 2", R"("User 2")"},
        {"connections, four fields, anonymous client", ":SYST:CONNECTIONS?", "1,,,0,0"},
        {"session catalogue: count, name, state, six date numbers", ":SENS:DATA:TEL:MRS:CAT?",
         R"(1,"TEST0001_\d{8}_\d{6}",0,20\d\d,\d{1,2},\d{1,2},\d{1,2},\d{1,2},\d{1,2})"},
        {"definitions of the latest session", R"(:SENS:DATA:TEL:MRS:DEF? "LATEST")",
         R"(9,"LOS","LOF","B1","MSAIS","B2","B3","PSL","TSE","BER")"},
        {"count item type, with the program's two blanks", R"(:SYST:LOGG:NAME?  "SDH","B1")",
         R"("B1,Regenerator Section,Count,int")"},
        {"alarm item type", R"(:SYST:LOGG:NAME?  "SDH","LOS")", R"("LOS,Physical,Status,bit")"},
        {"ratio item type", R"(:SYST:LOGG:NAME?  "SDH","BER")",
         R"("Bit Error Ratio,Pattern,Count,float")"},
        {"range of the latest session", R"(:SENS:DATA:TEL:MRS:RANG? "LATEST")", R"(\d{10},\d{10})"},
        {"logging catalogue", ":SYST:LOGG:CAT?", R"(LOG0001,\d+,20\d\d-\d\d-\d\d \d\d:\d\d)"},
        {"remote control query", ":SYST:REM?", "0"},
        {"keyboard lock query", ":SYST:KLOCK?", "0"},
        {"operation complete", "*OPC?", "1"},
        {"error count", ":SYST:ERR:COUN?", R"(\+0)"},
        {"empty error queue", ":syst:err?", R"(\+0,"No error")"},
        {"empty error queue, long form", ":SYSTem:ERRor:NEXT?", R"(\+0,"No error")"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray reply = client_.QueryOr(c.command);
        // The anchors and the group make the pattern cover the whole line, so that 0 does not
        // accept +0 or 10. An empty pattern accepts an empty line only; a missing reply arrives as
        // "<no reply>" and fails.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^(%1)$").arg(QLatin1String(c.reply)))
                        .match(QString::fromLatin1(reply))
                        .hasMatch())
            << c.command << " -> " << reply.toStdString();
        // Checked after each row, so that an error is reported against the command that caused it
        // and not against a later one.
        EXPECT_EQ(client_.Error(), "+0,\"No error\"") << "after " << c.command;
    }
}

TEST_F(SimProtocol, CommandsWithoutReplyAnswerNothingAndLeaveNoError) {
    // The order matters: *SAV 1 comes after :SYST:REM because without remote control it is refused
    // with -200, as the error cases below expect.
    const char* commands[] = {
        ":SYST:UNAME \"alice\",\"00-11-22-33-44-55\"",
        ":SYST:REASON \"nightly soak\"",
        ":SENS:DATA:TEL:TEST:GATE 1",
        ":SENS:DATA:TEL:TEST:GATE 0",
        ":SYST:REM",
        ":SYST:SSET:LAB 1, \"Ring east\"",
        "*SAV 1",
        "*RCL 1",
        ":SYST:KLOCK",
        ":SYST:LOC",
        ":SYST:LOGG:AUTO OFF",
        ":SYST:LOGG:AUTO ON",
        "*CLS",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(client_.Command(command));
        // Has to come before Error(), which would otherwise take an unwanted reply for its own.
        // Silence can only be shown by waiting, so the 13 commands cost about two seconds.
        EXPECT_TRUE(client_.Silent(150));
        EXPECT_EQ(client_.Error(), "+0,\"No error\"");
    }
    // Silence and an empty queue would also fit commands that were ignored; reading the values
    // back shows that these three took effect.
    EXPECT_EQ(client_.QueryOr(":SYST:CONNECTIONS?"), "1,alice,00-11-22-33-44-55,0,0");
    EXPECT_EQ(client_.QueryOr(":SYST:REASON?"), "\"nightly soak\"");
    EXPECT_EQ(client_.QueryOr(":SYST:SSET:LAB? 1"), "\"Ring east\"");
}

// The error field is compared as a prefix: "-113," accepts any text after the number, while a
// fuller entry pins the wording as well.
struct ErrorCase {
    const char* name;
    const char* command;
    const char* reply;  // regular expression, or nullptr when no reply may come
    const char* error;  // the start of the error queue's entry
};

// A refused query may still answer, with an empty string, 0,0, 0 or an empty block, whereas an
// unknown header gets no reply at all. Each row therefore states both the reply and the queue
// entry.
TEST_F(SimProtocol, UnknownAndRefusedCommandsPushSCPIErrors) {
    // In the settings row, #14abcd is a complete definite-length block: one length digit, the
    // length 4, then four bytes.
    const ErrorCase cases[] = {
        {"unknown command", ":FOO:BAR 1", nullptr, "-113,\"Undefined header\""},
        {"unknown query gets no reply", ":FOO:BAR?", nullptr, "-113,\"Undefined header\""},
        {"query form of a command without one", "*RST?", nullptr, "-113,"},
        {"slot out of range", ":SYST:SSET:LAB? 5", R"("")", "-222,\"Data out of range\""},
        {"saving without remote control", "*SAV 1", nullptr, "-200,\"Execution error"},
        {"settings without remote control", ":SYST:CONF #14abcd", nullptr, "-200,"},
        {"user name without argument", ":SYST:UNAME", nullptr, "-109,\"Missing parameter\""},
        {"unknown logging file: empty block", ":SYST:LOGG:SEND? \"NOPE\"", "#10",
         "-256,\"File name not found\""},
        {"unknown session", ":SENS:DATA:TEL:MRS:RANG? \"NOPE\"", "0,0", "-222,"},
        {"records that do not exist", ":SENS:DATA:TEL:MRS:DATA? \"LATEST\",\"B1\",1,10,1,1", "0",
         "-222,"},
        {"unknown definition", ":SYST:LOGG:NAME?  \"SDH\",\"XYZ\"", R"("")", "-222,"},
        {"gate with a word", ":SENS:DATA:TEL:TEST:GATE maybe", nullptr, "-224,"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent without reading, because a query helper would sit out its whole time-out on the
        // rows that have no reply.
        ASSERT_TRUE(client_.Command(c.command));
        if (c.reply == nullptr) {
            EXPECT_TRUE(client_.Silent(150)) << c.command;
        } else {
            // The empty block #10 (one length digit, length 0) has no payload, so it can be read
            // like any other line up to its line feed.
            const QByteArray reply = client_.Line().value_or("<no reply>");
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^(%1)$").arg(QLatin1String(c.reply)))
                            .match(QString::fromLatin1(reply))
                            .hasMatch())
                << c.command << " -> " << reply.toStdString();
        }
        EXPECT_TRUE(client_.Error().startsWith(c.error)) << c.command;
        // The call above popped the entry, so +0 here means that it was the only one, and the next
        // row starts with an empty queue.
        EXPECT_EQ(client_.Error(), "+0,\"No error\"") << "one error per failed command";
    }
}

TEST_F(SimProtocol, ErrorQueueIsFirstInFirstOutOverflowsAndClears) {
    ASSERT_TRUE(client_.Command(":FOO"));
    ASSERT_TRUE(client_.Command(":SYST:SSET:LAB? 9"));
    // The refused label query still sends an empty string; left unread, that line would be taken
    // for the reply to the count query.
    ASSERT_TRUE(client_.Line().has_value());
    EXPECT_EQ(client_.QueryOr(":SYST:ERR:COUN?"), "+2");
    EXPECT_EQ(client_.Error(), "-113,\"Undefined header\"");
    EXPECT_EQ(client_.Error(), "-222,\"Data out of range\"");
    EXPECT_EQ(client_.Error(), "+0,\"No error\"");
    EXPECT_EQ(client_.Error(), "+0,\"No error\"") << "an empty queue keeps answering +0";

    QByteArray many;
    for (int i = 0; i < 40; ++i) {
        many += ":FOO\n";
    }
    ASSERT_TRUE(client_.Send(many));
    EXPECT_EQ(client_.QueryOr(":SYST:ERR:COUN?"), "+30");
    // The queue holds 30 entries. Of the 40 errors the first 29 are kept, and the last place holds
    // -350 in place of those that did not fit, so 29 + 1 make the count of 30.
    for (int i = 0; i < 29; ++i) {
        ASSERT_EQ(client_.Error(), "-113,\"Undefined header\"") << i;
    }
    EXPECT_EQ(client_.Error(), "-350,\"Queue overflow\"");
    EXPECT_EQ(client_.Error(), "+0,\"No error\"");

    // *CLS travels behind the two errors in the same send, so it has to clear what was queued just
    // before it.
    ASSERT_TRUE(client_.Send(":FOO\n:FOO\n*CLS\n"));
    EXPECT_EQ(client_.Error(), "+0,\"No error\"");
}

TEST_F(SimProtocol, EachConnectionHasItsOwnErrorQueue) {
    ScpiClient other;
    ASSERT_TRUE(other.Connect(sim_.Address(1), sim_.Port()));
    // Both clients are connected to instrument 1, so a queue kept for the instrument instead of
    // the connection could hand this error to client_.
    ASSERT_TRUE(other.Command(":FOO"));
    EXPECT_EQ(client_.Error(), "+0,\"No error\"");
    EXPECT_EQ(other.Error(), "-113,\"Undefined header\"");
}

TEST_F(SimProtocol, MessagesAreFramedByLineFeedWhateverThePackets) {
    // Reference for the comparisons below. Line() gives an empty optional on a time-out, which
    // equals no reply text, so a missing reply fails them too.
    const QByteArray idn = client_.QueryOr("*IDN?");

    // several messages in one packet, answered in order
    ASSERT_TRUE(client_.Send("*IDN?\n*OPT?\n:syst:err?\n"));
    EXPECT_EQ(client_.Line(), idn);
    EXPECT_EQ(client_.Line(), "STM-16,OC-48,2M,PDH-MUX");
    EXPECT_EQ(client_.Line(), "+0,\"No error\"");

    // one message split at every byte
    for (const char c : QByteArray(":SENSE:DATA:TEL:TEST:GATE?\n")) {
        // Makes 27 sends, with a short pause after each so that the bytes tend to arrive as
        // separate reads. If the kernel joins some of them, the expected reply stays the same.
        ASSERT_TRUE(client_.Send(QByteArray(1, c)));
        QThread::usleep(500);
    }
    EXPECT_EQ(client_.Line(), "0");

    // CR LF terminators, as VISA libraries write them
    ASSERT_TRUE(client_.Send("*IDN?\r\n"));
    EXPECT_EQ(client_.Line(), idn);

    // a message split inside a quoted argument with a semicolon in it
    ASSERT_TRUE(client_.Send(":SYST:REASON \"swap; then"));
    // Gives the simulator time to read the first half alone. It has to keep the unfinished message
    // and remember that the quote is open, since outside quotes a semicolon separates commands.
    QThread::msleep(50);
    ASSERT_TRUE(client_.Send(" retest\"\n:SYST:REASON?\n"));
    EXPECT_EQ(client_.Line(), "\"swap; then retest\"");

    // compound message: the replies of one message make one line
    EXPECT_EQ(client_.QueryOr("*IDN?;*OPT?"), idn + ";STM-16,OC-48,2M,PDH-MUX");
    // The queue was last read near the top of the test, so this one check covers all the messages
    // sent since then.
    EXPECT_EQ(client_.Error(), "+0,\"No error\"");
}

}  // namespace
}  // namespace simtest
