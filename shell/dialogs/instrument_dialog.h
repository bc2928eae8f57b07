#pragma once

// The instrument dialog: "New Instrument" for adding one, "Instrument Properties" for editing
// the selected one. It only collects the values; duplicate names and addresses are refused here.

#include <QDialog>
#include <QString>

#include "shell/widgets/ip_address_edit.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
namespace app {
class CInstrumentCollection;
}  // namespace app

namespace session {
class CInstrument;
}

namespace shell {

class CInstrumentDialog : public QDialog {
    Q_OBJECT

public:
    enum class Mode { New, Properties };

    // instrument: the one edited (properties), or null (new).
    CInstrumentDialog(Mode mode, const app::CInstrumentCollection& instruments,
                      const session::CInstrument* instrument, QWidget* parent = nullptr);

    // The values after OK.
    QString Name() const { return name_; }
    QString Location() const { return location_; }
    QString IpAddress() const { return ipAddress_; }
    QString Host() const { return host_; }
    bool UseIpAddress() const { return useIpAddress_; }

    void accept() override;

private:
    void ChooseIp();
    void ChooseHost();
    void NameChanged();
    void HostChanged();
    QPushButton* OkButton() const;

    Mode mode_;
    const app::CInstrumentCollection& instruments_;
    const session::CInstrument* instrument_;
    bool connected_ = false;
    QString originalName_;
    QString originalIp_;
    bool originalIpShown_ = false;
    QString originalHost_;

    QString name_;
    QString location_;
    QString ipAddress_;
    QString host_;
    bool useIpAddress_ = true;

    QRadioButton* ipRadio_;
    QRadioButton* hostRadio_;
    CIpAddressEdit* ipEdit_;
    QLineEdit* hostEdit_;
    QLineEdit* nameEdit_;
    QLineEdit* locationEdit_;
    QLineEdit* serialEdit_;
    QLineEdit* versionEdit_;
    QLabel* serialLabel_;
    QLabel* versionLabel_;
};

}  // namespace shell
