#pragma once

// The ".per" settings file: a header with the instrument's version and the settings name, then
// the settings bytes. The instrument carries the bytes as hexadecimal text in a definite-length
// block.

#include <QByteArray>
#include <QString>
#include <optional>

namespace session {

namespace settings_file {

inline constexpr int kNameFieldLength = 30;

// The 17-byte fixed parts around the version and the blank-padded name. The version is stored
// with its length byte followed by exactly that many bytes, so any length reads back.
QByteArray Header(const QString& version, const QString& settingsName);

// Two hexadecimal digits per byte; line-end characters after the text are ignored, an unpaired
// last digit is dropped and a pair that is not hexadecimal gives 0.
QByteArray DecodeHex(const QByteArray& hexText);

// The whole file for a settings reply (the block with its header).
QByteArray FromReply(const QString& version, const QString& settingsName, const QByteArray& reply);

// The settings bytes of a file; nothing when the file is shorter than its headers say.
std::optional<QByteArray> Data(const QByteArray& file);

// The argument that sends the bytes: "#", the number of digits of C, C, then the lower-case
// hexadecimal text of C characters.
QString BlockArgument(const QByteArray& data);

}  // namespace settings_file

}  // namespace session
