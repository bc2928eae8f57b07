#pragma once

// An edit field that takes digits only, for the dialogs' counts, periods and limits.

#include <QLineEdit>

namespace shell {

// maxLength 0 keeps the field's own limit.
QLineEdit* DigitsEdit(QWidget* parent, const QString& objectName, int maxLength = 0);

}  // namespace shell
