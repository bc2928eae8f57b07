#pragma once

// One episode of a condition that may flap: it begins with the first notification, goes on while
// the condition comes back within the hold-off after clearing, and ends once the condition has
// stayed clear for the hold-off (or the run ends). Pure logic over record times in seconds, so
// the same rules serve user events and connection losses.

#include <QString>
#include <optional>

namespace monitoring {

// What one ended episode was: when it began and ended, how long the condition held in all, and
// how many times it came.
struct EpisodeSummary {
    qint64 start = 0;
    qint64 end = 0;
    qint64 heldSeconds = 0;
    qint32 occurrences = 0;
};

// What an occurrence of the condition means for the notifications.
struct EpisodeStep {
    // True: tell the operator (a new episode began); false: the ongoing episode absorbed it.
    bool raise = true;
    // An earlier episode that this occurrence found already over, to be announced first.
    std::optional<EpisodeSummary> ended;
};

class CEpisode {
public:
    // The default hold-off of new criteria; 0 turns episodes off (every occurrence notifies).
    static constexpr qint32 kDefaultHoldOffSeconds = 60;

    explicit CEpisode(qint32 holdOffSeconds = kDefaultHoldOffSeconds);

    qint32 HoldOff() const { return holdOff_; }
    void SetHoldOff(qint32 seconds);

    // The condition, holding since `since`, is worth a notification at `now`.
    EpisodeStep Occur(qint64 since, qint64 now);
    // The condition stopped holding at `time`.
    void Clear(qint64 time);
    // Time passed: the summary of an episode whose hold-off has run out since it cleared.
    std::optional<EpisodeSummary> Tick(qint64 now);
    // The run ended at `now` (or the watch was reset): the summary of an episode still open.
    std::optional<EpisodeSummary> Close(qint64 now);

    bool Open() const { return state_ != State::Idle; }
    bool Holding() const { return state_ == State::Holding; }
    // How often the condition came in the open episode so far.
    qint32 Occurrences() const { return Open() ? current_.occurrences : 0; }

    // "B1 >= 10 for 25 s, 4 times in 3 min"; a single occurrence leaves out the count.
    static QString SummaryText(const QString& what, const EpisodeSummary& summary);
    // "25 s", "3 min", "2 min 5 s", "1 h 20 min".
    static QString DurationText(qint64 seconds);

private:
    enum class State { Idle, Holding, Quiet };

    EpisodeSummary Finish(qint64 end);

    qint32 holdOff_;
    State state_ = State::Idle;
    EpisodeSummary current_;
    qint64 holdingSince_ = 0;
    qint64 clearedAt_ = 0;
};

}  // namespace monitoring
