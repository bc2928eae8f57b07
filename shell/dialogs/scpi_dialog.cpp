/*
 * Sends typed or preset SCPI commands to one instrument and logs each with its reply. The buttons
 * lead to Send(), which turns the waiting state on, starts the query and, once it finishes, turns
 * the state off and fills the log. Only one command is under way at a time. The instrument is held
 * by reference and must outlive the dialog.
 */
#include "shell/dialogs/scpi_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "link/reply_parsing.h"
#include "session/instrument.h"

namespace shell {

CSCPIDialog::CSCPIDialog(session::CInstrument& instrument, QWidget* parent)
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
    // Enter in the command line presses this button. The others give up autoDefault, or they would
    // become the default when focused.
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
    // Close is left out, so the dialog can be closed while a reply is awaited.
    sendButtons_ = {send, idn, err};
    resize(520, 360);
    connect(send, &QPushButton::clicked, this, [this] {
        if (!command_->text().isEmpty()) {
            Send(command_->text());
        }
    });
    connect(idn, &QPushButton::clicked, this, [this] { Send(QStringLiteral("*IDN?")); });
    connect(err, &QPushButton::clicked, this, [this] { Send(QStringLiteral(":syst:err?")); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

CSCPIDialog::~CSCPIDialog() {
    // The override cursor belongs to the whole application; without this it would stay busy after
    // the dialog is gone.
    if (waiting_) {
        QApplication::restoreOverrideCursor();
    }
}

// Override cursors are stacked, so each call with true needs exactly one with false. The waiting_
// test in Send() keeps the calls paired.
void CSCPIDialog::SetWaiting(bool waiting) {
    waiting_ = waiting;
    waitText_->setVisible(waiting);
    for (QPushButton* button : sendButtons_) {
        button->setEnabled(!waiting);
    }
    // Read-only rather than disabled, so the line keeps the keyboard focus for the next command.
    command_->setReadOnly(waiting);
    if (waiting) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void CSCPIDialog::Send(const QString& command) {
    if (waiting_) {
        return;
    }
    // The event loop runs on while the reply is awaited, so the sign of waiting is painted.
    SetWaiting(true);
    // The dialog is the context object: if it is destroyed first, the callback is not run. The
    // command is captured by value because the caller's string may be gone by then. A line feed
    // ends what is sent, so "*IDN?" goes out as "*IDN?\n".
    QCoro::connect(instrument_.SendRawQuery(command + QLatin1Char('\n')), this,
                   [this, command](const scpi::RawReply& sent) {
                       // Waiting ends whether or not the query succeeded, or no further command
                       // could be sent.
                       SetWaiting(false);
                       Append(command + QStringLiteral("\r\n"));
                       const QString reply = scpi::FromWire(sent.reply);
                       // The command is logged in any case; a failed query or an empty reply adds
                       // nothing below it.
                       if (sent.ok && !reply.isEmpty()) {
                           Append(reply + QStringLiteral("\r\n"));
                       }
                   });
}

void CSCPIDialog::Append(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The operator may have clicked into the log to copy from it, so the cursor is moved to the
    // end before inserting.
    log_->moveCursor(QTextCursor::End);
    log_->insertPlainText(shown);
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

QString CSCPIDialog::LogText() const {
    return log_->toPlainText();
}

}  // namespace shell
