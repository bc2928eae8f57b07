/*
 * Builds the small dialogs in code and keeps their results in members, so the caller can read them
 * after the dialog has closed. The lock and logging-file dialogs override accept() to copy the
 * choice before the base class closes them. The users dialog is a snapshot taken when it is built.
 * The SCPI dialog stays open across many commands: Send() brackets each query with
 * SetWaiting(true) and SetWaiting(false) and then writes command and reply to the log through
 * Append().
 */
#include "shell/small_dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/settings_store.h"
#include "session/instrument.h"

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
    // The stored text is cut as well, since the settings may hold one longer than kMaxReason.
    reasonEdit_->setPlainText(
        platform::SettingsStore().Text(platform::setting::kLastReason).left(kMaxReason));
    connect(reasonEdit_, &QPlainTextEdit::textChanged, this, &CRequestControlDialog::ReasonChanged);
    // The signal was connected after the text was filled in, so the first check is made by hand;
    // without it OK would be enabled even over an empty reason.
    ReasonChanged();
}

void CRequestControlDialog::ReasonChanged() {
    const QString text = reasonEdit_->toPlainText();
    // With 85 characters pasted, setPlainText() puts back the first 80 and fires textChanged
    // again. That nested call sees 80, passes this test and sets the OK button, which is why the
    // outer call just returns.
    if (text.size() > kMaxReason) {
        QTextCursor cursor = reasonEdit_->textCursor();
        reasonEdit_->setPlainText(text.left(kMaxReason));
        // Replacing the text moves the cursor to the start; this puts it behind the last kept
        // character so that typing goes on there.
        cursor.setPosition(kMaxReason);
        reasonEdit_->setTextCursor(cursor);
        return;
    }
    ok_->setEnabled(!text.isEmpty());
}

void CRequestControlDialog::accept() {
    reason_ = reasonEdit_->toPlainText();
    // An empty reason does not overwrite the stored one, so the next dialog still opens with the
    // last real text.
    if (!reason_.isEmpty()) {
        platform::SettingsStore().WriteText(
            QString::fromLatin1(platform::setting::kLastReason.name), reason_);
    }
    QDialog::accept();
}

