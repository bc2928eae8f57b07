/*
 * Splits a received byte stream into SCPI messages, units and arguments, and converts single
 * arguments to and from values. FindMessageEnd finds where a message ends, SplitUnits cuts it at
 * semicolons, ParseUnit separates header and arguments, and SplitArguments cuts those at commas.
 * MatchHeader then compares a header with a command pattern. The cutting steps share one rule: a
 * separator inside quotes or a definite-length block is data. The functions keep no state between
 * calls, and the parsers report unusable input as nullopt.
 */
#include "simulator/scpi_syntax.h"

#include <cctype>

namespace sim::scpi {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads the header of a definite-length block starting at buffer[i] == '#'. Gives the index just
// after the payload, -1 when more bytes are needed, or -2 when it is no block header.
qsizetype SkipBlock(QByteArrayView buffer, qsizetype i) {
    if (i + 1 >= buffer.size()) {
        return -1;
    }
    const char d = buffer[i + 1];
    if (!IsDigit(d) || d == '0') {
        return -2;  // "#0" (indefinite) and "#" followed by other text are not definite blocks
    }
    // The digit after '#' says how many length digits follow. In "#210abcdefghij" it is 2, the
    // length is 10, and the end lies 2 + 2 + 10 = 14 bytes after the '#'.
    const qsizetype digits = d - '0';
    if (i + 2 + digits > buffer.size()) {
        return -1;
    }
    qsizetype length = 0;
    for (qsizetype k = 0; k < digits; ++k) {
        const char c = buffer[i + 2 + k];
        if (!IsDigit(c)) {
            return -2;
        }
        length = length * 10 + (c - '0');
    }
    const qsizetype end = i + 2 + digits + length;
    // An end equal to the buffer size is fine: the payload has arrived in full and nothing follows
    // it yet.
    return end > buffer.size() ? -1 : end;
}

// Calls onSeparator(index) for every separator outside quotes and block payloads.
template <typename Fn>
void ScanSeparators(QByteArrayView text, char separator, Fn onSeparator) {
    char quote = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;  // a doubled quote closes and reopens: same state either way
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            const qsizetype end = SkipBlock(text, i);
            // When the block is incomplete or no block at all, the '#' counts as an ordinary
            // character and scanning goes on behind it.
            if (end > 0) {
                // One less than the end, because the loop's own increment then lands on the first
                // byte after the payload.
                i = end - 1;
            }
        } else if (c == separator) {
            onSeparator(i);
        }
    }
}

QByteArray Trimmed(QByteArrayView v) {
    return v.toByteArray().trimmed();
}

}  // namespace

