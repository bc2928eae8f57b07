/*
 * Checks the text format of the instrument list in both directions: one line applied to an
 * instrument, an instrument turned into a line, and whole files read and written. Reading makes
 * instruments only from lines that have a free name and an address to connect to; other lines that
 * are not blank are handed back in Refusals, with a message for each. A caller passes those kept
 * lines to Format, so that rewriting the list does not lose them.
 */
#include "session/instrument_list_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_settings.h"

using session::CInstrument;
using session::CSessionContext;
namespace instrument_list = session::instrument_list;

namespace {

// One line and the instrument fields expected after it is applied to a new instrument. Keys that
// are absent, unknown or in other letter case leave the defaults: addressing by IP, no log upload,
// a log period of 60 and "Never" as the last connection.
struct RecordCase {
    const char* name;
    const char* line;
    // Stays empty for "Name=a=b", since a piece with a second equals sign is not taken. Quotes
    // protect a comma and remain part of the name.
    const char* name_;
    const char* ip;
    const char* host;
    // A number read from the leading digits, not a plain flag: "7x" gives 7, and "x" gives 0
    // rather than the default 1.
    int useIp;
    // Options are separated by colons in the line, because a comma would end the piece; "A1:B2"
    // becomes "A1,B2" in the instrument.
    const char* options;
    // Only the single letter y, in either case, turns this on; "yes" leaves it off.
    bool logUpload;
    int logPeriod;
    const char* last;
};

// clang-format off
const RecordCase kRecordCases[] = {
    {"HostAddressing",    "Name=A,Addr=0,Host=scope1",          "A",  "",         "scope1", 0, "",      false, 60, "Never"},
    {"FullRecord",        "IP=10.1.2.3,Addr=1,Name=Lab 1,Last=Never,Location=,Version=,Serial=,Product=,Options=,LogPeriod=60",
                                                                 "Lab 1", "10.1.2.3", "",  1, "",      false, 60, "Never"},
    {"OptionsColons",     "Name=B,Options=A1:B2",               "B",  "",         "",       1, "A1,B2", false, 60, "Never"},
    {"OptionsTrailing",   "Options=A1   ",                      "",   "",         "",       1, "A1",    false, 60, "Never"},
    {"LogUploadLower",    "Name=C,LogUpload=y",                 "C",  "",         "",       1, "",      true,  60, "Never"},
    {"LogUploadUpper",    "LogUpload=Y",                        "",   "",         "",       1, "",      true,  60, "Never"},
    {"LogUploadOther",    "LogUpload=yes",                      "",   "",         "",       1, "",      false, 60, "Never"},
    {"EmptyLine",         "",                                   "",   "",         "",       1, "",      false, 60, "Never"},
    {"KeysCaseSensitive", "name=X,NAME=Y",                      "",   "",         "",       1, "",      false, 60, "Never"},
    {"NameWithEquals",    "Name=a=b",                           "",   "",         "",       1, "",      false, 60, "Never"},
    {"BlanksTrimmed",     "  Name = Lab 2 , IP = 1.2.3.4 ",     "Lab 2", "1.2.3.4", "",     1, "",      false, 60, "Never"},
    {"QuotedComma",       "Name=\"a,b\",Addr=0",                "\"a,b\"", "",    "",       0, "",      false, 60, "Never"},
    {"AddrLeadingDigits", "Addr=7x",                            "",   "",         "",       7, "",      false, 60, "Never"},
    {"AddrNoDigits",      "Addr=x",                             "",   "",         "",       0, "",      false, 60, "Never"},
    {"LogPeriodDigits",   "LogPeriod=15min",                    "",   "",         "",       1, "",      false, 15, "Never"},
    {"LastTime",          "Last=14:05:09 12/17/26",             "",   "",         "",       1, "",      false, 60, "14:05:09 12/17/26"},
    {"UnknownKey",        "Colour=blue,Name=D",                 "D",  "",         "",       1, "",      false, 60, "Never"},
};
// clang-format on

class ApplyRecordTest : public ::testing::TestWithParam<RecordCase> {};

// Each row starts from a new instrument, so a field the line does not mention shows its default
// and nothing carried over from another row.
TEST_P(ApplyRecordTest, FieldsFromLine) {
    testing_support::TempSettings settings;
    const CSessionContext context;
    CInstrument instrument(context);
    const RecordCase& c = GetParam();
    instrument_list::ApplyRecord(QString::fromLatin1(c.line), instrument);
    EXPECT_EQ(instrument.Name(), QString::fromLatin1(c.name_));
    EXPECT_EQ(instrument.IpAddress(), QString::fromLatin1(c.ip));
    EXPECT_EQ(instrument.Host(), QString::fromLatin1(c.host));
    EXPECT_EQ(instrument.UseIpAddress(), c.useIp);
    EXPECT_EQ(instrument.Options(), QString::fromLatin1(c.options));
    EXPECT_EQ(instrument.LogUpload(), c.logUpload);
    EXPECT_EQ(instrument.LogPeriodMinutes(), c.logPeriod);
    EXPECT_EQ(instrument.LastConnected(), QString::fromLatin1(c.last));
}

INSTANTIATE_TEST_SUITE_P(Lines, ApplyRecordTest, ::testing::ValuesIn(kRecordCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Pins the exact order of the pieces and that empty values are still written with their keys.
// There is no Host piece here, where the host is empty, though a host that is set survives the
// round trip in the next test.
TEST(InstrumentRecord, ToRecordOfNewInstrument) {
    testing_support::TempSettings settings;
    const CSessionContext context;
    CInstrument instrument(context);
    instrument.SetName(QStringLiteral("Lab 1"));
    instrument.SetIpAddress(QStringLiteral("10.1.2.3"));
    EXPECT_EQ(instrument.ToRecord(),
              QStringLiteral("IP=10.1.2.3,Addr=1,Name=Lab 1,Last=Never,Location=,Version=,"
                             "Serial=,Product=,Options=,LogPeriod=60"));
}

// Three instruments are written and two come back. The test fixes both what survives the round
// trip and what the format loses, so a change to the format shows up here.
TEST(InstrumentRecord, WriteThenReadKeepsWhatTheFormatCarries) {
    testing_support::TempSettings settings;
    const CSessionContext context;
    CInstrument a(context);
    a.SetName(QStringLiteral("A"));
    a.SetHost(QStringLiteral("scope1"));
    a.SetUseIpAddress(0);
    // Written with a colon in place of the comma; otherwise the line would be split between A1 and
    // B2.
    a.SetOptions(QStringLiteral("A1,B2"));
    a.SetLogUpload(true);
    a.SetLogPeriodMinutes(5);
    CInstrument b(context);  // all defaults: still one line, but no instrument is made of it
    CInstrument c(context);
    c.SetName(QStringLiteral("x,y"));  // a comma splits the piece: the name is lost
    c.SetIpAddress(QStringLiteral("10.0.0.3"));

    const QString path = settings.Dir() + QStringLiteral("/list.txt");
    ASSERT_TRUE(instrument_list::Write(path, {&a, &b, &c}));
    instrument_list::Refusals refusals;
    const auto read = instrument_list::Read(path, context, &refusals);
    ASSERT_EQ(read.size(), 2U);
    // The line of b has neither a name nor an address, so it is refused and comes back exactly as
    // ToRecord wrote it.
    EXPECT_EQ(refusals.keptLines, QStringList{b.ToRecord()});
    EXPECT_EQ(read[0]->Name(), QStringLiteral("A"));
    EXPECT_EQ(read[0]->Host(), QStringLiteral("scope1"));
    // The first instrument is accepted without an IP address because its addressing value is 0 and
    // it has a host.
    EXPECT_EQ(read[0]->IpAddress(), QString());
    EXPECT_EQ(read[0]->UseIpAddress(), 0);
    EXPECT_EQ(read[0]->Options(), QStringLiteral("A1,B2"));
    EXPECT_FALSE(read[0]->LogUpload()) << "LogUpload is read but never written";
    EXPECT_EQ(read[0]->LogPeriodMinutes(), 5);
    // The unquoted line holds "Name=x,y": the first piece gives the name x, and the rest, y, is a
    // piece without a key and is ignored.
    EXPECT_EQ(read[1]->Name(), QStringLiteral("x")) << "the comma split the piece";
    EXPECT_FALSE(read[0]->ToRecord().contains(QStringLiteral("LogUpload")));
}

TEST(InstrumentListFile, LinesAcceptCrLfAndLf) {
    // The blank line in the middle must remain as an empty entry, because the line numbers in the
    // refusal messages count it. The last line counts even without a line end.
    const QStringList lines = instrument_list::SplitLines("Name=A\r\n\r\nName=B\nName=C");
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Name=A"), QString(), QStringLiteral("Name=B"),
                                  QStringLiteral("Name=C")}));
    // Empty input gives no lines at all, not one empty line.
    EXPECT_TRUE(instrument_list::SplitLines(QByteArray()).isEmpty());
}

