#pragma once

// Text from an instrument or a file put into a page: escaped for the place it goes, so that a
// name such as `<script>` or `"` shows as itself and never becomes markup.

#include <QByteArray>
#include <QString>

namespace web {

// For HTML text and for attribute values in double or single quotes, and for SVG (XML) text and
// attributes alike: & < > " ' and tab, CR and LF become character references, and other control
// characters the replacement mark, so a value cannot end its attribute or open a tag.
QByteArray EscapeMarkup(const QString& text);

// Whether a and b are equal, in a time that depends only on their lengths, so that how long a
// refusal takes says nothing of how much of a guessed token was right.
bool EqualInConstantTime(const QByteArray& a, const QByteArray& b);

}  // namespace web
