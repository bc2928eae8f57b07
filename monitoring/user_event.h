#pragma once

// User events: one measurement of one instrument watched against a threshold for a duration,
// notifying through the channels of its criteria. Values come from the results writer on the
// user-interface thread (Evaluate), time passes through the tick subject on its thread (Update);
// every event shares the one lock "AUserEventNotifier Mutex".

#include <QString>
#include <functional>
#include <memory>

#include "monitoring/episode.h"
#include "monitoring/measurement_item.h"
#include "monitoring/tick_subject.h"
#include "monitoring/user_event_port.h"
#include "monitoring/vell_value_type.h"

namespace monitoring {

class ANotificationPort;
class AResultsPort;
class CUserEventRegistry;

// Channel flags of the criteria.
namespace notify_channel {
inline constexpr qint32 kWindow = 1;
inline constexpr qint32 kEmail = 2;
inline constexpr qint32 kText = 4;
inline constexpr qint32 kAudio = 8;
}  // namespace notify_channel

// Where user events deliver and whom they register with; owned by the application and outliving
// every event. Null members: that channel is not there.
// An ended episode as the run digest lists it.
struct EpisodeNote {
    QString instrument;
    QString what;  // "B1 >= 10"
    EpisodeSummary summary;
    QString emailRecipients;
    // The event's digest setting: -1 none, 0 at the run's end, N also every N hours.
    qint32 digestHours = -1;
};

struct CUserEventContext {
    ATickSubject* tick = nullptr;
    ANotificationPort* notifications = nullptr;
    AResultsPort* results = nullptr;
    // Plays the short alert sound; must be callable from any thread.
    std::function<void()> alert;
    // Where the events of the open runs are registered; an event leaves it when deleted.
    CUserEventRegistry* registry = nullptr;
    // Told of every ended episode (the run digest collects them); may run on the tick thread.
    std::function<void(const EpisodeNote&)> episodeEnded = {};
};

struct UserEventCriteria {
    QString instrumentName;
    QString group;
    QString measurement;
    QString result;
    QString condition;  // "=", ">=" or "<="
    qint32 duration = 1;
    bool single = false;
    QString emailRecipients;
    QString pagerRecipients;
    qint32 channels = notify_channel::kWindow;
    // Seconds a cleared condition may stay away and still belong to the same episode; 0: every
    // occurrence notifies on its own and no end is announced.
    qint32 holdOff = {};
    // -1: detailed e-mail per notification; 0 or more: the episodes go to the run's digest
    // (at its end and every that many hours) instead.
    qint32 digestHours = -1;
};

class AUserEventNotifier : public AUserEventPort, public ATickObserver {
public:
    // Guards every user event's criteria and evaluation state, shared by the thread that
    // records the values and the tick thread.
    static const QString kLockName;

    // The threshold must be a BOOL, long or double value.
    AUserEventNotifier(const CUserEventContext* context, UserEventCriteria criteria,
                       std::unique_ptr<CVellValueType> threshold);
    AUserEventNotifier(const AUserEventNotifier& other);
    AUserEventNotifier& operator=(const AUserEventNotifier&) = delete;
    ~AUserEventNotifier() override;

    // AUserEventPort
    QString InstrumentName() const override;
    QString Group() const override;
    QString Measurement() const override;
    QString Result() const override;
    void Evaluate(const CVellValueType& measured, const CVellCTimeType& recordTime) override;
    void Attach() override;
    void Reset() override;

    // ATickObserver
    void Update(ATickSubject& subject) override;

    QString Condition() const;
    qint32 Duration() const;
    bool Single() const;
    QString EmailRecipients() const override;
    QString PagerRecipients() const;
    qint32 Channels() const;
    qint32 HoldOff() const;
    qint32 DigestHours() const override;
    // "B1 >= 10": what the event watches, as episode texts name it.
    QString WatchText() const;
    // The threshold's type name and text form.
    QString ThresholdTypeName() const;
    QString ThresholdText() const;
    std::unique_ptr<CVellValueType> Threshold() const;

