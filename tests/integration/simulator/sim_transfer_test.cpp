// Settings and logging files as definite-length blocks: round trips, slots, labels, deletion.

#include "tests/integration/simulator/sim_fixture.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cstdio>

namespace simtest {
namespace {

// Moves settings and logging files through one instrument as SCPI definite-length blocks and
// checks both the bytes and the error queue. The fixture starts a fresh simulator for each test,
// with 300 bytes of factory settings and two past tests, and gives its client a user name.
// Settings travel as hexadecimal text, built by HexBlock and read back by Settings; changing them
// needs control, taken with :SYST:REM.
constexpr const char* kNoError = "+0,\"No error\"";

// A '#', the number of length digits, the length, then the data. "xyz" becomes 78797a and the
// block #1678797a: the length counts hexadecimal digits, 6, not bytes.
QByteArray HexBlock(const QByteArray& bytes) {
    const QByteArray hex = bytes.toHex();
    const QByteArray length = QByteArray::number(hex.size());
    return '#' + QByteArray::number(length.size()) + length + hex;
}

class SimTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(sim_.Start(&error)) << error.toStdString();
        ASSERT_TRUE(client_.Connect(sim_.Address(1), sim_.Port()));
        ASSERT_TRUE(client_.Command(R"(:SYST:UNAME "alice","pc1")"));
    }

    QByteArray Settings() {
        EXPECT_TRUE(client_.Command(":SYST:CONF?"));
        // The block is read before the error query, as replies arrive in order on the one
        // connection.
        const QByteArray hex = client_.Block().value_or("<no block>");
        EXPECT_EQ(client_.Error(), kNoError);
        return QByteArray::fromHex(hex);
    }

    // Declared before sim_, whose initialiser uses its path; destruction runs in reverse, so the
    // scenario outlives the process.
    ScenarioFile scenario_{R"({"defaults": {"pastTests": 2, "settingsBytes": 300}})"};
    SimProcess sim_{1, {QStringLiteral("--quiet"), QStringLiteral("--scenario"), scenario_.Path()}};
    ScpiClient client_;
};

TEST_F(SimTransfer, SettingsRoundTripAsHexadecimalBlocks) {
    ASSERT_TRUE(client_.Command(":SYST:CONF?"));
    // Read without Settings(), which would hide the case of the digits.
    const QByteArray hex = client_.Block().value_or("");
    ASSERT_EQ(hex.size(), 600) << "two lower-case hexadecimal digits per byte";
    EXPECT_EQ(hex, hex.toLower());
    const QByteArray factory = QByteArray::fromHex(hex);

    // three bytes 0A FF 00, as the program sends them
    ASSERT_TRUE(client_.Command(":SYST:REM"));
    ASSERT_TRUE(client_.Command(":SYST:CONF #160aff00"));
    EXPECT_EQ(client_.Error(), kNoError);
    EXPECT_EQ(Settings(), QByteArray::fromHex("0aff00"));

    // a large block of random bytes (LINESCOPE_TEST_SEED repeats a run), sent in three packets
    // that split the payload, each read by the simulator before the next is sent
    const quint32 seed = qEnvironmentVariableIsSet("LINESCOPE_TEST_SEED")
                             ? qEnvironmentVariable("LINESCOPE_TEST_SEED").toUInt()
                             : QRandomGenerator::system()->generate();
    std::printf("settings block seed %u\n", seed);
    SCOPED_TRACE(testing::Message() << "LINESCOPE_TEST_SEED=" << seed);
    QRandomGenerator random(seed);
    QByteArray big(5000, '\0');
    for (char& c : big) {
        c = static_cast<char>(random.bounded(256));
    }
    const QByteArray line = ":SYST:CONF " + HexBlock(big) + "\n";
    // The command is 11 characters and the block header #510000 seven, so this cut leaves two
    // payload digits in the first packet. Waiting for SentAllRead keeps the packets from being
    // merged, which would leave the joining of partial blocks untested.
    ASSERT_TRUE(client_.Send(line.left(20)));
    ASSERT_TRUE(WaitUntil([&] { return client_.SentAllRead(); }, 5000));
    ASSERT_TRUE(client_.Send(line.mid(20, 4000)));
    ASSERT_TRUE(WaitUntil([&] { return client_.SentAllRead(); }, 5000));
    ASSERT_TRUE(client_.Send(line.mid(4020)));
    EXPECT_EQ(client_.Error(), kNoError);
    EXPECT_EQ(Settings(), big);

    // slots keep what was saved; a recall brings it back; a bad block changes nothing
    ASSERT_TRUE(client_.Command("*SAV 3"));
    // Replaces the current settings, so that a match after the recall has to come from slot 3.
    ASSERT_TRUE(client_.Command(":SYST:CONF " + HexBlock("xyz")));
    EXPECT_EQ(client_.Error(), kNoError);
    // One digit more than the stated 3, characters that are not hexadecimal, and an odd number of
    // digits.
    for (const char* bad : {":SYST:CONF #13abcd", ":SYST:CONF #14zz00", ":SYST:CONF #13abc"}) {
        ASSERT_TRUE(client_.Command(bad));
        EXPECT_TRUE(client_.Error().startsWith("-161,\"Invalid block data\"")) << bad;
    }
    EXPECT_EQ(Settings(), "xyz");
    ASSERT_TRUE(client_.Command("*RCL 3"));
    EXPECT_EQ(client_.Error(), kNoError);
    EXPECT_EQ(Settings(), big);
    // Slot 1 has not been saved to here and still holds the factory settings.
    ASSERT_TRUE(client_.Command("*RCL 1"));
    EXPECT_EQ(Settings(), factory);

    // labels: the program puts a blank after the comma and quotes the name
    ASSERT_TRUE(client_.Command(R"(:SYST:SSET:LAB 3, "Ring B, 2M")"));
    EXPECT_EQ(client_.Error(), kNoError);
    EXPECT_EQ(client_.QueryOr(":SYST:SSET:LAB? 3"), R"("Ring B, 2M")");
    EXPECT_EQ(client_.QueryOr(":SYST:SSET:LAB? 4"), R"("User 4")");

    // without control nothing changes
    ASSERT_TRUE(client_.Command(":SYST:LOC"));
    ASSERT_TRUE(client_.Command(":SYST:CONF " + HexBlock("abc")));
    EXPECT_TRUE(client_.Error().startsWith("-200,"));
    ASSERT_TRUE(client_.Command(R"(:SYST:SSET:LAB 1, "x")"));
    EXPECT_TRUE(client_.Error().startsWith("-200,"));
    EXPECT_EQ(Settings(), factory);
}

