#pragma once

// The small modal dialogs of the Instrument Manager: "Lock Instrument", "Connected Users", the
// SCPI utility and "Open Logging File".

#include <QDialog>
#include <QString>
#include <QStringList>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QLabel;
class CInstrument;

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

// The instrument's users and who holds control or the lock.
class CUsersDialog : public QDialog {
    Q_OBJECT

public:
    explicit CUsersDialog(const CInstrument& instrument, QWidget* parent = nullptr);

    // "... is controlling the instrument", "... has locked control of the instrument", or
    // "No user is controlling the instrument".
    static QString ControlText(const CInstrument& instrument);
};

// Raw SCPI text to one connected instrument and its replies. Its title names the instrument;
// while a reply is waited for, the busy cursor and "Waiting for reply…" show it and the send
// buttons rest.
class CSCPIDialog : public QDialog {
    Q_OBJECT

public:
    explicit CSCPIDialog(CInstrument& instrument, QWidget* parent = nullptr);
    QString LogText() const;
    bool Waiting() const { return waiting_; }

private:
    void Send(const QString& command);
    void Append(const QString& text);
    void SetWaiting(bool waiting);

    CInstrument& instrument_;
    QPlainTextEdit* log_;
    QLineEdit* command_;
    QLabel* waitText_;
    QList<QPushButton*> sendButtons_;
    bool waiting_ = false;
};

// The PC logging files: "*.log" then "*.txt" in the logging folder, sorted by name.
class COpenLoggingFileDialog : public QDialog {
    Q_OBJECT

public:
    COpenLoggingFileDialog(const QString& folder, QWidget* parent = nullptr);
    QString FileName() const { return fileName_; }
    void accept() override;

    static QStringList LoggingFiles(const QString& folder);

private:
    QListWidget* list_;
    QString fileName_;
};

}  // namespace shell
