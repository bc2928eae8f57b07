/*
 * Builds a line edit whose validator refuses anything but 0 to 9 yet accepts empty text, so
 * callers must expect a blank field.
 */
#include "shell/widgets/digits_edit.h"

#include <QRegularExpressionValidator>

namespace shell {

QLineEdit* DigitsEdit(QWidget* parent, const QString& objectName, int maxLength) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    if (maxLength > 0) {
        edit->setMaxLength(maxLength);
    }
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

}  // namespace shell
