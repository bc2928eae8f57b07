#pragma once

// The "Options" dialog: reconnection after a connection loss, the network time-out, the user
// name, the upgrade site (shown only) and the database size that asks for a clean-up.

#include <QDialog>
#include <QString>
#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace shell {

struct AppOptions {
    bool reconnect = true;
    QString reconnectMinutes = QStringLiteral("60");
    int networkTimeout = 20;
    QString userName;
    QString upgradeSite;
    int databaseWarn = 25;
};

class CAppOptionsDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMinTimeout = 20;
    static constexpr int kMaxTimeout = 1800;
    static constexpr int kStoredMinTimeout = 30;
    static constexpr int kMinWarn = 20;
    static constexpr int kMaxWarn = 1000;

    // Opens with the values from the settings and the application's user name and size.
    CAppOptionsDlg(const QString& userName, std::uint16_t databaseWarn, QWidget* parent = nullptr);

    // The values after OK.
    const AppOptions& Options() const { return options_; }

    // Validates, stores "Reconnect LAN", "Recon LAN Time", "SocketTimeout" and "DatabaseWarn",
    // and closes; a field out of its limits shows the validation message and keeps it open.
    void accept() override;

    // What the dialog says under the fields about the typed time-out; empty when it is stored
    // as typed (or refused).
    static QString TimeoutNote(const QString& typed);

private:
    void UserNameChanged();
    void TimeoutChanged();
    bool ReadWholeNumber(QLineEdit* edit, int low, int high, int* value);

    QCheckBox* reconnect_;
    QLineEdit* minutes_;
    QLineEdit* timeout_;
    QLineEdit* userName_;
    QLineEdit* upgradeSite_;
    QLineEdit* warn_;
    QPushButton* ok_;
    QLabel* timeoutNote_;
    AppOptions options_;
};

}  // namespace shell
