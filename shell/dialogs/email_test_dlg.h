#pragma once

// "Verify E-mail Configuration": sends the test mail that unlocks e-mail on this PC. The dialog
// only queues the mail; the e-mail thread records the outcome as the PC's verification state and
// tells the Instrument Manager view (user message 18).

#include <QDialog>
#include <QObject>
#include <QString>
#include <QWidget>

namespace app {
class CAppSettings;
class CApplicationCore;
class CMonitoringWiring;
}  // namespace app

class QLineEdit;
class QPushButton;

namespace shell {

// Shows the dialog; view is told (user message 18) once the e-mail thread has the result.
void RunVerifyEmail(app::CApplicationCore& core, app::CMonitoringWiring* monitoring, QObject* view,
                    QWidget* parent);

class CEmailTestDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kAddressLength = 128;

    // The address box opens with the last e-mail address, else the last pager address. A null
    // monitoring side queues nothing.
    CEmailTestDlg(const app::CAppSettings& settings, app::CMonitoringWiring* monitoring,
                  QObject* view, QWidget* parent = nullptr);

    // The address as it is sent: the box's text without its trailing white space.
    static QString AddressToSend(const QString& typed);

private:
    void Test();

    app::CMonitoringWiring* monitoring_;
    QObject* view_;
    QLineEdit* address_;
    QPushButton* test_;
};

}  // namespace shell
