/*
 * Asks for an address and queues a test mail to it. RunVerifyEmail runs the dialog modally; Test
 * cleans up the typed address, passes it on together with the view that is to hear the result, and
 * closes the dialog without waiting for the mail to go out.
 */
#include "shell/dialogs/email_test_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_settings.h"
#include "app/application_core.h"
#include "app/monitoring_wiring.h"
#include "monitoring/test_mail.h"

using app::CApplicationCore;
using app::CAppSettings;
using app::CMonitoringWiring;

namespace shell {

CEmailTestDlg::CEmailTestDlg(const CAppSettings& settings, CMonitoringWiring* monitoring,
                             QObject* view, QWidget* parent)
    : QDialog(parent), monitoring_(monitoring), view_(view) {
    setObjectName(QStringLiteral("EmailTestDialog"));
    setWindowTitle(QStringLiteral("Verify E-mail Configuration"));
    auto* prompt = new QLabel(
        QStringLiteral("To verify that M318V Linescope can send e-mails form this PC, specify an "
                       "address where a test message will be sent:"),
        this);
    prompt->setObjectName(QStringLiteral("prompt"));
    prompt->setWordWrap(true);
    address_ = new QLineEdit(this);
    address_->setObjectName(QStringLiteral("address"));
    address_->setMaxLength(kAddressLength);
    auto* buttons = new QDialogButtonBox(this);
    test_ = buttons->addButton(QStringLiteral("&Test"), QDialogButtonBox::AcceptRole);
    test_->setObjectName(QStringLiteral("test"));
    test_->setDefault(true);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    // The box's accepted signal is left unconnected: the click goes to Test alone, which decides
    // whether the dialog closes.
    connect(test_, &QPushButton::clicked, this, &CEmailTestDlg::Test);
    connect(buttons, &QDialogButtonBox::rejected, this, &CEmailTestDlg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(address_);
    layout->addWidget(buttons);
    setMinimumWidth(420);

    // Set after the length limit, so a longer stored address is cut to 128 characters here.
    address_->setText(settings.LastEmail().isEmpty() ? settings.LastPager() : settings.LastEmail());
}

QString CEmailTestDlg::AddressToSend(const QString& typed) {
    return monitoring::TestMailAddress(typed);
}

void CEmailTestDlg::Test() {
    const QString address = AddressToSend(address_->text());
    // With nothing left to send to, the dialog stays open for another try.
    if (address.isEmpty()) {
        return;
    }
    if (monitoring_ != nullptr) {
        monitoring_->QueueTestMail(address, monitoring::kTestMailSubject, monitoring::kTestMailBody,
                                   view_);
    }
    // Closes the dialog even when there is no monitoring side to queue the mail.
    accept();
}

void RunVerifyEmail(CApplicationCore& core, CMonitoringWiring* monitoring, QObject* view,
                    QWidget* parent) {
    CEmailTestDlg dialog(core.Settings(), monitoring, view, parent);
    // The dialog's result is not needed, since accepting it says only that Test was pressed with
    // an address, not that the mail arrived.
    dialog.exec();
}

}  // namespace shell
