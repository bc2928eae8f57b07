/*
 * Cleans a typed file name on each change and once more, in full, when editing finishes.
 * CleanAsTyped() does the lenient pass and carries the caret along; Name() applies the strict one.
 */
#include "shell/widgets/file_name_edit.h"

#include "platform/safe_file.h"

namespace shell {

TypedName CleanAsTyped(const QString& text, int cursor) {
    TypedName typed;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool drop = platform::IsRemovedFromFileName(c) ||
                          (typed.text.isEmpty() && platform::IsFileNameEdge(c));
        if (!drop) {
            typed.text.append(c);
            if (i < cursor) {
                // Counts only kept characters before the caret: with the caret at 4 and one
                // earlier character dropped, it ends at 3.
                ++typed.cursor;
            }
        }
    }
    const bool typingAtEnd = cursor >= text.size();
    while (!typed.text.isEmpty() && platform::IsFileNameEdge(typed.text.back()) &&
           !(typingAtEnd && typed.text.back() == QLatin1Char(' '))) {
        typed.text.chop(1);
    }
    // The trimming above may have removed characters the caret was counted over.
    typed.cursor = qMin(typed.cursor, static_cast<int>(typed.text.size()));
    return typed;
}

CFileNameEdit::CFileNameEdit(QWidget* parent) : QLineEdit(parent) {
    // Connected first, so every other receiver of the change sees the cleaned text.
    connect(this, &QLineEdit::textChanged, this, &CFileNameEdit::Clean);
    connect(this, &QLineEdit::editingFinished, this, [this] {
        const QString name = Name();
        if (name != text()) {
            setText(name);
        }
    });
}

QString CFileNameEdit::Name() const {
    return platform::CleanFileName(text());
}

void CFileNameEdit::Clean() {
    // The setText() below emits textChanged and re-enters here; the flag ends that inner call.
    if (cleaning_) {
        return;
    }
    const TypedName typed = CleanAsTyped(text(), cursorPosition());
    if (typed.text != text()) {
        cleaning_ = true;
        setText(typed.text);
        setCursorPosition(typed.cursor);
        cleaning_ = false;
    }
}

}  // namespace shell
