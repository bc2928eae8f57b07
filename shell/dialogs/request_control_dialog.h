#pragma once

// Asks the reason for locking an instrument ("Lock Instrument").

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace shell {

// Asks the reason for locking an instrument; opens with "LastReason" and stores it on OK.
class CRequestControlDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxReason = 80;
    explicit CRequestControlDialog(QWidget* parent = nullptr);
    QString Reason() const { return reason_; }
    void accept() override;

private:
    void ReasonChanged();

    QPlainTextEdit* reasonEdit_;
    QPushButton* ok_;
    QString reason_;
};

}  // namespace shell
