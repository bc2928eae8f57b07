/*
 * Pins the byte layout of a settings file and the trip from a reply to that file and back.
 * FromReply makes the file out of a version, a name and a reply whose block is hex text; Data
 * takes the block out again, and BlockArgument must then give the reply's text without its
 * newline. Header is tested on its own, as is DecodeHex on input that is not clean pairs of
 * digits.
 */
#include "session/settings_file.h"

#include <gtest/gtest.h>

namespace settings_file = session::settings_file;

namespace {

TEST(SettingsFile, HeaderLayoutForSevenCharacterVersion) {
    const QByteArray header =
        settings_file::Header(QStringLiteral("A.01.02"), QStringLiteral("abc"));
    // Two texts, both behind a five-byte prefix: 5 + 7 + 5 + 30 = 47. The prefix's last byte is
    // the size of the text after it, 0x07 for the version and 0x1e (30) for the name, which is
    // filled up with spaces.
    ASSERT_EQ(header.size(), 47);
    // The size is given because the literal holds zero bytes; without it the array would end after
    // \x10.
    EXPECT_EQ(header.left(5), QByteArray("\x10\x00\x00\x00\x07", 5));
    EXPECT_EQ(header.mid(5, 7), QByteArray("A.01.02"));
    EXPECT_EQ(header.mid(12, 5), QByteArray("\x10\x00\x00\x00\x1e", 5));
    EXPECT_EQ(header.mid(17, 30), QByteArray("abc") + QByteArray(27, ' '));
}

TEST(SettingsFile, NameCutToThirty) {
    const QString name = QString(35, QLatin1Char('n'));
    const QByteArray header = settings_file::Header(QStringLiteral("A.01.02"), name);
    // mid(17) runs to the end, so this also shows that nothing follows the 30 characters.
    EXPECT_EQ(header.mid(17), QByteArray(30, 'n'));
}

struct RoundTripCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* version;
    QByteArray data;
};

class SettingsRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SettingsRoundTrip, FileWrittenFromReplyGivesTheSameBlock) {
    const RoundTripCase& c = GetParam();
    const QByteArray hex = c.data.toHex();
    // "#", the number of digits in the count, the count, then the hex: 300 bytes make 600 digits
    // and so "#3600...", no data makes "#10".
    const QByteArray reply = "#" + QByteArray::number(QByteArray::number(hex.size()).size()) +
                             QByteArray::number(hex.size()) + hex + "\n";
    const QByteArray file =
        settings_file::FromReply(QString::fromLatin1(c.version), QStringLiteral("name"), reply);
    const auto data = settings_file::Data(file);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, c.data);
    EXPECT_EQ(settings_file::BlockArgument(*data), QString::fromLatin1(reply.chopped(1)));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Versions, SettingsRoundTrip, ::testing::Values(
    RoundTripCase{"Seven",      "A.01.02",     QByteArray("\x0a\xff\x00", 3)},
    RoundTripCase{"Short",      "A.1",         QByteArray("\x01\x02", 2)},
    RoundTripCase{"Long",       "A.01.02.003", QByteArray(300, '\x7f')},
    RoundTripCase{"Empty",      "",            QByteArray("\x10", 1)},
    RoundTripCase{"NoData",     "A.01.02",     QByteArray()}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

TEST(SettingsFile, BlockArgumentOfThreeBytes) {
    EXPECT_EQ(settings_file::BlockArgument(QByteArray("\x0a\xff\x00", 3)),
              QStringLiteral("#160aff00"));
}

TEST(SettingsFile, DecodeHexEdgeCases) {
    EXPECT_EQ(settings_file::DecodeHex("0AfF"), QByteArray("\x0a\xff", 2));
    EXPECT_EQ(settings_file::DecodeHex("0a1"), QByteArray("\x0a", 1)) << "odd digit dropped";
    EXPECT_EQ(settings_file::DecodeHex("0a\r\n"), QByteArray("\x0a", 1));
    // A pair that is not hex becomes a zero byte and is not skipped.
    EXPECT_EQ(settings_file::DecodeHex("zz01"), QByteArray("\x00\x01", 2));
}

TEST(SettingsFile, TruncatedFilesHaveNoData) {
    EXPECT_FALSE(settings_file::Data(QByteArray("\x10\x00", 2)));
    EXPECT_FALSE(
        settings_file::Data(QByteArray("\x10\x00\x00\x00\x07"
                                       "A.0",
                                       8)));
    // Cut at 40 the header ends inside the name, so there is no data. Whole, with nothing after
    // it, it has data that is empty, which is a different answer.
    QByteArray header = settings_file::Header(QStringLiteral("A.01.02"), QStringLiteral("x"));
    EXPECT_FALSE(settings_file::Data(header.left(40)));
    EXPECT_EQ(settings_file::Data(header), QByteArray());
}

}  // namespace
