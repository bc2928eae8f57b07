#pragma once

// A field for a file name the operator types: characters a file name cannot hold and blanks at
// the start go as they are typed. A blank at the end stays while the caret stands after it, so
// a name of two words can be typed; it goes when the field is left, and Name() never has it.

#include <QLineEdit>

namespace shell {

class CFileNameEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit CFileNameEdit(QWidget* parent = nullptr);

    // The name as it is used: cleaned in full.
    QString Name() const;

private:
    void Clean();

    bool cleaning_ = false;
};

// The text and caret position after cleaning a name being typed with the caret at cursor.
struct TypedName {
    QString text;
    int cursor = 0;
};
TypedName CleanAsTyped(const QString& text, int cursor);

}  // namespace shell