TEST_F(SimTransfer, LoggingFilesAreCataloguedSentAsBlocksAndDeleted) {
    const QByteArray catalogue = client_.QueryOr(":SYST:LOGG:CAT?");
    const QList<QByteArray> entries = catalogue.split(';');
    ASSERT_EQ(entries.size(), 2) << catalogue.toStdString();
    for (const QByteArray& entry : entries) {
        const QList<QByteArray> fields = entry.split(',');
        ASSERT_EQ(fields.size(), 3) << entry.toStdString();
        EXPECT_GT(fields[1].toInt(), 0);
        EXPECT_EQ(fields[2].size(), 16) << "YYYY-MM-DD hh:mm";
    }
    EXPECT_TRUE(entries[0].startsWith("LOG0001,"));
    // Year-first text of fixed width sorts by time, so comparing the strings is enough.
    EXPECT_LT(entries[0].split(',')[2], entries[1].split(',')[2]) << "the second file is newer";

    ASSERT_TRUE(client_.Command(R"(:SYST:LOGG:SEND? "LOG0001")"));
    const auto file = client_.Block();
    ASSERT_TRUE(file.has_value()) << "a definite-length block followed by a line feed";
    EXPECT_TRUE(file->startsWith("M318V logging file LOG0001\n"));
    EXPECT_GT(file->count('\n'), 60) << "an hour of minute lines, line feeds inside the block";
    EXPECT_TRUE(file->contains("Test started, session TEST0001_"));
    EXPECT_TRUE(file->contains("Test stopped"));
    EXPECT_EQ(client_.Error(), kNoError);

    ASSERT_TRUE(client_.Command(R"(SYST:LOGG:DEL "LOG0001")"));  // the program's text: no colon
    EXPECT_EQ(client_.Error(), kNoError);
    // Deleting does not renumber: the second file keeps its name.
    EXPECT_TRUE(client_.QueryOr(":SYST:LOGG:CAT?").startsWith("LOG0002,"));
    EXPECT_FALSE(client_.QueryOr(":SYST:LOGG:CAT?").contains(';'));
    ASSERT_TRUE(client_.Command(R"(:SYST:LOGG:SEND? "LOG0001")"));
    // A missing file still gets a reply, an empty block; no reply at all would give an empty
    // optional and fail here. The error is reported separately, in the queue.
    EXPECT_EQ(client_.Block(), QByteArray());
    EXPECT_TRUE(client_.Error().startsWith("-256,"));
    ASSERT_TRUE(client_.Command(R"(SYST:LOGG:DEL "LOG0001")"));
    EXPECT_TRUE(client_.Error().startsWith("-256,"));
}

}  // namespace
}  // namespace simtest