// Scans from the start of the buffer on each call, so the caller can pass the same bytes again
// with more appended. A frame returned as constructed means that no message end was found yet.
Frame FindMessageEnd(QByteArrayView buffer, qsizetype maxLength) {
    Frame frame;
    char quote = 0;
    for (qsizetype i = 0; i < buffer.size(); ++i) {
        const char c = buffer[i];
        if (quote != 0) {
            if (c != '\n') {
                if (c == quote) {
                    quote = 0;
                }
                continue;
            }
            quote = 0;  // an unterminated string ends with its message, as instruments do
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (c == '#') {
            const qsizetype end = SkipBlock(buffer, i);
            // Leaves the loop, not the function, so that an oversized unfinished block still meets
            // the length check below.
            if (end == -1) {
                break;  // the block's payload has not all arrived
            }
            if (end > 0) {
                i = end - 1;
                continue;
            }
        }
        if (c == '\n') {
            frame.status = Frame::Status::kComplete;
            // A carriage return before the newline is left out of the length but is consumed:
            // "*IDN?\r\n" gives length 5 and consumed 7.
            frame.length = (i > 0 && buffer[i - 1] == '\r') ? i - 1 : i;
            frame.consumed = i + 1;
            return frame;
        }
    }
    // Reached when no end was found, so the limit applies to unfinished input; a complete message
    // has already returned. All bytes count as consumed, so the caller can drop them.
    if (buffer.size() > maxLength) {
        frame.status = Frame::Status::kTooLong;
        frame.consumed = buffer.size();
    }
    return frame;
}

QList<QByteArray> SplitUnits(QByteArrayView message) {
    QList<QByteArray> units;
    qsizetype start = 0;
    // Takes the text from start up to a separator, then moves start past it. The call after the
    // scan adds the last piece, which has no separator behind it.
    auto add = [&](qsizetype end) {
        QByteArray unit = Trimmed(message.sliced(start, end - start));
        // Blank units vanish, so "A;;B;" gives two.
        if (!unit.isEmpty()) {
            units.append(unit);
        }
        start = end + 1;
    };
    ScanSeparators(message, ';', add);
    add(message.size());
    return units;
}

// Turns ":sens:data? 1,2" into the header "SENS:DATA", the query flag and the arguments "1,2".
Unit ParseUnit(QByteArrayView unit) {
    Unit result;
    qsizetype i = 0;
    while (i < unit.size() && !IsSpace(unit[i])) {
        ++i;
    }
    // Upper case is what MatchHeader expects. The arguments are cut from the original text and
    // keep their case.
    QByteArray header = unit.first(i).toByteArray().toUpper();
    while (header.startsWith(':')) {
        header.remove(0, 1);
    }
    if (header.endsWith('?')) {
        result.query = true;
        header.chop(1);
    }
    result.header = header;
    result.arguments = Trimmed(unit.sliced(i));
    return result;
}

QList<QByteArray> SplitArguments(QByteArrayView arguments) {
    QList<QByteArray> pieces;
    // Blank input means no arguments, not one empty argument. Between commas empty pieces are
    // kept, so "1,,3" gives three and the positions hold.
    if (Trimmed(arguments).isEmpty()) {
        return pieces;
    }
    qsizetype start = 0;
    auto add = [&](qsizetype end) {
        pieces.append(Trimmed(arguments.sliced(start, end - start)));
        start = end + 1;
    };
    ScanSeparators(arguments, ',', add);
    add(arguments.size());
    return pieces;
}

// The pattern marks the short form by its capitals. "SENSe:DATA" accepts "SENS:DATA" and
// "SENSE:DATA" but not "SENSEX:DATA", nor "SENS" alone. The header must already be in capitals,
// without leading colon or question mark, as ParseUnit leaves it.
bool MatchHeader(QByteArrayView header, QByteArrayView pattern) {
    // node by node, without allocating: the command table is searched for every message
    qsizetype h = 0;
    qsizetype p = 0;
    while (true) {
        qsizetype hEnd = h;
        while (hEnd < header.size() && header[hEnd] != ':') {
            ++hEnd;
        }
        qsizetype pEnd = p;
        while (pEnd < pattern.size() && pattern[pEnd] != ':') {
            ++pEnd;
        }
        const QByteArrayView node = header.sliced(h, hEnd - h);
        const QByteArrayView mnemonic = pattern.sliced(p, pEnd - p);
        // the long form: the whole mnemonic in capitals
        bool isLong = node.size() == mnemonic.size();
        for (qsizetype i = 0; isLong && i < node.size(); ++i) {
            isLong =
                node[i] == static_cast<char>(std::toupper(static_cast<unsigned char>(mnemonic[i])));
        }
        // the short form: the mnemonic's capitals (and digits, and "*")
        bool isShort = !isLong;
        // Counts the node's characters matched so far. It must reach the node's full size, or a
        // node with extra characters behind the short form would pass.
        qsizetype k = 0;
        for (qsizetype i = 0; isShort && i < mnemonic.size(); ++i) {
            if (std::islower(static_cast<unsigned char>(mnemonic[i]))) {
                continue;
            }
            isShort = k < node.size() && node[k] == mnemonic[i];
            ++k;
        }
        if (!isLong && !(isShort && k == node.size())) {
            return false;
        }
        const bool headerDone = hEnd >= header.size();
        const bool patternDone = pEnd >= pattern.size();
        // Both have to end at the same node, otherwise one is just a prefix of the other.
        if (headerDone || patternDone) {
            return headerDone && patternDone;
        }
        h = hEnd + 1;
        p = pEnd + 1;
    }
}

std::optional<QString> ParseString(QByteArrayView argument) {
    const QByteArray text = Trimmed(argument);
    if (text.size() < 2) {
        return std::nullopt;
    }
    const char quote = text.front();
    if ((quote != '"' && quote != '\'') || text.back() != quote) {
        return std::nullopt;
    }
    QByteArray inner;
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        inner.append(text[i]);
        // The bound keeps the closing quote from being taken as the second of a pair. "a""b" in
        // double quotes yields a"b.
        if (text[i] == quote && i + 2 < text.size() && text[i + 1] == quote) {
            ++i;  // a doubled quote stands for one
        }
    }
    return QString::fromLatin1(inner);
}

