/*
 * Shows an instrument's transfer as a bar, an amount and a Cancel button, and words sizes and
 * failures for display. Begin() registers two callbacks with the instrument, which drive Show()
 * and ShowWait() until End() removes them. instrument_ is set only between those two calls, so
 * End() must run while the instrument still exists; the destructor calls it too.
 */
#include "shell/dialogs/transfer_progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

#include "session/instrument.h"

namespace shell {

namespace {

// Units are decimal: 999 gives "999 bytes", 1500 gives "1.5 KB" and 2500000 gives "2.5 MB". The
// unit is chosen before rounding, so 999960 reads "1000.0 KB".
QString Amount(qint64 bytes) {
    if (bytes < 1000) {
        return QString::number(bytes) + QStringLiteral(" bytes");
    }
    if (bytes < 1000 * 1000) {
        return QString::number(static_cast<double>(bytes) / 1000.0, 'f', 1) + QStringLiteral(" KB");
    }
    return QString::number(static_cast<double>(bytes) / 1.0e6, 'f', 1) + QStringLiteral(" MB");
}

}  // namespace

QString TransferAmountText(qint64 received, qint64 expected) {
    return Amount(received) + QStringLiteral(" of ") + Amount(expected);
}

// The reason goes on a second line with a capital: "Copy failed" and "disk full" give "Copy
// failed" above "Disk full".
QString FailureText(const QString& what, const QString& why) {
    if (why.isEmpty()) {
        return what;
    }
    return what + QLatin1Char('\n') + why.left(1).toUpper() + why.mid(1);
}

CTransferProgress::CTransferProgress(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("transferProgress"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("transferAmount"));
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("transferBar"));
    bar_->setTextVisible(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("transferCancel"));
    cancel_->setAutoDefault(false);
    // The operator ends a wait or a slow copy here while the dialog around it waits.
    cancel_->setCursor(Qt::ArrowCursor);
    layout->addWidget(bar_, 1);
    layout->addWidget(label_);
    layout->addWidget(cancel_);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (instrument_ != nullptr) {
            instrument_->CancelTransfer();
            // The disabled but visible button also tells Show() to leave the "Cancelling..." text
            // alone. The widget stays up until End().
            cancel_->setEnabled(false);
            label_->setText(QStringLiteral("Cancelling..."));
        }
    });
    // Also sets the idle state: hidden, with an empty bar.
    End();
}

CTransferProgress::~CTransferProgress() {
    End();
}

void CTransferProgress::Begin(session::CInstrument& instrument, bool cancellable) {
    // Detaches an instrument from an earlier Begin(), whose callbacks would otherwise still drive
    // this widget.
    End();
    instrument_ = &instrument;
    QPointer<CTransferProgress> self(this);
    instrument.SetTransferProgress([self](qint64 received, qint64 expected) {
        if (self) {
            self->Show(received, expected);
        }
    });
    instrument.SetLinkWaitObserver([self](bool waiting) {
        if (self) {
            self->ShowWait(waiting);
        }
    });
    cancellable_ = cancellable;
    // Busy until a block header announces a length.
    bar_->setRange(0, 0);
    label_->clear();
    cancel_->setVisible(cancellable);
    cancel_->setEnabled(cancellable);
    setEnabled(true);
    setVisible(true);
    // The wait may have begun before the observer was registered, so the present state is asked
    // for once.
    ShowWait(instrument.WaitingForLink());
}

void CTransferProgress::ShowWait(bool waiting) {
    // A repeated report changes nothing, so it cannot enable Cancel again or overwrite
    // "Cancelling...".
    if (instrument_ == nullptr || waiting == waiting_) {
        return;
    }
    waiting_ = waiting;
    if (waiting) {
        bar_->setRange(0, 0);
        label_->setText(QStringLiteral("Waiting for ") + instrument_->Name() +
                        QStringLiteral(" to finish its current transaction..."));
        // A wait can be cancelled even when the transfer itself cannot; cancellable_ decides again
        // once the wait is over.
        cancel_->setVisible(true);
        cancel_->setEnabled(true);
        return;
    }
    label_->clear();
    cancel_->setVisible(cancellable_);
    cancel_->setEnabled(cancellable_);
}

void CTransferProgress::End() {
    if (instrument_ != nullptr) {
        instrument_->SetTransferProgress({});
        instrument_->SetLinkWaitObserver({});
        instrument_ = nullptr;
    }
    waiting_ = false;
    cancellable_ = false;
    bar_->setRange(0, 100);
    bar_->setValue(0);
    label_->clear();
    cancel_->setEnabled(false);
    setVisible(false);
}

void CTransferProgress::Show(qint64 received, qint64 expected) {
    // Without a known length the bar only shows activity, and the divisions below never see zero.
    if (expected <= 0) {
        bar_->setRange(0, 0);
        return;
    }
    bar_->setRange(0, 1000);
    // Thousandths keep 64-bit sizes within the bar's int range: 512000 of 2048000 gives 250, shown
    // as "25%" and "512.0 KB of 2.0 MB".
    bar_->setValue(static_cast<int>(qBound(qint64{0}, received * 1000 / expected, qint64{1000})));
    bar_->setFormat(QString::number(received * 100 / expected) + QStringLiteral("%"));
    // A hidden button means the transfer cannot be cancelled, so the amount is shown then as well.
    if (cancel_->isEnabled() || !cancel_->isVisible()) {
        label_->setText(TransferAmountText(received, expected));
    }
}

}  // namespace shell