// Control is reported before a lock: if Ann holds the lock and Bob has control, the text names
// Bob. When this user holds the lock without having control, the control holder is not asked for
// and the text names this user as locking. Empty names count as nobody.
QString CUsersDialog::ControlText(const CInstrument& instrument) {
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

CUsersDialog::CUsersDialog(const CInstrument& instrument, QWidget* parent) : QDialog(parent) {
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
    // Room for two lines from the start, as a long user name makes the text wrap.
    text->setMinimumHeight(2 * text->fontMetrics().lineSpacing());
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

CSCPIDialog::CSCPIDialog(CInstrument& instrument, QWidget* parent)
    : QDialog(parent), instrument_(instrument) {
    setObjectName(QStringLiteral("ScpiDialog"));
    setWindowTitle(QStringLiteral("SCPI ") + instrument.Name());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Log"), this));
    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("log"));
    log_->setReadOnly(true);
    layout->addWidget(log_);
    layout->addWidget(new QLabel(QStringLiteral("Type Command"), this));
    command_ = new QLineEdit(this);
    command_->setObjectName(QStringLiteral("command"));
    layout->addWidget(command_);
    auto* row = new QHBoxLayout;
    auto* send = new QPushButton(QStringLiteral("&Send"), this);
    send->setObjectName(QStringLiteral("send"));
    // Return in the command line presses this button. The other buttons give up autoDefault,
    // because a dialog's push buttons otherwise become the default when they get the focus.
    send->setDefault(true);
    auto* idn = new QPushButton(QStringLiteral("Send *IDN?"), this);
    idn->setObjectName(QStringLiteral("sendIdn"));
    idn->setAutoDefault(false);
    auto* err = new QPushButton(QStringLiteral("Send :syst:err?"), this);
    err->setObjectName(QStringLiteral("sendErr"));
    err->setAutoDefault(false);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setAutoDefault(false);
    row->addWidget(send);
    row->addWidget(idn);
    row->addWidget(err);
    row->addStretch();
    row->addWidget(close);
    layout->addLayout(row);
    waitText_ = new QLabel(QStringLiteral("Waiting for reply\u2026"), this);
    waitText_->setObjectName(QStringLiteral("waitText"));
    // Kept in the layout while hidden, so the dialog does not jump when it shows.
    QSizePolicy keep = waitText_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    waitText_->setSizePolicy(keep);
    waitText_->hide();
    layout->addWidget(waitText_);
    // The buttons SetWaiting() turns off and on; Close is not among them.
    sendButtons_ = {send, idn, err};
    resize(520, 360);
    connect(send, &QPushButton::clicked, this, [this] {
        // An empty command line sends nothing, not even a bare line end.
        if (!command_->text().isEmpty()) {
            Send(command_->text());
        }
    });
    connect(idn, &QPushButton::clicked, this, [this] { Send(QStringLiteral("*IDN?")); });
    connect(err, &QPushButton::clicked, this, [this] { Send(QStringLiteral(":syst:err?")); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// Calls must come in pairs, true then false: each true pushes an override cursor for the whole
// application and each false pops one.
void CSCPIDialog::SetWaiting(bool waiting) {
    waiting_ = waiting;
    waitText_->setVisible(waiting);
    for (QPushButton* button : sendButtons_) {
        button->setEnabled(!waiting);
    }
    // Read-only rather than disabled, so the command line keeps its text and the focus during the
    // wait.
    command_->setReadOnly(waiting);
    if (waiting) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void CSCPIDialog::Send(const QString& command) {
    // Events are handled during the query, so another command could be asked for before the reply
    // is in. It is dropped, not queued.
    if (waiting_) {
        return;
    }
    QString reply;
    // The wait keeps the event loop running, so the sign of waiting is painted while it lasts.
    SetWaiting(true);
    // The line feed ends the command on its way to the instrument: "*IDN?" is sent as "*IDN?\n".
    const bool sent = instrument_.SendRawQuery(command + QLatin1Char('\n'), reply);
    SetWaiting(false);
    // The command is logged whether or not it was sent; a reply line follows only when the query
    // succeeded and brought some text.
    Append(command + QStringLiteral("\r\n"));
    if (sent && !reply.isEmpty()) {
        Append(reply + QStringLiteral("\r\n"));
    }
}

void CSCPIDialog::Append(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // insertPlainText() writes at the cursor and replaces a selection. The operator may have
    // clicked or selected in the log, so the cursor goes to the end first.
    log_->moveCursor(QTextCursor::End);
    log_->insertPlainText(shown);
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

QString CSCPIDialog::LogText() const {
    return log_->toPlainText();
}

// Returns bare file names without the folder: the sorted "*.log" names, then the sorted "*.txt"
// names. The patterns ignore case, and a folder that does not exist gives an empty list.
QStringList COpenLoggingFileDialog::LoggingFiles(const QString& folder) {
    const QDir dir(folder);
    QStringList names = dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    names += dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    return names;
}

COpenLoggingFileDialog::COpenLoggingFileDialog(const QString& folder, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("OpenLoggingFileDialog"));
    setWindowTitle(QStringLiteral("Open Logging File"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Logging file"), this));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("files"));
    // The list widget sorts the names again as one set: "b.log" followed by "a.txt" from
    // LoggingFiles() is shown as "a.txt", "b.log".
    list_->setSortingEnabled(true);
    list_->addItems(LoggingFiles(folder));
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &COpenLoggingFileDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &COpenLoggingFileDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &COpenLoggingFileDialog::accept);
}

void COpenLoggingFileDialog::accept() {
    QListWidgetItem* item = list_->currentItem();
    // An item can be current without being selected. In that case, or with an empty list, OK
    // leaves the dialog open and FileName() unchanged.
    if (item == nullptr || !item->isSelected()) {
        return;
    }
    fileName_ = item->text();
    QDialog::accept();
}

}  // namespace shell
