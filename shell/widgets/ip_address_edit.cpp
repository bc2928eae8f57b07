/*
 * Splits an IPv4 address over four small line edits that behave like one field. Each
 * CIpAddressField handles its own keys and pastes and only signals what it wants: the next field,
 * the previous one, or a whole address to be shown. CIpAddressEdit owns the fields, answers those
 * signals by moving the focus, and passes pasted text through ParseDottedAddress() before it
 * touches a field.
 */
#include "shell/widgets/ip_address_edit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QValidator>

namespace shell {

namespace {

constexpr int kFieldDigits = 3;
constexpr int kLargest = 255;

// Digits only, and never a number above 255: "300" cannot even be typed.
class CByteValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Empty text is acceptable so that a field can be cleared. After "30" a further "0" would make
    // 300, which is Invalid, so the line edit refuses the key and keeps "30".
    State validate(QString& input, int& /*pos*/) const override {
        if (input.isEmpty()) {
            return Acceptable;
        }
        if (input.size() > kFieldDigits) {
            return Invalid;
        }
        for (const QChar c : input) {
            if (!c.isDigit()) {
                return Invalid;
            }
        }
        return input.toInt() <= kLargest ? Acceptable : Invalid;
    }
};

}  // namespace

std::optional<QList<int>> ParseDottedAddress(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return std::nullopt;
    }
    QList<int> numbers;
    for (const QString& part : parts) {
        const QString digits = part.trimmed();
        if (digits.isEmpty() || digits.size() > kFieldDigits) {
            return std::nullopt;
        }
        for (const QChar c : digits) {
            if (!c.isDigit()) {
                return std::nullopt;
            }
        }
        const int value = digits.toInt();
        if (value > kLargest) {
            return std::nullopt;
        }
        numbers.append(value);
    }
    return numbers;
}

CIpAddressField::CIpAddressField(QWidget* parent) : QLineEdit(parent) {
    setValidator(new CByteValidator(this));
    setMaxLength(kFieldDigits);
    setAlignment(Qt::AlignCenter);
    setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
}

void CIpAddressField::keyPressEvent(QKeyEvent* event) {
    // Taken before the base class sees it, because the three-character limit would cut a dotted
    // address down to its first digits.
    if (event->matches(QKeySequence::Paste)) {
        PasteFromClipboard();
        return;
    }
    const QString typed = event->text();
    if (typed == QStringLiteral(".") || typed == QStringLiteral(" ")) {
        // Right after a field filled itself the dot only confirms it.
        if (!text().isEmpty() && !hasSelectedText()) {
            emit NextFieldWanted();
        }
        return;
    }
    if (event->key() == Qt::Key_Backspace && text().isEmpty()) {
        emit PreviousFieldWanted();
        return;
    }
    if (event->key() == Qt::Key_Right && cursorPosition() == text().size()) {
        emit NextFieldWanted();
        return;
    }
    if (event->key() == Qt::Key_Left && cursorPosition() == 0) {
        emit PreviousFieldWanted();
        return;
    }
    // The text is compared across the base call because the validator may have refused the digit.
    // The focus moves on only when the change left three digits with the caret behind them, so
    // correcting a digit in the middle stays in the field.
    const QString before = text();
    QLineEdit::keyPressEvent(event);
    if (!typed.isEmpty() && typed.at(0).isDigit() && text() != before &&
        text().size() == kFieldDigits && cursorPosition() == kFieldDigits) {
        emit NextFieldWanted();
    }
}

void CIpAddressField::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QStringLiteral("edit-paste")) {
            // The stock action is wired to the line edit's own paste, which would cut the address;
            // it must be unhooked, or both would run.
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, &CIpAddressField::PasteFromClipboard);
        }
    }
    menu->exec(event->globalPos());
    delete menu;
}

void CIpAddressField::PasteFromClipboard() {
    const QString pasted = QApplication::clipboard()->text().trimmed();
    if (pasted.contains(QLatin1Char('.'))) {
        emit AddressPasted(pasted);
        return;
    }
    // A plain number goes where the cursor is, as far as the field allows it.
    insert(pasted);
}

CIpAddressEdit::CIpAddressEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (int i = 0; i < 4; ++i) {
        fields_[i] = new CIpAddressField(this);
        fields_[i]->setObjectName(QStringLiteral("ipField%1").arg(i));
        layout->addWidget(fields_[i]);
        if (i < 3) {
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        }
        connect(fields_[i], &CIpAddressField::NextFieldWanted, this, [this, i] {
            if (i < 3) {
                FocusField(i + 1);
            }
        });
        connect(fields_[i], &CIpAddressField::PreviousFieldWanted, this, [this, i] {
            if (i > 0) {
                FocusField(i - 1);
                // Drops the selection made by FocusField(), so the next Backspace removes one
                // digit and not the whole number.
                fields_[i - 1]->end(false);
            }
        });
        connect(fields_[i], &CIpAddressField::AddressPasted, this, [this](const QString& text) {
            if (SetText(text)) {
                FocusField(3);
                fields_[3]->end(false);
            } else {
                QApplication::beep();
            }
        });
    }
    layout->addStretch();
    setFocusProxy(fields_[0]);
}

void CIpAddressEdit::FocusField(int index) {
    fields_[index]->setFocus(Qt::OtherFocusReason);
    fields_[index]->selectAll();
}

bool CIpAddressEdit::SetText(const QString& text) {
    // Parsed completely before the first field is written, so a bad text cannot leave a mixture of
    // old and new numbers.
    const std::optional<QList<int>> numbers = ParseDottedAddress(text);
    if (!numbers) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        fields_[i]->setText(QString::number(numbers->at(i)));
    }
    return true;
}

bool CIpAddressEdit::IsEmpty() const {
    for (const QLineEdit* field : fields_) {
        if (!field->text().isEmpty()) {
            return false;
        }
    }
    return true;
}

QString CIpAddressEdit::Text() const {
    QStringList parts;
    for (const QLineEdit* field : fields_) {
        parts.append(QString::number(field->text().toInt()));
    }
    return parts.join(QLatin1Char('.'));
}

}  // namespace shell
