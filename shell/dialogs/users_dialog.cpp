/*
 * Shows an instrument's users and, below them, one sentence on who controls it or has locked it.
 * Both are read once, while the constructor runs, so an open dialog does not follow later changes.
 */
#include "shell/dialogs/users_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "session/instrument.h"

namespace shell {

// Control outranks the lock: a lock is reported only when no controlling name was found. While
// this user holds the lock without control, ControlHolder is not asked, so the sentence names this
// user's lock; with both, it says this user is controlling.
QString CUsersDialog::ControlText(const session::CInstrument& instrument) {
    QString controlling;
    QString locking;
    if (instrument.LockedByMe()) {
        locking = instrument.UserName();
    } else {
        locking = instrument.LockHolder();
    }
    if (instrument.ControlledByMe()) {
        controlling = instrument.UserName();
    } else if (!instrument.LockedByMe()) {
        controlling = instrument.ControlHolder();
    }
    if (!controlling.isEmpty()) {
        return controlling + QStringLiteral(" is controlling the instrument");
    }
    if (!locking.isEmpty()) {
        return locking + QStringLiteral(" has locked control of the instrument");
    }
    return QStringLiteral("No user is controlling the instrument");
}

CUsersDialog::CUsersDialog(const session::CInstrument& instrument, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("UsersDialog"));
    setWindowTitle(QStringLiteral("Connected Users"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Connected users:"), this));
    auto* list = new QListWidget(this);
    list->setObjectName(QStringLiteral("usersList"));
    list->addItems(instrument.Users());
    layout->addWidget(list);
    auto* text = new QLabel(ControlText(instrument), this);
    text->setObjectName(QStringLiteral("controlText"));
    text->setWordWrap(true);
    // Leaves room for two lines, so a long name that wraps the sentence still fits.
    text->setMinimumHeight(2 * text->fontMetrics().lineSpacing());
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

}  // namespace shell
