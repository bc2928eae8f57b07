/*
 * Asks for a reason of at most 80 characters and hands it out through Reason(). The edit starts
 * with the text stored last time, ReasonChanged() enforces the limit and allows OK only for a
 * non-empty text, and accept() stores the result.
 */
#include "shell/dialogs/request_control_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/settings_store.h"

namespace shell {

CRequestControlDialog::CRequestControlDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LockDialog"));
    setWindowTitle(QStringLiteral("Lock Instrument"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Reason for locking instrument:"), this));
    reasonEdit_ = new QPlainTextEdit(this);
    reasonEdit_->setObjectName(QStringLiteral("reasonEdit"));
    // Tab moves on to the buttons instead of putting a tab character into the reason.
    reasonEdit_->setTabChangesFocus(true);
    layout->addWidget(reasonEdit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CRequestControlDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRequestControlDialog::reject);
    reasonEdit_->setPlainText(
        platform::SettingsStore().Text(platform::setting::kLastReason).left(kMaxReason));
    connect(reasonEdit_, &QPlainTextEdit::textChanged, this, &CRequestControlDialog::ReasonChanged);
    // The text was filled in before the signal was connected, so the first state of OK is set by
    // hand.
    ReasonChanged();
}

void CRequestControlDialog::ReasonChanged() {
    const QString text = reasonEdit_->toPlainText();
    // With 85 characters pasted, setPlainText() keeps the first 80 and emits textChanged, which
    // enters this method again; that inner call sets OK, so the outer one returns. The cursor is
    // put back at the end because setPlainText() moves it to the start.
    if (text.size() > kMaxReason) {
        QTextCursor cursor = reasonEdit_->textCursor();
        reasonEdit_->setPlainText(text.left(kMaxReason));
        cursor.setPosition(kMaxReason);
        reasonEdit_->setTextCursor(cursor);
        return;
    }
    ok_->setEnabled(!text.isEmpty());
}

void CRequestControlDialog::accept() {
    reason_ = reasonEdit_->toPlainText();
    // An empty reason leaves the stored one as it was.
    if (!reason_.isEmpty()) {
        platform::SettingsStore().WriteText(
            QString::fromLatin1(platform::setting::kLastReason.name), reason_);
    }
    QDialog::accept();
}

}  // namespace shell
