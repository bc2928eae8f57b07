/*
 * Events from outside only record what happened, as flags, state texts and a growing text of
 * reasons. Each pass of RunOnce sends the collected notifications, asks ReportDue whether those
 * flags or the elapsed time call for a report, and lets GenerateReport copy the data into a
 * request for the maker. After that it closes the session if the last run has ended. The locks are
 * taken in the order report, states, private; code that needs several of them must keep to it or
 * two threads can block each other.
 */
#include "results/report_generator_thread.h"

#include "monitoring/notification_port.h"
#include "platform/clock.h"
#include "platform/named_lock.h"

namespace results {

const QString ReportGeneratorThread::kPrivateLockName =
    QStringLiteral("Private ReportGeneratorThread Mutex");
const QString ReportGeneratorThread::kReportLockName =
    QStringLiteral("Mutex to Protect Report Generation");
const QString ReportGeneratorThread::kStatesLockName =
    QStringLiteral("ReportGeneratorThread::InstrumentStates Mutex");

namespace {

using platform::NamedLockGuard;

// Keeps the suffix from piling up when a connection is lost and restored repeatedly: "No Trouble
// (Connection Restored)" is remembered as "No Trouble".
QString WithoutRestoredSuffix(QString state) {
    if (state.endsWith(instrument_state::kRestoredSuffix)) {
        state.chop(instrument_state::kRestoredSuffix.size());
    }
    return state;
}

}  // namespace

// The notification time starts at construction, so the first collected mail leaves no sooner than
// 10 seconds later.
ReportGeneratorThread::ReportGeneratorThread(AReportMaker* maker,
                                             monitoring::ANotificationPort* mail,
                                             std::function<void()> onClosed, int periodMs)
    : maker_(maker),
      mail_(mail),
      lastNotificationTime_(platform::NowSeconds()),
      worker_(
          periodMs, [this] { RunOnce(); }, std::move(onClosed),
          platform::CPeriodicWorker::Order::StepFirst) {}

ReportGeneratorThread::~ReportGeneratorThread() = default;

// The current state is looked up by its exact text. "Problems Detected" holds back "No Trouble",
// but "No Trouble" does not hold back "Problems Detected", so trouble seen during a run stays
// visible. A state with the restored suffix is not in the table and gives way at once.
bool ReportGeneratorThread::HeldBack(const QString& current, const QString& next) {
    using namespace instrument_state;
    static const std::map<QString, QString> kOverrides = {
        {kNotConnected, kTestCompleted},
        {kNotTesting, kTestCompleted},
        {kNoTrouble, kNotConnected + QLatin1Char(',') + kNotTesting},
        {kProblemsDetected,
         kNotConnected + QLatin1Char(',') + kNotTesting + QLatin1Char(',') + kNoTrouble},
        {kTestCompleted, kNotConnected + QLatin1Char(',') + kNotTesting},
    };
    const auto found = kOverrides.find(current);
    return found != kOverrides.end() && found->second.contains(next);
}

// All settings change under one lock, so a pass cannot combine a new period with old recipients.
// This also switches reporting on.
void ReportGeneratorThread::ApplySettings(bool endOnly, const QString& instruments, qint32 outputs,
                                          qint32 period, const QString& emailRecipients,
                                          const QString& pagerRecipients) {
    NamedLockGuard lock(kPrivateLockName);
    endOnly_ = endOnly;
    instruments_ = instruments;
    outputs_ = outputs;
    period_ = period;
    emailRecipients_ = emailRecipients;
    pagerRecipients_ = pagerRecipients;
    enabled_ = true;
}

// Only the decision is switched off: the settings stay, and events go on updating states, run
// count and reasons.
void ReportGeneratorThread::Disable() {
    NamedLockGuard lock(kPrivateLockName);
    enabled_ = false;
}

// The report lock makes a change wait for a pass under way. The private lock is needed as well
// because running_ belongs to it.
void ReportGeneratorThread::SetInstrumentState(const QString& name, const QString& state) {
    NamedLockGuard report(kReportLockName);
    NamedLockGuard states(kStatesLockName);
    NamedLockGuard own(kPrivateLockName);
    const auto current = states_.find(name);
    // A held back state is kept, not lost: RunOnce applies the latest one when the last run has
    // ended.
    if (running_ && current != states_.end() && HeldBack(current->second, state)) {
        pendingStates_[name] = state;
    } else {
        states_[name] = state;
    }
}

void ReportGeneratorThread::UpdateClockOffset(const QString& name, qint64 newestSampleTime) {
    NamedLockGuard lock(kPrivateLockName);
    // A sample stamped 1060 that arrives when this PC reads 1000 gives an offset of 60.
    clockOffsets_[name] = newestSampleTime - platform::NowSeconds();
}

void ReportGeneratorThread::QueueNotification(const QString& text, const QString& recipients) {
    NamedLockGuard lock(kPrivateLockName);
    // Texts for the same recipients are joined as they come, with nothing put between them.
    notificationTexts_[recipients] += text;
}

void ReportGeneratorThread::SetHostName(const QString& name) {
    NamedLockGuard lock(kPrivateLockName);
    hostName_ = name;
}

// Merges into target: names that are not in states_ keep what target already held for them.
void ReportGeneratorThread::CopyStates(std::map<QString, QString>* target) {
    NamedLockGuard lock(kStatesLockName);
    for (const auto& [name, state] : states_) {
        (*target)[name] = state;
    }
}

void ReportGeneratorThread::RunStarted(const QString& name, qint64 startTime) {
    NamedLockGuard lock(kPrivateLockName);
    const qint64 now = platform::NowSeconds();
    ++openRuns_;
    running_ = true;
    runStarted_ = true;
    reasons_ += QStringLiteral(" Test Run Started on instrument ") + name + QLatin1Char('\n');
    // Only the first of overlapping runs sets this time, and it is this PC's time, not the
    // instrument's startTime.
    if (openRuns_ == 1) {
        firstRunStart_ = now;
    }
    clockOffsets_[name] = startTime - now;
}

void ReportGeneratorThread::RunEnded(const QString& name) {
    NamedLockGuard lock(kPrivateLockName);
    --openRuns_;
    clockOffsets_.erase(name);
    if (openRuns_ < 1) {
        running_ = false;
    }
    // Stays set until the end of a pass, since ReportDue, GenerateReport and the closing step in
    // RunOnce all read it.
    runEnded_ = true;
    reasons_ += QStringLiteral(" Test Run Ended on instrument ") + name + QLatin1Char('\n');
}

void ReportGeneratorThread::ConnectionLost(const QString& name) {
    NamedLockGuard report(kReportLockName);
    NamedLockGuard states(kStatesLockName);
    NamedLockGuard own(kPrivateLockName);
    QString state;
    // A pending state is newer than the shown one, so it is the one to come back to after the
    // connection returns.
    if (const auto pending = pendingStates_.find(name); pending != pendingStates_.end()) {
        state = pending->second;
    } else if (const auto current = states_.find(name); current != states_.end()) {
        state = current->second;
    }
    if (!state.isEmpty()) {
        stateAtLoss_[name] = WithoutRestoredSuffix(state);
    }
    connectionLost_ = true;
    reasons_ += QStringLiteral(" Connection Lost to instrument ") + name + QLatin1Char('\n');
}

void ReportGeneratorThread::ConnectionRestored(const QString& name) {
    NamedLockGuard report(kReportLockName);
    NamedLockGuard states(kStatesLockName);
    NamedLockGuard own(kPrivateLockName);
    // Without a remembered state the shown one is left alone. Otherwise it is written directly,
    // without asking HeldBack.
    if (const auto atLoss = stateAtLoss_.find(name); atLoss != stateAtLoss_.end()) {
        states_[name] = atLoss->second + instrument_state::kRestoredSuffix;
    }
    connectionRestored_ = true;
    reasons_ += QStringLiteral(" Connection Restored to instrument ") + name + QLatin1Char('\n');
}

// The caller holds the private lock. The checks are in order of priority and the first match ends
// the call, so a flag further down stays set for a later pass.
bool ReportGeneratorThread::ReportDue() {
    if (!enabled_) {
        return false;
    }
    if (openRuns_ < 1 && !runEnded_) {
        return false;
    }
    if (endOnly_) {
        return runEnded_;
    }
    if (runEnded_) {
        return true;
    }
    if (runStarted_) {
        runStarted_ = false;
        return true;
    }
    if (referenceTime_) {
        // Whole minutes only: with a period of 10, 599 seconds count as 9 and are not due, 600
        // are.
        const qint64 minutes = (platform::NowSeconds() - *referenceTime_) / 60;
        if (minutes >= period_) {
            reasons_ += QStringLiteral(" %1 Minutes Since Last Timed Report\n").arg(minutes);
            // Tells GenerateReport to restart the period. Reports caused by events do not, so one
            // at minute 4 leaves the timed report at minute 10.
            timed_ = true;
            return true;
        }
    } else {
        return true;
    }
    if (connectionLost_) {
        connectionLost_ = false;
        return true;
    }
    if (connectionRestored_) {
        connectionRestored_ = false;
        return true;
    }
    return false;
}

void ReportGeneratorThread::GenerateReport() {
    std::optional<ReportRequest> request;
    {
        NamedLockGuard own(kPrivateLockName);
        const qint64 now = platform::NowSeconds();
        // The first report of a session starts both the period and the session time; RunOnce
        // clears the reference when the session is over.
        if (!referenceTime_) {
            referenceTime_ = now;
            sessionStart_ = now;
        }
        if (timed_) {
            referenceTime_ = now;
            timed_ = false;
        }
        // Several events may share one report. If a start and a lost connection fall into one
        // pass, the first report names both, and the pass for the leftover flag finds no reasons
        // and builds nothing.
        if (!reasons_.isEmpty()) {
            // Filled by position, so the values must follow the field order of ReportRequest. The
            // completed value is true only when no run is left open: the end of one of two runs
            // gives false.
            request = ReportRequest{
                firstRunStart_,   sessionStart_,    outputs_,      instruments_,
                emailRecipients_, pagerRecipients_, clockOffsets_, openRuns_ < 1 && runEnded_,
                reasons_};
        }
        // Cleared before the build, so a report that fails does not pass its reasons on to the
        // next one.
        reasons_.clear();
    }
    // Built outside the private lock: the build takes the states lock and "Database Mutex",
    // which come before it in the lock order; the report lock keeps the events out meanwhile.
    if (request && maker_ != nullptr) {
        maker_->MakeReport(*request);
    }
}

void ReportGeneratorThread::RunOnce() {
    NamedLockGuard report(kReportLockName);
    {
        NamedLockGuard own(kPrivateLockName);
        const qint64 now = platform::NowSeconds();
        // Independent of whether reports are enabled. Each recipients text gets one mail, and the
        // texts are cleared even when there is no mail port.
        if (!notificationTexts_.empty() && now - lastNotificationTime_ >= kNotificationInterval) {
            for (const auto& [recipients, text] : notificationTexts_) {
                if (mail_ != nullptr) {
                    mail_->QueueMail(QStringLiteral("Notification from ") + hostName_, text,
                                     recipients);
                }
            }
            notificationTexts_.clear();
            lastNotificationTime_ = now;
        }
    }
    bool due = false;
    {
        NamedLockGuard own(kPrivateLockName);
        due = ReportDue();
    }
    if (due) {
        GenerateReport();
    }
    NamedLockGuard states(kStatesLockName);
    NamedLockGuard own(kPrivateLockName);
    const bool ended = runEnded_;
    // Cleared in every pass, also when reports are disabled, so an end seen then does not cause a
    // report after they are enabled again.
    runEnded_ = false;
    if (ended && openRuns_ < 1) {
        for (const auto& [name, state] : pendingStates_) {
            states_[name] = state;
        }
        // Applied once: a later session must not get this session's leftovers.
        pendingStates_.clear();
        referenceTime_.reset();
    }
}

QString ReportGeneratorThread::State(const QString& name) {
    NamedLockGuard lock(kStatesLockName);
    const auto found = states_.find(name);
    return found != states_.end() ? found->second : QString();
}

QString ReportGeneratorThread::PendingState(const QString& name) {
    NamedLockGuard lock(kStatesLockName);
    const auto found = pendingStates_.find(name);
    return found != pendingStates_.end() ? found->second : QString();
}

bool ReportGeneratorThread::Enabled() {
    NamedLockGuard lock(kPrivateLockName);
    return enabled_;
}

int ReportGeneratorThread::OpenRuns() {
    NamedLockGuard lock(kPrivateLockName);
    return openRuns_;
}

// An empty result means no offset is known, which is different from an offset of 0.
std::optional<qint64> ReportGeneratorThread::ClockOffset(const QString& name) {
    NamedLockGuard lock(kPrivateLockName);
    const auto found = clockOffsets_.find(name);
    if (found == clockOffsets_.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace results
