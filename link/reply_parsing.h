#pragma once

// Pure functions over reply texts and bytes; the readers and the session layer share them.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace scpi {

// Splits at separator; a separator inside single or double quotes does not split (the quotes
// stay in the pieces); empty pieces are kept.
QStringList SplitOutsideQuotes(const QString& text, QChar separator, bool singleQuotesCount = true);

// A text of two or more characters that starts and ends with the same quote (double or single)
// loses both quotes; others are unchanged.
QString Unquote(const QString& text);

// The decimal value of the leading digits (after an optional sign); 0 when there are none.
qint64 LeadingNumber(const QString& text);

QString TrimTrailingBlanks(const QString& text);

struct Identification {
    QString maker;
    QString product;
    QString serial;
    QString version;
};
// The *IDN? reply: exactly four comma-separated fields, trimmed and unquoted.
std::optional<Identification> ParseIdentification(const QString& text);

// Whether raw text is a query that brings a reply: "?" just before the final character, or a
// "?" just before a blank that follows at least one character.
bool IsQuery(const QByteArray& text);

// A whole reply that is one NR1 number: blanks around it, an optional sign, decimal digits and
// nothing else (a line end is taken as a blank); nothing when it is not one or overflows.
std::optional<qint64> WholeNumber(const QString& text);

// The error-queue reply means "no error": its code, before the comma, is the number zero, with
// or without a sign ("+0,\"No error\"", "0,\"No error\"", " 0").
bool IsNoError(const QByteArray& reply);

// A definite-length block's header length ("#", the digit d, then d digits), or 0 when the
// bytes do not start with a complete header.
qsizetype BlockHeaderLength(const QByteArray& bytes);
// The bytes after the block header (all bytes when there is none).
QByteArray BlockPayload(const QByteArray& bytes);

// Latin-1 keeps one character per byte, so byte counts and block lengths stay the same in text.
inline QString FromWire(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}
inline QByteArray ToWire(const QString& text) {
    return text.toLatin1();
}

}  // namespace scpi
