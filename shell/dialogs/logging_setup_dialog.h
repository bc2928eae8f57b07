#pragma once

// "Logging Setup": periodic upload of the logging file on or off, and its period.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QWidget>

namespace session {
class CInstrument;
}

class QCheckBox;
class QLineEdit;

namespace shell {

// "&Logging...": periodic upload on or off and its period.
QCoro::Task<> RunLoggingSetup(session::CInstrument* instrument, QWidget* parent);

// The period of the periodic upload, and whether it is on. OK refuses a period outside its limits.
class CLoggingSetupDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMinPeriod = 10;
    static constexpr int kMaxPeriod = 1440;

    explicit CLoggingSetupDialog(qint32 periodMinutes, QWidget* parent = nullptr);

    bool Periodic() const { return periodic_; }
    qint32 PeriodMinutes() const { return periodMinutes_; }
    void accept() override;

private:
    QCheckBox* periodicBox_;
    QLineEdit* periodEdit_;
    bool periodic_ = true;
    qint32 periodMinutes_;
};

}  // namespace shell
