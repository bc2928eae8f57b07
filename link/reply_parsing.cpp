#include "link/reply_parsing.h"

namespace scpi {

QStringList SplitOutsideQuotes(const QString& text, QChar separator, bool singleQuotesCount) {
    QStringList pieces;
    QString current;
    QChar openQuote;
    for (const QChar c : text) {
        if (!openQuote.isNull()) {
            if (c == openQuote) {
                openQuote = QChar();
            }
            current += c;
        } else if (c == QLatin1Char('"') || (singleQuotesCount && c == QLatin1Char('\''))) {
            openQuote = c;
            current += c;
        } else if (c == separator) {
            pieces.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    pieces.append(current);
    return pieces;
}

QString Unquote(const QString& text) {
    if (text.size() < 2) {
        return text;
    }
    const QChar first = text.front();
    if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && text.back() == first) {
        return text.mid(1, text.size() - 2);
    }
    return text;
}

qint64 LeadingNumber(const QString& text) {
    qsizetype at = 0;
    while (at < text.size() && text.at(at) == QLatin1Char(' ')) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text.at(at) == QLatin1Char('+') || text.at(at) == QLatin1Char('-'))) {
        negative = text.at(at) == QLatin1Char('-');
        ++at;
    }
    qint64 value = 0;
    for (; at < text.size() && text.at(at).isDigit(); ++at) {
        if (value > (Q_INT64_C(0x7FFFFFFFFFFFFFFF) - 9) / 10) {
            break;  // further digits would overflow; the leading part is what counts
        }
        value = value * 10 + text.at(at).digitValue();
    }
    return negative ? -value : value;
}

QString TrimTrailingBlanks(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) {
        --end;
    }
    return text.left(end);
}

std::optional<Identification> ParseIdentification(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QStringList fields = SplitOutsideQuotes(text, QLatin1Char(','));
    if (fields.size() != 4) {
        return std::nullopt;
    }
    for (QString& field : fields) {
        field = Unquote(field.trimmed());
    }
    return Identification{fields[0], fields[1], fields[2], fields[3]};
}

bool IsQuery(const QByteArray& text) {
    if (text.size() < 2) {
        return false;
    }
    if (text.at(text.size() - 2) == '?') {
        return true;
    }
    const qsizetype blank = text.indexOf(' ');
    return blank > 0 && text.at(blank - 1) == '?';
}

std::optional<qint64> WholeNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    qsizetype at = 0;
    if (at < trimmed.size() &&
        (trimmed.at(at) == QLatin1Char('+') || trimmed.at(at) == QLatin1Char('-'))) {
        ++at;
    }
    if (at == trimmed.size()) {
        return std::nullopt;
    }
    for (qsizetype i = at; i < trimmed.size(); ++i) {
        if (trimmed.at(i) < QLatin1Char('0') || trimmed.at(i) > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

bool IsNoError(const QByteArray& reply) {
    const qsizetype comma = reply.indexOf(',');
    const auto code = WholeNumber(FromWire(comma < 0 ? reply : reply.left(comma)));
    return code && *code == 0;
}

qsizetype BlockHeaderLength(const QByteArray& bytes) {
    if (bytes.size() < 2 || bytes.at(0) != '#' || bytes.at(1) < '0' || bytes.at(1) > '9') {
        return 0;
    }
    const qsizetype length = 2 + (bytes.at(1) - '0');
    return bytes.size() >= length ? length : 0;
}

QByteArray BlockPayload(const QByteArray& bytes) {
    return bytes.mid(BlockHeaderLength(bytes));
}

}  // namespace scpi
