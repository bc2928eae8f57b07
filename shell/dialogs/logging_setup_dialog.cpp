/*
 * Asks for the period of an instrument's logging upload and whether it is on, then applies the
 * answer to the instrument. RunLoggingSetup opens the dialog with the instrument's current period;
 * the dialog checks the input on OK and hands the values over through its getters, so Cancel
 * changes nothing on the instrument. The coroutine then stores both values, runs the upload check
 * at once and tells the operator when the instrument's state keeps periodic uploads from
 * happening.
 */
#include "shell/dialogs/logging_setup_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/clock.h"
#include "platform/ui_services.h"
#include "session/instrument.h"
#include "shell/widgets/digits_edit.h"

namespace shell {

CLoggingSetupDialog::CLoggingSetupDialog(qint32 periodMinutes, QWidget* parent)
    : QDialog(parent), periodMinutes_(periodMinutes) {
    setObjectName(QStringLiteral("LoggingSetupDialog"));
    setWindowTitle(QStringLiteral("Logging Setup"));
    periodicBox_ = new QCheckBox(QStringLiteral("&Periodic upload every"), this);
    periodicBox_->setObjectName(QStringLiteral("periodic"));
    // The dialog is given the period but not the present on/off setting, so the box starts ticked.
    periodicBox_->setChecked(true);
    periodEdit_ = DigitsEdit(this, QStringLiteral("period"), 4);
    // Wide enough for five zeros plus 12 pixels, one digit more than the largest period, 1440,
    // needs.
    periodEdit_->setFixedWidth(
        periodEdit_->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12);
    periodEdit_->setText(QString::number(periodMinutes));

    auto* row = new QHBoxLayout;
    row->addWidget(periodicBox_);
    row->addWidget(periodEdit_);
    row->addWidget(new QLabel(QStringLiteral("minutes"), this));
    row->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CLoggingSetupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CLoggingSetupDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
}

void CLoggingSetupDialog::accept() {
    bool ok = false;
    const int period = periodEdit_->text().toInt(&ok);
    // The range holds even when the box is unticked. Empty text fails in toInt, 9 and 1441 are
    // refused, 10 and 1440 pass.
    if (!ok || period < kMinPeriod || period > kMaxPeriod) {
        platform::Ui().MessageBox(QStringLiteral("Please enter an integer between %1 and %2.")
                                      .arg(kMinPeriod)
                                      .arg(kMaxPeriod),
                                  QStringLiteral("Linescope"), platform::MessageIcon::Warning,
                                  platform::MessageButtons::Ok);
        periodEdit_->setFocus();
        periodEdit_->selectAll();
        // Returning without QDialog::accept keeps the dialog open and leaves the stored values as
        // they were.
        return;
    }
    periodic_ = periodicBox_->isChecked();
    periodMinutes_ = period;
    QDialog::accept();
}

QCoro::Task<> RunLoggingSetup(session::CInstrument* instrument, QWidget* parent) {
    CLoggingSetupDialog dialog(instrument->LogPeriodMinutes(), parent);
    if (dialog.exec() != QDialog::Accepted) {
        co_return;
    }
    // Both values are set before the check below, so that it decides with the new ones.
    instrument->SetLogUpload(dialog.Periodic());
    instrument->SetLogPeriodMinutes(dialog.PeriodMinutes());
    // An upload already due under the new setting starts now, not at the next minute tick.
    co_await instrument->PeriodicUploadCheck(platform::NowSeconds());
    // Read before the box: while it is up the event loop runs and the instrument may change.
    const bool uploading = instrument->TestRunning() && instrument->AutoLoggingOn();
    if (!uploading) {
        co_await platform::Ui().Ask(
            QStringLiteral("Periodic uploading will only occur when the instrument is gating") +
                QStringLiteral(" and logging has been enabled on the instrument"),
            QStringLiteral("Logging"), platform::MessageIcon::Information,
            platform::MessageButtons::Ok);
    }
    platform::Ui().RequestRepaint();
}

}  // namespace shell
