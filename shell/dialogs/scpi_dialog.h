#pragma once

// The SCPI utility: raw SCPI text to one connected instrument and its replies.

#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace session {
class CInstrument;
}

namespace shell {

// Raw SCPI text to one connected instrument and its replies. Its title names the instrument;
// while a reply is waited for, the busy cursor and "Waiting for reply…" show it and the send
// buttons rest.
class CSCPIDialog : public QDialog {
    Q_OBJECT

public:
    explicit CSCPIDialog(session::CInstrument& instrument, QWidget* parent = nullptr);
    // Closed while a reply was awaited: the busy cursor goes with it.
    ~CSCPIDialog() override;
    QString LogText() const;
    bool Waiting() const { return waiting_; }

private:
    void Send(const QString& command);
    void Append(const QString& text);
    void SetWaiting(bool waiting);

    session::CInstrument& instrument_;
    QPlainTextEdit* log_;
    QLineEdit* command_;
    QLabel* waitText_;
    QList<QPushButton*> sendButtons_;
    bool waiting_ = false;
};

}  // namespace shell
