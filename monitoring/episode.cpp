/*
 * Folds repeated occurrences of a condition into one episode by moving between three states. Occur
 * opens or resumes an episode, Clear starts the quiet stretch, and Tick, Close or a late Occur
 * ends it through Finish. The class reads no clock, so the times its callers pass decide every
 * transition.
 */
#include "monitoring/episode.h"

#include <algorithm>

namespace monitoring {

CEpisode::CEpisode(qint32 holdOffSeconds) : holdOff_(std::max<qint32>(0, holdOffSeconds)) {}

void CEpisode::SetHoldOff(qint32 seconds) {
    holdOff_ = std::max<qint32>(0, seconds);
}

EpisodeStep CEpisode::Occur(qint64 since, qint64 now) {
    EpisodeStep step;
    // A zero hold-off returns the default step, raise true and nothing ended, and leaves the state
    // alone.
    if (holdOff_ == 0) {
        return step;
    }
    if (state_ == State::Holding) {
        step.raise = false;
        return step;
    }
    if (state_ == State::Quiet) {
        // The limit is inclusive, as in Tick: cleared at 100 with a hold-off of 60, an occurrence
        // since 160 rejoins the episode and one since 161 starts a new one.
        if (since - clearedAt_ <= holdOff_) {
            ++current_.occurrences;
            state_ = State::Holding;
            // A since before the last clear would count again seconds that heldSeconds already
            // holds.
            holdingSince_ = std::max(since, clearedAt_);
            step.raise = false;
            return step;
        }
        // No tick came between the hold-off running out and this occurrence.
        step.ended = Finish(clearedAt_);
    }
    current_ = EpisodeSummary{std::min(since, now), 0, 0, 1};
    holdingSince_ = current_.start;
    state_ = State::Holding;
    return step;
}

void CEpisode::Clear(qint64 time) {
    // A repeated Clear must not move clearedAt_, or the hold-off would start over.
    if (state_ != State::Holding) {
        return;
    }
    current_.heldSeconds += std::max<qint64>(0, time - holdingSince_);
    clearedAt_ = std::max(time, holdingSince_);
    state_ = State::Quiet;
}

std::optional<EpisodeSummary> CEpisode::Tick(qint64 now) {
    if (state_ != State::Quiet || now - clearedAt_ <= holdOff_) {
        return std::nullopt;
    }
    return Finish(clearedAt_);
}

std::optional<EpisodeSummary> CEpisode::Close(qint64 now) {
    if (state_ == State::Idle) {
        return std::nullopt;
    }
    if (state_ == State::Holding) {
        const qint64 end = std::max(now, holdingSince_);
        current_.heldSeconds += end - holdingSince_;
        return Finish(end);
    }
    return Finish(clearedAt_);
}

EpisodeSummary CEpisode::Finish(qint64 end) {
    current_.end = std::max(end, current_.start);
    state_ = State::Idle;
    return current_;
}

QString CEpisode::DurationText(qint64 seconds) {
    seconds = std::max<qint64>(0, seconds);
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(seconds);
    }
    if (seconds < 3600) {
        const qint64 rest = seconds % 60;
        return rest == 0 ? QStringLiteral("%1 min").arg(seconds / 60)
                         : QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(rest);
    }
    // From an hour up the seconds are dropped: 4859 gives "1 h 20 min".
    const qint64 minutes = (seconds % 3600) / 60;
    return minutes == 0 ? QStringLiteral("%1 h").arg(seconds / 3600)
                        : QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(minutes);
}

QString CEpisode::SummaryText(const QString& what, const EpisodeSummary& summary) {
    QString text = what + QStringLiteral(" for ") + DurationText(summary.heldSeconds);
    if (summary.occurrences > 1) {
        // This span includes the quiet gaps, so it can exceed the held time.
        text += QStringLiteral(", %1 times in ").arg(summary.occurrences) +
                DurationText(summary.end - summary.start);
    }
    return text;
}

}  // namespace monitoring
