#include "web/web_text.h"

#include <QCryptographicHash>

namespace web {

QByteArray EscapeMarkup(const QString& text) {
    QByteArray out;
    out.reserve(text.size() + 16);
    // By code point, so a character outside the basic plane is copied whole.
    for (const char32_t u : text.toUcs4()) {
        switch (u) {
            case U'&':
                out += "&amp;";
                break;
            case U'<':
                out += "&lt;";
                break;
            case U'>':
                out += "&gt;";
                break;
            case U'"':
                out += "&quot;";
                break;
            case U'\'':
                out += "&#39;";
                break;
            default:
                if (u == U'\t' || u == U'\n' || u == U'\r') {
                    out += "&#" + QByteArray::number(static_cast<int>(u)) + ';';
                } else if (u < 0x20 || u == 0x7f || (u >= 0xd800 && u < 0xe000)) {
                    // Not allowed in XML even as a reference: shown as the replacement mark.
                    out += "\xef\xbf\xbd";
                } else if (u < 0x80) {
                    out += static_cast<char>(u);
                } else {
                    out += QString::fromUcs4(&u, 1).toUtf8();
                }
        }
    }
    return out;
}

bool EqualInConstantTime(const QByteArray& a, const QByteArray& b) {
    // Both sides hashed first, so the comparison runs over the same length whatever was sent.
    const QByteArray ha = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray hb = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (qsizetype i = 0; i < ha.size(); ++i) {
        difference |= static_cast<unsigned char>(ha[i] ^ hb[i]);
    }
    return difference == 0;
}

}  // namespace web
