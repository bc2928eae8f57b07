/*
 * Turns recorded values and passing time into notifications. A value that meets the condition
 * starts a spell in Evaluate, and a value that does not ends it; between values Update moves the
 * elapsed time on. Whichever of the two first finds the duration reached calls Occur, which either
 * delivers through the virtual Notify or just marks the spell as told because it belongs to an
 * open episode. Ended episodes pass through EndEpisode to the event's channels and to the
 * context's callback. Attach starts the ticks, and Reset stops them, closes the episode and arms
 * the event again.
 */
#include "monitoring/user_event.h"

#include <algorithm>
#include <cmath>

#include "monitoring/notification_port.h"
#include "monitoring/results_port.h"
#include "monitoring/user_event_registry.h"
#include "platform/named_lock.h"

namespace monitoring {

const QString AUserEventNotifier::kLockName = QStringLiteral("AUserEventNotifier Mutex");

namespace {

// The lock is looked up by name on the first call and the reference kept; C++ lets one thread
// alone run that initialisation when two arrive together.
platform::NamedLock& EventLock() {
    static platform::NamedLock& lock = platform::NamedLock::Get(AUserEventNotifier::kLockName);
    return lock;
}

class EventLockScope {
public:
    EventLockScope() { EventLock().Lock(); }
    ~EventLockScope() { EventLock().Unlock(); }
    EventLockScope(const EventLockScope&) = delete;
    EventLockScope& operator=(const EventLockScope&) = delete;
};

// An unknown condition text yields 0, the same as a comparison that fails. For 10 against 10 the
// three conditions yield 1; for 9 against 10 just "<=" does.
template <typename T>
int Ordered(T v, T t, const QString& condition) {
    if (condition == QLatin1String("=")) {
        return v == t ? 1 : 0;
    }
    if (condition == QLatin1String(">=")) {
        return v >= t ? 1 : 0;
    }
    if (condition == QLatin1String("<=")) {
        return v <= t ? 1 : 0;
    }
    return 0;
}

}  // namespace

AUserEventNotifier::AUserEventNotifier(const CUserEventContext* context, UserEventCriteria criteria,
                                       std::unique_ptr<CVellValueType> threshold)
    : context_(context), criteria_(std::move(criteria)), threshold_(std::move(threshold)) {
    tick_ = context_ != nullptr ? context_->tick : nullptr;
}

// Copies the evaluation state along with the criteria, under the lock because the other event may
// be judged meanwhile. The threshold is cloned so that each event owns its own. The copy knows the
// tick subject but is not registered with it until its own Attach.
AUserEventNotifier::AUserEventNotifier(const AUserEventNotifier& other)
    : AUserEventPort(), ATickObserver(), context_(other.context_) {
    EventLockScope lock;
    criteria_ = other.criteria_;
    threshold_ = other.threshold_ ? other.threshold_->Clone() : nullptr;
    armed_ = other.armed_;
    conditionTrue_ = other.conditionTrue_;
    elapsed_ = other.elapsed_;
    trueSince_ = other.trueSince_;
    notified_ = other.notified_;
    tick_ = other.tick_;
    episode_ = other.episode_;
    lastTime_ = other.lastTime_;
}

// The lock is not taken here, for the reason given in Reset. RemoveObserver is also called for an
// event that was not attached, so the subject has to accept an observer it does not know.
AUserEventNotifier::~AUserEventNotifier() {
    if (tick_ != nullptr) {
        tick_->RemoveObserver(this);
    }
    // An event deleted while registered (a dialog replaced it) is never judged afterwards.
    if (context_ != nullptr && context_->registry != nullptr) {
        context_->registry->Forget(this);
    }
}

QString AUserEventNotifier::InstrumentName() const {
    EventLockScope lock;
    return criteria_.instrumentName;
}
QString AUserEventNotifier::Group() const {
    EventLockScope lock;
    return criteria_.group;
}
QString AUserEventNotifier::Measurement() const {
    EventLockScope lock;
    return criteria_.measurement;
}
QString AUserEventNotifier::Result() const {
    EventLockScope lock;
    return criteria_.result;
}
QString AUserEventNotifier::Condition() const {
    EventLockScope lock;
    return criteria_.condition;
}
qint32 AUserEventNotifier::Duration() const {
    EventLockScope lock;
    return criteria_.duration;
}
bool AUserEventNotifier::Single() const {
    EventLockScope lock;
    return criteria_.single;
}
QString AUserEventNotifier::EmailRecipients() const {
    EventLockScope lock;
    return criteria_.emailRecipients;
}
QString AUserEventNotifier::PagerRecipients() const {
    EventLockScope lock;
    return criteria_.pagerRecipients;
}
qint32 AUserEventNotifier::Channels() const {
    EventLockScope lock;
    return criteria_.channels;
}
qint32 AUserEventNotifier::HoldOff() const {
    EventLockScope lock;
    return criteria_.holdOff;
}
qint32 AUserEventNotifier::DigestHours() const {
    EventLockScope lock;
    return criteria_.digestHours;
}
QString AUserEventNotifier::WatchText() const {
    EventLockScope lock;
    return WatchTextUnlocked();
}
// For callers that already hold the lock, such as EndEpisode. Without a threshold the text ends
// after the condition and a blank.
QString AUserEventNotifier::WatchTextUnlocked() const {
    return criteria_.measurement + QLatin1Char(' ') + criteria_.condition + QLatin1Char(' ') +
           (threshold_ ? threshold_->Format() : QString());
}
QString AUserEventNotifier::ThresholdTypeName() const {
    EventLockScope lock;
    return threshold_ ? threshold_->TypeName() : QString();
}
QString AUserEventNotifier::ThresholdText() const {
    EventLockScope lock;
    return threshold_ ? threshold_->Format() : QString();
}
// Hands out a clone, so the caller can keep it after the lock is released and SetThreshold has
// replaced the original.
std::unique_ptr<CVellValueType> AUserEventNotifier::Threshold() const {
    EventLockScope lock;
    return threshold_ ? threshold_->Clone() : nullptr;
}
void AUserEventNotifier::SetCondition(const QString& condition) {
    EventLockScope lock;
    criteria_.condition = condition;
}
void AUserEventNotifier::SetDuration(qint32 seconds) {
    EventLockScope lock;
    criteria_.duration = seconds;
}
// Takes effect at the next Notify, where armed_ is worked out. An event that has already fired and
// disarmed stays so until Reset.
void AUserEventNotifier::SetSingle(bool single) {
    EventLockScope lock;
    criteria_.single = single;
}
void AUserEventNotifier::SetRecipients(const QString& email, const QString& pager) {
    EventLockScope lock;
    criteria_.emailRecipients = email;
    criteria_.pagerRecipients = pager;
}
void AUserEventNotifier::SetChannels(qint32 channels) {
    EventLockScope lock;
    criteria_.channels = channels;
}
// Values below -1 are stored as -1, no digest: -5 becomes -1, while 0 and 24 stay.
void AUserEventNotifier::SetDigestHours(qint32 hours) {
    EventLockScope lock;
    criteria_.digestHours = std::max<qint32>(-1, hours);
}
// A negative value becomes 0, which turns episodes off in EpisodesOn. A new value reaches episode_
// at the next Occur, not at once.
void AUserEventNotifier::SetHoldOff(qint32 seconds) {
    EventLockScope lock;
    criteria_.holdOff = std::max<qint32>(0, seconds);
}
// The old threshold is destroyed under the lock, so Evaluate cannot be comparing with it at that
// moment. A running spell keeps its start; the new threshold counts from the next value.
void AUserEventNotifier::SetThreshold(std::unique_ptr<CVellValueType> threshold) {
    EventLockScope lock;
    threshold_ = std::move(threshold);
}
bool AUserEventNotifier::Armed() const {
    EventLockScope lock;
    return armed_;
}
bool AUserEventNotifier::ConditionTrue() const {
    EventLockScope lock;
    return conditionTrue_;
}
qint32 AUserEventNotifier::Elapsed() const {
    EventLockScope lock;
    return static_cast<qint32>(elapsed_);
}
bool AUserEventNotifier::Notified() const {
    EventLockScope lock;
    return notified_;
}
qint64 AUserEventNotifier::TrueSince() const {
    EventLockScope lock;
    return trueSince_;
}

// The measured value's type picks the getter used on both sides, so the threshold must be able to
// answer in that type. Other types yield 0.
int AUserEventNotifier::Compare(const CVellValueType& measured, const QString& condition,
                                const CVellValueType& threshold) {
    const QString& type = measured.TypeName();
    if (type == CVellLongType::kTypeName) {
        return Ordered(measured.GetLong(), threshold.GetLong(), condition);
    }
    if (type == CVellBoolType::kTypeName) {
        return Ordered(measured.GetBool(), threshold.GetBool(), condition);
    }
    if (type == CVellDoubleType::kTypeName) {
        const double v = measured.GetDouble();
        const double t = threshold.GetDouble();
        // Not-a-number meets no condition, so such a value ends a running spell like any other
        // failed comparison.
        if (std::isnan(v) || std::isnan(t)) {
            return 0;
        }
        return Ordered(v, t, condition);
    }
    return 0;
}

void AUserEventNotifier::Evaluate(const CVellValueType& measured,
                                  const CVellCTimeType& recordTime) {
    EventLockScope lock;
    if (!armed_) {
        return;
    }
    const qint64 time = recordTime.GetTime();
    // Values and ticks arrive on different threads, so a value may be older than the last tick;
    // the maximum keeps the time from going back. Reset ends an open episode at this time.
    lastTime_ = std::max(lastTime_, time);
    EndEpisode(episode_.Tick(time));
    const int result = threshold_ ? Compare(measured, criteria_.condition, *threshold_) : 0;
    // The first true value counts as one second, so a duration of 1 notifies on it without waiting
    // for a tick.
    if (result == 1 && !conditionTrue_) {
        trueSince_ = time;
        elapsed_ = 1;
    }
    // The spell is measured up to the value that ended it, so one that reached its duration
    // between two ticks is still told. With a duration of 10 and a start at 100, a false value at
    // 112 gives 12 and notifies; one at 105 gives 5 and does not.
    if (conditionTrue_ && result == 0) {
        elapsed_ = time - trueSince_;
    }
    if (elapsed_ >= criteria_.duration && !notified_) {
        Occur(time);
    }
    // Must follow the duration check, which needs the elapsed time cleared here. Dropping
    // notified_ lets the next spell notify again.
    if (result == 0) {
        elapsed_ = 0;
        notified_ = false;
        episode_.Clear(time);
    }
    // Set last, because the steps above need to know whether the previous value met the condition.
    conditionTrue_ = result == 1;
}

void AUserEventNotifier::Update(ATickSubject& subject) {
    if (&subject != tick_) {
        return;
    }
    // Asked before the lock is taken, so this method does not call into the subject while holding
    // it.
    const qint64 newest = subject.NewestMeasurementTime();
    EventLockScope lock;
    if (!armed_) {
        return;
    }
    lastTime_ = std::max(lastTime_, newest);
    // Time alone can complete the duration: true since 100 with a duration of 10, a tick at 110
    // gives 10 and notifies without a further value.
    if (conditionTrue_) {
        elapsed_ = newest - trueSince_;
    }
    if (elapsed_ >= criteria_.duration && !notified_) {
        Occur(newest);
    }
    EndEpisode(episode_.Tick(newest));
}

// Callers hold the lock and have checked notified_, so a spell gets here once. A single event does
// not use episodes even with a hold-off set, since it disarms after its first notification.
void AUserEventNotifier::Occur(qint64 now) {
    if (!EpisodesOn()) {
        Notify();
        if (criteria_.digestHours >= 0) {
            // Without a hold-off every occurrence is an episode of its own for the digest.
            EndEpisode(EpisodeSummary{trueSince_, now, std::max<qint64>(0, now - trueSince_), 1});
        }
        return;
    }
    episode_.SetHoldOff(criteria_.holdOff);
    const EpisodeStep step = episode_.Occur(trueSince_, now);
    EndEpisode(step.ended);
    // When the step does not raise, the qualified call skips the override: nothing is delivered,
    // but the spell is marked as told, so later ticks do not bring it here again.
    if (step.raise) {
        Notify();
    } else {
        AUserEventNotifier::Notify();
    }
}

// Takes the optional as the episode's methods return it, so callers need not test it. The callback
// hears of episodes without a digest too and can tell them by digestHours being -1. It runs with
// the lock held.
void AUserEventNotifier::EndEpisode(const std::optional<EpisodeSummary>& summary) {
    if (!summary) {
        return;
    }
    NotifyEpisodeEnd(*summary);
    if (context_ != nullptr && context_->episodeEnded) {
        context_->episodeEnded({criteria_.instrumentName, WatchTextUnlocked(), *summary,
                                criteria_.emailRecipients, criteria_.digestHours});
    }
}

void AUserEventNotifier::NotifyEpisodeEnd(const EpisodeSummary&) {}

// Picks up the context's tick subject if there was none at construction. Without one the event
// still judges values, but a duration is then noticed only when a value ends the spell.
void AUserEventNotifier::Attach() {
    if (tick_ == nullptr && context_ != nullptr) {
        tick_ = context_->tick;
    }
    if (tick_ != nullptr) {
        tick_->AddObserver(this);
    }
}

void AUserEventNotifier::Reset() {
    // Detached before the lock is taken: the tick thread holds its observer list while it waits
    // for this lock.
    if (tick_ != nullptr) {
        tick_->RemoveObserver(this);
    }
    EventLockScope lock;
    // The run ended or the event is registered anew: an episode still open ends here.
    EndEpisode(episode_.Close(lastTime_));
    // Arms a single event that has fired and forgets the current spell, so the next true value
    // starts a new one with its own time.
    armed_ = true;
    conditionTrue_ = false;
    elapsed_ = 0;
    notified_ = false;
    trueSince_ = 0;
}

// An override must end with this call: without notified_ the same spell would notify again on the
// next tick, and without the armed_ update a single event would go on firing.
void AUserEventNotifier::Notify() {
    notified_ = true;
    armed_ = !criteria_.single;
}

QString CUserEvent::EventText(const QString& instrument, const QString& measurement,
                              const QString& result, qint64 trueSince) {
    return QStringLiteral("Instrument ") + instrument + QStringLiteral(" : ") + measurement +
           QLatin1Char(' ') + result + QStringLiteral(" triggered at ") +
           CVellCTimeType(trueSince).Format() + QLatin1Char('\n');
}

// Has no line end, unlike EventText, because Notify passes it as both of the first two arguments
// of QueueMail.
QString CUserEvent::PagerText(const QString& instrument, const QString& measurement,
                              const QString& result, qint64 trueSince) {
    return instrument + QStringLiteral(" : ") + measurement + QLatin1Char(' ') + result +
           QStringLiteral(" triggered at ") + CVellCTimeType(trueSince).Format();
}

QString CUserEvent::EpisodeEndText(const QString& instrument, const QString& what,
                                   const EpisodeSummary& summary) {
    return QStringLiteral("Instrument ") + instrument + QStringLiteral(" : ") +
           CEpisode::SummaryText(what, summary) + QStringLiteral(", until ") +
           CVellCTimeType(summary.end).Format() + QLatin1Char('\n');
}

// The channel flags are tested one by one: 5 is window and text, so no e-mail is queued. The alert
// sound is left to Notify; an episode's end is silent.
void CUserEvent::NotifyEpisodeEnd(const EpisodeSummary& summary) {
    const UserEventCriteria& c = Criteria();
    const CUserEventContext* context = Context();
    if (context == nullptr) {
        return;
    }
    const QString what = WatchTextUnlocked();
    const QString text = EpisodeEndText(c.instrumentName, what, summary);
    if ((c.channels & notify_channel::kEmail) != 0 && c.digestHours < 0) {
        ResultsPortGuard(context->results).QueueNotification(text, c.emailRecipients);
    }
    if ((c.channels & notify_channel::kText) != 0 && context->notifications != nullptr) {
        const QString pager =
            c.instrumentName + QStringLiteral(" : ") + CEpisode::SummaryText(what, summary);
        context->notifications->QueueMail(pager, pager, c.pagerRecipients);
    }
    if ((c.channels & notify_channel::kWindow) != 0 && context->notifications != nullptr) {
        context->notifications->QueueEventText(text);
    }
}

void CUserEvent::Notify() {
    const UserEventCriteria& c = Criteria();
    const CUserEventContext* context = Context();
    const qint64 since = TrueSinceUnlocked();
    const QString text = EventText(c.instrumentName, c.measurement, c.result, since);
    if (context != nullptr) {
        // With a digest the detailed e-mail waits for it.
        if ((c.channels & notify_channel::kEmail) != 0 && c.digestHours < 0) {
            ResultsPortGuard(context->results).QueueNotification(text, c.emailRecipients);
        }
        if ((c.channels & notify_channel::kText) != 0 && context->notifications != nullptr) {
            const QString pager = PagerText(c.instrumentName, c.measurement, c.result, since);
            context->notifications->QueueMail(pager, pager, c.pagerRecipients);
        }
        if ((c.channels & notify_channel::kWindow) != 0 && context->notifications != nullptr) {
            context->notifications->QueueEventText(text);
        }
        if ((c.channels & notify_channel::kAudio) != 0 && context->alert) {
            context->alert();
        }
    }
    // Reached without a context or with no channel set too, so the spell counts as told either
    // way.
    AUserEventNotifier::Notify();
}

// Just the value that matches the item type is used; the other two are ignored. The caller must
// check for null, which Other yields.
std::unique_ptr<CUserEvent> CreateUserEvent(const CUserEventContext* context, qint32 channels,
                                            MeasurementType itemType, const QString& instrument,
                                            const QString& group, const QString& measurement,
                                            const QString& result, const QString& condition,
                                            qint32 boolValue, qint32 longValue, double doubleValue,
                                            qint32 duration, bool single, const QString& email,
                                            const QString& pager, qint32 holdOff,
                                            qint32 digestHours) {
    std::unique_ptr<CVellValueType> threshold;
    switch (itemType) {
        case MeasurementType::Bit:
            threshold = std::make_unique<CVellBoolType>(boolValue);
            break;
        case MeasurementType::Int:
            threshold = std::make_unique<CVellLongType>(longValue);
            break;
        case MeasurementType::Float:
            threshold = std::make_unique<CVellDoubleType>(doubleValue);
            break;
        case MeasurementType::Other:
            return nullptr;
    }
    // Filled by position, so the order must follow the fields of UserEventCriteria. Neighbouring
    // strings or numbers that change places would still compile.
    UserEventCriteria criteria{instrument, group, measurement, result,   condition, duration,
                               single,     email, pager,       channels, holdOff,   digestHours};
    return std::make_unique<CUserEvent>(context, std::move(criteria), std::move(threshold));
}

std::unique_ptr<CUserEvent> CreateUserEvent(const CUserEventContext* context, qint32 channels,
                                            const QString& itemType, const QString& instrument,
                                            const QString& group, const QString& measurement,
                                            const QString& result, const QString& condition,
                                            qint32 boolValue, qint32 longValue, double doubleValue,
                                            qint32 duration, bool single, const QString& email,
                                            const QString& pager, qint32 holdOff,
                                            qint32 digestHours) {
    return CreateUserEvent(context, channels, MeasurementTypeOf(itemType), instrument, group,
                           measurement, result, condition, boolValue, longValue, doubleValue,
                           duration, single, email, pager, holdOff, digestHours);
}

}  // namespace monitoring
