#pragma once

// Decides once a second whether a monitor report is due and has it built; keeps each
// instrument's state text for the reports; collects notification texts into one e-mail at most
// every 10 seconds. Events come from the user-interface thread, the decision runs on the worker.

#include <QString>
#include <functional>
#include <map>
#include <optional>

#include "platform/periodic_worker.h"
#include "results/report_request.h"

namespace monitoring {
class ANotificationPort;
}

namespace results {

namespace instrument_state {
inline const QString kNotConnected = QStringLiteral("Not Connected");
inline const QString kNotTesting = QStringLiteral("Not Testing");
inline const QString kNoTrouble = QStringLiteral("No Trouble");
inline const QString kProblemsDetected = QStringLiteral("Problems Detected");
inline const QString kTestCompleted = QStringLiteral("Test Completed");
inline const QString kConnectionLost = QStringLiteral("Connection Lost");
inline const QString kConnectionRestored = QStringLiteral("Connection Restored");
inline const QString kRestoredSuffix = QStringLiteral(" (Connection Restored)");
}  // namespace instrument_state

class ReportGeneratorThread {
public:
    // Guards this thread's own fields: the settings, flags, times and notification text.
    static const QString kPrivateLockName;
    // Held while results change or a report is made, so a report never sees half a change;
    // first in the lock order.
    static const QString kReportLockName;
    // Guards the instruments' states and pending states; after the report lock.
    static const QString kStatesLockName;
    static constexpr qint64 kNotificationInterval = 10;

    // Neither pointer is owned; mail may be null (notification mails are dropped then).
    ReportGeneratorThread(AReportMaker* maker, monitoring::ANotificationPort* mail,
                          std::function<void()> onClosed = {}, int periodMs = 1000);
    ~ReportGeneratorThread();
    ReportGeneratorThread(const ReportGeneratorThread&) = delete;
    ReportGeneratorThread& operator=(const ReportGeneratorThread&) = delete;

    void Start() { worker_.Start(); }
    void Stop() { worker_.Stop(); }
    // Stops it and waits until a report under way is written.
    void Join() { worker_.Join(); }

    void ApplySettings(bool endOnly, const QString& instruments, qint32 outputs, qint32 period,
                       const QString& emailRecipients, const QString& pagerRecipients);
    void Disable();
    void SetInstrumentState(const QString& name, const QString& state);
    void UpdateClockOffset(const QString& name, qint64 newestSampleTime);
    void QueueNotification(const QString& text, const QString& recipients);
    void SetHostName(const QString& name);
    void CopyStates(std::map<QString, QString>* target);

    void RunStarted(const QString& name, qint64 startTime);
    void RunEnded(const QString& name);
    void ConnectionLost(const QString& name);
    void ConnectionRestored(const QString& name);

    // One loop pass without the sleep.
    void RunOnce();

    // For the tests and the report texts.
    QString State(const QString& name);
    QString PendingState(const QString& name);
    bool Enabled();
    int OpenRuns();
    std::optional<qint64> ClockOffset(const QString& name);

    // The override table: new states held back while a run is open, by current state.
    static bool HeldBack(const QString& current, const QString& next);

private:
    bool ReportDue();
    void GenerateReport();

    AReportMaker* maker_;
    monitoring::ANotificationPort* mail_;

    bool endOnly_ = false;
    qint32 period_ = 10;
    QString instruments_;
    qint32 outputs_ = report_output::kWindow;
    QString emailRecipients_;
    QString pagerRecipients_;
    bool enabled_ = false;
    std::optional<qint64> referenceTime_;
    qint64 lastNotificationTime_;
    int openRuns_ = 0;
    bool running_ = false;
    bool runStarted_ = false;
    bool runEnded_ = false;
    bool connectionLost_ = false;
    bool connectionRestored_ = false;
    std::map<QString, QString> states_;
    std::map<QString, QString> pendingStates_;
    std::map<QString, qint64> clockOffsets_;
    qint64 sessionStart_ = 0;
    // The notification texts waiting for their mail, by the recipients they go to.
    std::map<QString, QString> notificationTexts_;
    QString hostName_;
    std::map<QString, QString> stateAtLoss_;
    QString reasons_;
    qint64 firstRunStart_ = 0;
    bool timed_ = false;

    // Last: the thread ends before the members it uses.
    platform::CPeriodicWorker worker_;
};

}  // namespace results