    void SetCondition(const QString& condition);
    void SetDuration(qint32 seconds);
    void SetSingle(bool single);
    void SetRecipients(const QString& email, const QString& pager);
    void SetChannels(qint32 channels);
    void SetHoldOff(qint32 seconds);
    void SetDigestHours(qint32 hours);
    void SetThreshold(std::unique_ptr<CVellValueType> threshold);

    // State, for the tests and the event display.
    bool Armed() const;
    bool ConditionTrue() const;
    qint32 Elapsed() const;
    bool Notified() const;
    qint64 TrueSince() const;

    // 1 or 0 as the comparison of (measured type, condition) yields; 0 without such a comparison.
    static int Compare(const CVellValueType& measured, const QString& condition,
                       const CVellValueType& threshold);

protected:
    // Runs with the lock held.
    virtual void Notify();
    // An episode ended; runs with the lock held.
    virtual void NotifyEpisodeEnd(const EpisodeSummary& summary);

    const CUserEventContext* Context() const { return context_; }
    const UserEventCriteria& Criteria() const { return criteria_; }
    qint64 TrueSinceUnlocked() const { return trueSince_; }
    QString WatchTextUnlocked() const;

private:
    // The condition held for its duration at `now`: a new episode notifies, a flap does not.
    void Occur(qint64 now);
    void EndEpisode(const std::optional<EpisodeSummary>& summary);
    bool EpisodesOn() const { return criteria_.holdOff > 0 && !criteria_.single; }

    const CUserEventContext* context_;
    UserEventCriteria criteria_;
    std::unique_ptr<CVellValueType> threshold_;
    bool armed_ = true;
    bool conditionTrue_ = false;
    qint64 elapsed_ = 0;
    qint64 trueSince_ = 0;
    bool notified_ = false;
    ATickSubject* tick_ = nullptr;
    CEpisode episode_{0};
    qint64 lastTime_ = 0;
};

class CUserEvent final : public AUserEventNotifier {
public:
    using AUserEventNotifier::AUserEventNotifier;

    // The detailed text (with its line end) and the pager text of a notification.
    static QString EventText(const QString& instrument, const QString& measurement,
                             const QString& result, qint64 trueSince);
    static QString PagerText(const QString& instrument, const QString& measurement,
                             const QString& result, qint64 trueSince);
    // "Instrument Lab1 : B1 >= 10 for 25 s, 4 times in 3 min, until <time>" with its line end.
    static QString EpisodeEndText(const QString& instrument, const QString& what,
                                  const EpisodeSummary& summary);

protected:
    void Notify() override;
    void NotifyEpisodeEnd(const EpisodeSummary& summary) override;
};

// A user event for an item type with the matching threshold taken from the three values; null
// for another type.
std::unique_ptr<CUserEvent> CreateUserEvent(const CUserEventContext* context, qint32 channels,
                                            MeasurementType itemType, const QString& instrument,
                                            const QString& group, const QString& measurement,
                                            const QString& result, const QString& condition,
                                            qint32 boolValue, qint32 longValue, double doubleValue,
                                            qint32 duration, bool single, const QString& email,
                                            const QString& pager, qint32 holdOff = 0,
                                            qint32 digestHours = -1);
// The same for an item type's text ("bit", "int" or "float", any case).
std::unique_ptr<CUserEvent> CreateUserEvent(const CUserEventContext* context, qint32 channels,
                                            const QString& itemType, const QString& instrument,
                                            const QString& group, const QString& measurement,
                                            const QString& result, const QString& condition,
                                            qint32 boolValue, qint32 longValue, double doubleValue,
                                            qint32 duration, bool single, const QString& email,
                                            const QString& pager, qint32 holdOff = 0,
                                            qint32 digestHours = -1);

}  // namespace monitoring
