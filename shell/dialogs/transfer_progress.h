#pragma once

// How much of a file copied from an instrument into the PC has arrived, with a button that stops
// the copy; while the operator's command waits for the instrument's transaction in flight, it
// says so and the button ends the wait. It stays usable while the dialog around it disables its
// other controls.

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

    // Follows the instrument's next command until End: a copy into the PC shows its amounts,
    // with cancellable "Cancel" stops it; other commands show a busy bar. A wait for the
    // transaction in flight shows, with "Cancel", whatever the command.
    void Begin(session::CInstrument& instrument, bool cancellable);
    void End();
    // Whether it shows a wait for the instrument's transaction in flight.
    bool ShowsWait() const { return waiting_; }

    QProgressBar* Bar() const { return bar_; }
    QPushButton* CancelButton() const { return cancel_; }
    QLabel* Label() const { return label_; }

private:
    void Show(qint64 received, qint64 expected);
    void ShowWait(bool waiting);

    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    session::CInstrument* instrument_ = nullptr;
    bool cancellable_ = false;
    bool waiting_ = false;
};

// "12.3 KB of 45.6 KB": the amounts of a copy as the operator reads them.
QString TransferAmountText(qint64 received, qint64 expected);

// A failure message: what failed, then on a line of its own why, when that is known.
QString FailureText(const QString& what, const QString& why);

}  // namespace shell