// A first start has no list yet, so a missing file reads as an empty table and not as an error.
// The refusals argument may be left out when the caller does not need it.
TEST(InstrumentListFile, MissingFileGivesEmptyTableAndFirstWriteCreatesIt) {
    testing_support::TempSettings settings;
    const CSessionContext context;
    const QString path = settings.Dir() + QStringLiteral("/missing.txt");
    EXPECT_TRUE(instrument_list::Read(path, context).empty());
    CInstrument a(context);
    a.SetName(QStringLiteral("first"));
    a.SetIpAddress(QStringLiteral("10.0.0.1"));
    ASSERT_TRUE(instrument_list::Write(path, {&a}));
    EXPECT_EQ(instrument_list::Read(path, context).size(), 1U);
}

// The directories in the path do not exist and Write does not create them; it tells the caller by
// returning false.
TEST(InstrumentListFile, UnwritablePlaceReportsFailure) {
    testing_support::TempSettings settings;
    const CSessionContext context;
    CInstrument a(context);
    EXPECT_FALSE(
        instrument_list::Write(settings.Dir() + QStringLiteral("/no/such/list.txt"), {&a}));
}

TEST(InstrumentRecord, StatusColourNames) {
    testing_support::TempSettings settings;
    const CSessionContext context;
    CInstrument instrument(context);
    // The value 2 lies between the two that have a colour and still gives "Unknown", as does a
    // negative value.
    const std::pair<int, const char*> cases[] = {
        {0, "Unknown"}, {1, "Green"}, {2, "Unknown"}, {3, "Red"}, {-1, "Unknown"}};
    for (const auto& [status, colour] : cases) {
        instrument.SetStatus(status);
        EXPECT_EQ(instrument.StatusColourName(), QString::fromLatin1(colour)) << status;
    }
}

