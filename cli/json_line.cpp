/*
 * Builds one JSON object as text. The body is kept without its braces and grows with each added
 * member, a key first and its value straight after, and the braces are put on when the object is
 * asked for. Keys are not checked for repeats, so adding one twice writes it twice.
 */
#include "cli/json_line.h"

#include <cstdio>

namespace cli {

QByteArray JsonLine::Quote(const QString& text) {
    QByteArray out = "\"";
    // Walks UTF-8 bytes; those of non-ASCII characters are 0x80 or above and pass through
    // unchanged.
    for (const char c : text.toUtf8()) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out +=
                        QByteArray("\\u00") + QByteArray::number(static_cast<unsigned char>(c), 16)
                                                  .rightJustified(2, '0');
                } else {
                    out += c;
                }
        }
    }
    return out + '"';
}

void JsonLine::Key(const char* key) {
    // An empty body means the first member, which takes no comma.
    if (!body_.isEmpty()) {
        body_ += ',';
    }
    body_ += Quote(QString::fromUtf8(key)) + ':';
}

JsonLine& JsonLine::Add(const char* key, const QString& value) {
    Key(key);
    body_ += Quote(value);
    return *this;
}

JsonLine& JsonLine::Add(const char* key, qint64 value) {
    Key(key);
    body_ += QByteArray::number(value);
    return *this;
}

JsonLine& JsonLine::Add(const char* key, bool value) {
    Key(key);
    body_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::AddRaw(const char* key, const QByteArray& json) {
    Key(key);
    body_ += json;
    return *this;
}

JsonLine& JsonLine::AddNull(const char* key) {
    Key(key);
    body_ += "null";
    return *this;
}

void JsonLine::Print() const {
    const QByteArray line = Object() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    // Without the flush, a line written to a pipe could wait in the buffer.
    std::fflush(stdout);
}

}  // namespace cli