QString ParseText(QByteArrayView argument) {
    if (auto s = ParseString(argument)) {
        return *s;
    }
    return QString::fromLatin1(Trimmed(argument));
}

std::optional<qint64> ParseInteger(QByteArrayView argument) {
    const QByteArray text = Trimmed(argument);
    bool ok = false;
    // Tried first because it is exact over the whole 64-bit range, while a double is exact for
    // integers up to 53 bits.
    const qint64 value = text.toLongLong(&ok, 10);
    if (ok) {
        return value;
    }
    // SCPI numeric data may carry a decimal point or exponent ("1.0E3")
    const double d = text.toDouble(&ok);
    // Accepts whole values: "1.0E3" gives 1000, while "1.5" is cut to 1, differs and is refused.
    if (ok && d == static_cast<double>(static_cast<qint64>(d))) {
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

std::optional<double> ParseNumber(QByteArrayView argument) {
    bool ok = false;
    const double value = Trimmed(argument).toDouble(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> ParseBoolean(QByteArrayView argument) {
    const QByteArray text = Trimmed(argument).toUpper();
    if (text == "ON" || text == "1") {
        return true;
    }
    if (text == "OFF" || text == "0") {
        return false;
    }
    // Other whole numbers count as true unless zero: "2" is true and "0.0" is false, but "0.5"
    // gives nullopt.
    if (auto n = ParseInteger(text)) {
        return *n != 0;
    }
    return std::nullopt;
}

std::optional<QByteArray> ParseBlock(QByteArrayView argument) {
    const QByteArray text = Trimmed(argument);
    if (text.size() < 2 || text[0] != '#' || !IsDigit(text[1]) || text[1] == '0') {
        return std::nullopt;
    }
    const qsizetype digits = text[1] - '0';
    if (text.size() < 2 + digits) {
        return std::nullopt;
    }
    qsizetype length = 0;
    for (qsizetype k = 0; k < digits; ++k) {
        const char c = text[2 + k];
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        length = length * 10 + (c - '0');
    }
    // The payload must fill the rest of the argument exactly: "#15hello" passes, "#15hell" and
    // "#15hello!" do not.
    if (text.size() - 2 - digits != length) {
        return std::nullopt;
    }
    return text.sliced(2 + digits);
}

QByteArray Quote(const QString& text) {
    QByteArray inner = text.toLatin1();
    // Doubling the inner quotes is what ParseString undoes.
    inner.replace("\"", "\"\"");
    return '"' + inner + '"';
}

QByteArray Block(QByteArrayView payload) {
    const QByteArray length = QByteArray::number(payload.size());
    // Twelve bytes get the prefix "#212": two length digits, then 12. An empty payload gives
    // "#10".
    return '#' + QByteArray::number(length.size()) + length + payload.toByteArray();
}

QByteArray SignedDecimal(qint64 value) {
    // Zero gets a plus as well; a negative number brings its own sign.
    return (value >= 0 ? QByteArray("+") : QByteArray()) + QByteArray::number(value);
}

}  // namespace sim::scpi