// The port comes from the settings, with 24789 as the default. Each step uses a newly made
// instrument, so the test says nothing about one that exists when the setting changes.
TEST(InstrumentRecord, ScpiPortFromSettings) {
    testing_support::TempSettings settings;
    const CSessionContext context;
    EXPECT_EQ(CInstrument(context).ScpiPort(), 24789);
    settings.Store().WriteText(QStringLiteral("SCPI Port"), QStringLiteral("4000"));
    CInstrument configured(context);
    EXPECT_EQ(configured.ScpiPort(), 4000);
    // Without a connection, the port in use is the configured one.
    EXPECT_EQ(configured.PortInUse(), 4000);
    // An empty setting counts as absent and brings back the default, not port 0.
    settings.Store().WriteText(QStringLiteral("SCPI Port"), QString());
    EXPECT_EQ(CInstrument(context).ScpiPort(), 24789);
}

// Lines that would make a second instrument of a taken name, or one that cannot be connected,
// make none: each is said with its line number and kept as it stands for the next write.
TEST(InstrumentListFile, RefusesTakenNamesAndLinesWithoutNameOrAddress) {
    // The eight lines give two instruments and five refusals; the blank line gives neither. Of
    // several lines with one name the first wins, so the order in the file decides which
    // instrument exists.
    testing_support::TempSettings settings;
    const CSessionContext context;
    const QByteArray file =
        "IP=10.0.0.1,Addr=1,Name=Lab 1,Last=Never\r\n"
        "IP=10.0.0.2,Addr=1,Name=lab 1,Last=Never\r\n"  // the same name in other letters
        "\r\n"                                          // blank: passed over, not kept
        "IP=10.0.0.3,Addr=1,Location=rack\r\n"          // no name
        "Host=scope4,Addr=1,Name=Four\r\n"              // connects by IP address, and has none
        "Host=scope5,Addr=0,Name=Five\r\n"
        "IP=10.0.0.6,Addr=1,Name=Lab 1\n"
        "IP=10.0.0.7,Addr=1,Name=Taken\n";
    instrument_list::Refusals refusals;
    // The last argument names instruments that exist outside this text. They are compared without
    // regard to case, so "TAKEN" refuses the line named "Taken".
    const auto read =
        instrument_list::ReadText(file, context, &refusals, {QStringLiteral("TAKEN")});
    ASSERT_EQ(read.size(), 2U);
    EXPECT_EQ(read[0]->Name(), QStringLiteral("Lab 1"));
    EXPECT_EQ(read[0]->IpAddress(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(read[1]->Name(), QStringLiteral("Five"));
    // Kept lines stay in file order and lose only their line ends: the carriage return is gone,
    // while pieces and letter case are untouched.
    EXPECT_EQ(refusals.keptLines,
              (QStringList{QStringLiteral("IP=10.0.0.2,Addr=1,Name=lab 1,Last=Never"),
                           QStringLiteral("IP=10.0.0.3,Addr=1,Location=rack"),
                           QStringLiteral("Host=scope4,Addr=1,Name=Four"),
                           QStringLiteral("IP=10.0.0.6,Addr=1,Name=Lab 1"),
                           QStringLiteral("IP=10.0.0.7,Addr=1,Name=Taken")}));
    const QString tail =
        QStringLiteral("; the line is kept in the file but no instrument was made from it");
    EXPECT_EQ(
        refusals.messages,
        (QStringList{
            QStringLiteral("Instrument list line 2 (lab 1) repeats the name of an instrument "
                           "already in the list") +
                tail,
            QStringLiteral("Instrument list line 4 has no name") + tail,
            QStringLiteral("Instrument list line 5 (Four) has no address to connect to") + tail,
            QStringLiteral("Instrument list line 7 (Lab 1) repeats the name of an instrument "
                           "already in the list") +
                tail,
            QStringLiteral("Instrument list line 8 (Taken) repeats the name of an instrument "
                           "already in the list") +
                tail}));

    // Written back, the refused lines follow the instruments unchanged.
    std::vector<const CInstrument*> list;
    // The list holds plain pointers while the instruments still belong to read, which must
    // therefore outlive the call to Format.
    for (const auto& instrument : read) {
        list.push_back(instrument.get());
    }
    const QByteArray written = instrument_list::Format(list, refusals.keptLines);
    const QStringList lines = instrument_list::SplitLines(written);
    // Two instruments and five kept lines make seven; the kept lines begin at index 2.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.mid(2), refusals.keptLines);
    instrument_list::Refusals again;
    // This second read passes no outside names, so the line named Taken now makes a third
    // instrument. The other four are refused for reasons that lie in the text itself: two repeated
    // names, one missing name and one missing address.
    EXPECT_EQ(instrument_list::ReadText(written, context, &again).size(), 3U);
    EXPECT_EQ(again.keptLines.size(), 4) << "only the name taken outside the file is free now";
}

}  // namespace
