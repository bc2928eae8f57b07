/*
 * Builds a settings file from an instrument's reply and takes the settings bytes out of one again
 * to send them back. FromReply puts Header in front of the decoded block, while Data steps over
 * that header by its two length bytes, so a change to the layout in Header needs the same change
 * in Data.
 */
#include "session/settings_file.h"

#include "link/reply_parsing.h"

namespace session {

namespace settings_file {

namespace {

const char kFixedHeader[] = {0x10, 0x00, 0x00, 0x00};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

QByteArray Header(const QString& version, const QString& settingsName) {
    // Cut to 255 because the length has to fit the single byte written below.
    const QByteArray versionBytes = version.toLatin1().left(255);
    QByteArray header(kFixedHeader, 4);
    header += static_cast<char>(versionBytes.size());
    header += versionBytes;
    header += QByteArray(kFixedHeader, 4);
    header += static_cast<char>(kNameFieldLength);
    QByteArray name = settingsName.toLatin1().left(kNameFieldLength);
    name += QByteArray(kNameFieldLength - name.size(), ' ');
    header += name;
    return header;
}

QByteArray DecodeHex(const QByteArray& hexText) {
    qsizetype end = hexText.size();
    while (end > 0 && (hexText.at(end - 1) == '\n' || hexText.at(end - 1) == '\r')) {
        --end;
    }
    QByteArray bytes;
    bytes.reserve(end / 2);
    // Stopping at the last full pair drops an unpaired digit: "1AF" gives the one byte 0x1A.
    for (qsizetype at = 0; at + 1 < end; at += 2) {
        const int high = HexDigit(hexText.at(at));
        const int low = HexDigit(hexText.at(at + 1));
        bytes += static_cast<char>(high < 0 || low < 0 ? 0 : high * 16 + low);
    }
    return bytes;
}

QByteArray FromReply(const QString& version, const QString& settingsName, const QByteArray& reply) {
    return Header(version, settingsName) + DecodeHex(scpi::BlockPayload(reply));
}

std::optional<QByteArray> Data(const QByteArray& file) {
    if (file.size() < 5) {
        return std::nullopt;
    }
    const auto versionLength = static_cast<unsigned char>(file.at(4));
    // With a version of 6 bytes the name length is at 5 + 6 + 4 = 15, and the data starts at 15 +
    // 1 + 30 = 46.
    const qsizetype nameLengthAt = 5 + versionLength + 4;
    if (file.size() <= nameLengthAt) {
        return std::nullopt;
    }
    const auto nameLength = static_cast<unsigned char>(file.at(nameLengthAt));
    const qsizetype dataAt = nameLengthAt + 1 + nameLength;
    // A file that ends right after the name passes and gives an empty array, not nullopt.
    if (file.size() < dataAt) {
        return std::nullopt;
    }
    return file.mid(dataAt);
}

QString BlockArgument(const QByteArray& data) {
    const QByteArray hex = data.toHex();
    // Counts hexadecimal characters, not bytes: 150 bytes give 300 characters and the prefix
    // "#3300".
    const QString count = QString::number(hex.size());
    return QLatin1Char('#') + QString::number(count.size()) + count + QString::fromLatin1(hex);
}

}  // namespace settings_file

}  // namespace session
