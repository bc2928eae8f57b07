#pragma once

// How much of a file copied from an instrument into the PC has arrived, with a button that stops
// the copy. It stays usable while the dialog around it disables its other controls.

#include <QPointer>
#include <QWidget>

namespace session {
class CInstrument;
}

class QLabel;
class QProgressBar;
class QPushButton;

namespace shell {

class CTransferProgress : public QWidget {
    Q_OBJECT

public:
    explicit CTransferProgress(QWidget* parent = nullptr);
    ~CTransferProgress() override;

    // Follows the instrument's next copy into the PC until End; with cancellable, "Cancel" stops
    // it. A transfer the other way shows a busy bar.
    void Begin(session::CInstrument& instrument, bool cancellable);
    void End();

    QProgressBar* Bar() const { return bar_; }
    QPushButton* CancelButton() const { return cancel_; }
    QLabel* Label() const { return label_; }

private:
    void Show(qint64 received, qint64 expected);

    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    session::CInstrument* instrument_ = nullptr;
};

// "12.3 KB of 45.6 KB": the amounts of a copy as the operator reads them.
QString TransferAmountText(qint64 received, qint64 expected);

}  // namespace shell
