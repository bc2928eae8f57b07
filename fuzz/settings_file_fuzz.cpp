// Feeds arbitrary ".per" files to the settings file reader, and arbitrary instrument replies to
// the writer. A file the writer made from a version, a name and a reply must read back as the
// reply's decoded bytes, whatever the first input byte cuts off as the version.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "link/reply_parsing.h"
#include "session/settings_file.h"

namespace settings_file = session::settings_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    settings_file::Data(bytes);
    settings_file::DecodeHex(bytes);
    if (bytes.isEmpty()) {
        return 0;
    }
    const qsizetype cut = static_cast<qsizetype>(data[0]) % bytes.size();
    const QString version = QString::fromLatin1(bytes.mid(1, cut));
    const QByteArray reply = bytes.mid(1 + cut);
    const QByteArray file = settings_file::FromReply(version, QStringLiteral("slot"), reply);
    const std::optional<QByteArray> back = settings_file::Data(file);
    if (!back || *back != settings_file::DecodeHex(scpi::BlockPayload(reply))) {
        std::abort();
    }
    // What the instrument is sent of the bytes decodes to them again.
    const QByteArray argument = settings_file::BlockArgument(*back).toLatin1();
    const qsizetype digits = argument.size() > 1 ? argument.at(1) - '0' : 0;
    if (digits < 1 || digits > 9 || settings_file::DecodeHex(argument.mid(2 + digits)) != *back) {
        std::abort();
    }
    return 0;
}
