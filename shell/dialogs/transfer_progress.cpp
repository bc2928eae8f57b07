#include "shell/dialogs/transfer_progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

#include "session/instrument.h"

namespace shell {

namespace {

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
    layout->addWidget(bar_, 1);
    layout->addWidget(label_);
    layout->addWidget(cancel_);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (instrument_ != nullptr) {
            instrument_->CancelTransfer();
            cancel_->setEnabled(false);
            label_->setText(QStringLiteral("Cancelling..."));
        }
    });
    End();
}

CTransferProgress::~CTransferProgress() {
    End();
}

void CTransferProgress::Begin(session::CInstrument& instrument, bool cancellable) {
    End();
    instrument_ = &instrument;
    QPointer<CTransferProgress> self(this);
    instrument.SetTransferProgress([self](qint64 received, qint64 expected) {
        if (self) {
            self->Show(received, expected);
        }
    });
    // Busy until a block header announces a length.
    bar_->setRange(0, 0);
    label_->clear();
    cancel_->setVisible(cancellable);
    cancel_->setEnabled(cancellable);
    setEnabled(true);
    setVisible(true);
}

void CTransferProgress::End() {
    if (instrument_ != nullptr) {
        instrument_->SetTransferProgress({});
        instrument_ = nullptr;
    }
    bar_->setRange(0, 100);
    bar_->setValue(0);
    label_->clear();
    cancel_->setEnabled(false);
    setVisible(false);
}

void CTransferProgress::Show(qint64 received, qint64 expected) {
    if (expected <= 0) {
        bar_->setRange(0, 0);
        return;
    }
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(qBound(qint64{0}, received * 1000 / expected, qint64{1000})));
    bar_->setFormat(QString::number(received * 100 / expected) + QStringLiteral("%"));
    if (cancel_->isEnabled() || !cancel_->isVisible()) {
        label_->setText(TransferAmountText(received, expected));
    }
}

}  // namespace shell
