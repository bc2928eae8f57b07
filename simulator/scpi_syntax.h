#pragma once

// SCPI message syntax as the simulator reads and writes it: framing of the byte stream into
// messages, splitting into program units, headers, arguments, strings and definite-length
// blocks. Pure functions over bytes; the sockets only move bytes.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace sim::scpi {

// Where the first complete message of a stream buffer ends. A message ends at an LF that is
// outside quotes and outside the payload of a definite-length block; a CR before it is dropped.
struct Frame {
    enum class Status { kNeedMore, kComplete, kTooLong };
    Status status = Status::kNeedMore;
    qsizetype length = 0;    // bytes of the message, without CR LF
    qsizetype consumed = 0;  // bytes to drop from the buffer, terminator included
};
Frame FindMessageEnd(QByteArrayView buffer, qsizetype maxLength);

// The program units of one message, split at ";" outside quotes and blocks, each trimmed;
// empty units are dropped.
QList<QByteArray> SplitUnits(QByteArrayView message);

// One program unit: header (upper case, without leading colon and without the "?"), whether it
// is a query, and the argument text after the first white space (trimmed).
struct Unit {
    QByteArray header;
    bool query = false;
    QByteArray arguments;
};
Unit ParseUnit(QByteArrayView unit);

// Arguments split at "," outside quotes and blocks, each trimmed; an empty text gives no
// arguments, empty pieces between commas are kept.
QList<QByteArray> SplitArguments(QByteArrayView arguments);

// Matches an upper-cased header against a pattern of colon-separated mnemonics written in SCPI
// style ("SYSTem:ERRor"): each node matches its short form (the capitals) or its long form.
// A leading "*" is literal ("*IDN").
bool MatchHeader(QByteArrayView header, QByteArrayView pattern);

// A quoted string argument ("..." or '...', the quote doubled inside) without its quotes;
// nothing when the argument is not a quoted string.
std::optional<QString> ParseString(QByteArrayView argument);
// A string argument quoted or bare (SCPI character data); bare text is taken as it stands.
QString ParseText(QByteArrayView argument);
// Decimal integer with optional sign; nothing when malformed.
std::optional<qint64> ParseInteger(QByteArrayView argument);
// Decimal number; nothing when malformed.
std::optional<double> ParseNumber(QByteArrayView argument);
// 0/1/ON/OFF; nothing when malformed.
std::optional<bool> ParseBoolean(QByteArrayView argument);
// Payload of a definite-length block "#<d><len><payload>"; nothing when the header is malformed
// or the payload length differs from the header's.
std::optional<QByteArray> ParseBlock(QByteArrayView argument);

// A text in double quotes, a double quote inside it doubled.
QByteArray Quote(const QString& text);
// A definite-length block around the payload (no terminator).
QByteArray Block(QByteArrayView payload);
// Signed decimal as SCPI status registers are replied: "+0", "+8194", "-5".
QByteArray SignedDecimal(qint64 value);

}  // namespace sim::scpi
