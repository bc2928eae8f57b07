/*
 * Gathers notification texts in a read-only view that follows the newest line, and counts the
 * lines that arrive while another window is active. AddText() writes straight into a visible
 * window; before that it parks the text in pending_, which showEvent() empties in arrival order.
 * Activating the window clears the count. OK runs through done(), which informs the parent before
 * the dialog goes away.
 */
#include "shell/dialogs/notify_event_display_dialog.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "platform/posted_message.h"

namespace shell {

CNotifyEventDisplayDialog::CNotifyEventDisplayDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("EventNotifications"));
    setWindowTitle(QStringLiteral("Event Notifications"));
    setModal(false);
    // The dialog is deleted once it closes, so the parent must drop its pointer when the message
    // from done() arrives.
    setAttribute(Qt::WA_DeleteOnClose);
    // Events come while the operator works elsewhere: the window comes up without the focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QHBoxLayout;
    heading->addWidget(new QLabel(QStringLiteral("Recent events"), this));
    heading->addStretch();
    newLinesLabel_ = new QLabel(this);
    newLinesLabel_->setObjectName(QStringLiteral("newLines"));
    heading->addWidget(newLinesLabel_);
    layout->addLayout(heading);
    events_ = new QTextEdit(this);
    events_->setObjectName(QStringLiteral("events"));
    events_->setReadOnly(true);
    events_->setAcceptRichText(false);
    events_->setUndoRedoEnabled(false);
    events_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(events_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    resize(460, 260);
}

bool CNotifyEventDisplayDialog::AddText(const QString& text) {
    std::unique_lock lock(lock_, kLockWait);
    if (!lock.owns_lock()) {
        return false;
    }
    // A parked text counts as accepted, because showEvent() will write it later.
    if (!isVisible()) {
        pending_.append(text);
        return true;
    }
    Show(text);
    return true;
}

// Adds no line break of its own: a text without one at its end runs into the next. The cursor goes
// to the end first, as insertPlainText() writes at the cursor, which a click may have moved.
void CNotifyEventDisplayDialog::Show(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    events_->moveCursor(QTextCursor::End);
    events_->insertPlainText(shown);
    events_->verticalScrollBar()->setValue(events_->verticalScrollBar()->maximum());
    if (!isActiveWindow()) {
        // Blank pieces do not count: "A\r\nB\r\n" splits into "A", "B" and an empty piece, which
        // adds 2.
        for (const QStringView line : QStringView(shown).split(QLatin1Char('\n'))) {
            newLines_ += line.trimmed().isEmpty() ? 0 : 1;
        }
        ShowNewLines();
    }
}

void CNotifyEventDisplayDialog::ShowNewLines() {
    newLinesLabel_->setText(newLines_ == 0   ? QString()
                            : newLines_ == 1 ? QStringLiteral("1 new line")
                                             : QStringLiteral("%1 new lines").arg(newLines_));
}

void CNotifyEventDisplayDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The event comes on losing activation as well as on gaining it, hence the isActiveWindow()
    // test.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && newLines_ != 0) {
        newLines_ = 0;
        ShowNewLines();
    }
}

QString CNotifyEventDisplayDialog::Text() const {
    return events_->toPlainText();
}

void CNotifyEventDisplayDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    std::unique_lock lock(lock_, kLockWait);
    if (!lock.owns_lock()) {
        return;
    }
    // Emptying the list in the same step keeps a later show event from writing the texts twice.
    // After a lock timeout they stay in pending_ for the next show event.
    const QStringList waiting = std::exchange(pending_, {});
    for (const QString& text : waiting) {
        Show(text);
    }
}

void CNotifyEventDisplayDialog::reject() {}

void CNotifyEventDisplayDialog::closeEvent(QCloseEvent* event) {
    // The close box; "OK" closes through done(), which does not come here.
    event->ignore();
}

void CNotifyEventDisplayDialog::done(int result) {
    // The flag is set before the message goes out, so a repeated done() does not tell the parent
    // twice.
    if (!closed_) {
        closed_ = true;
        platform::SendNumberedMessage(parent(), kClosedMessage);
    }
    QDialog::done(result);
}

}  // namespace shell
