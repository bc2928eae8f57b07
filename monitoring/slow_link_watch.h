#pragma once

// Whether a link's round trips have grown past the slow-link threshold, judged by the 95th
// percentile over the link's window of round trips, so that a single late reply does not count.
// The judgement starts with the first few round trips, well before the window is full, leaving
// out the largest one while there are few, so that a link that is slow from its start is told
// after a few replies.
// A slow link recovers only once the percentile has stayed at or below the threshold while a
// whole window of new transactions came, so a link near the threshold does not flap. The slow
// spells are episodes like connection losses: flaps within the hold-off are told once, as a
// summary at the episode's end.

#include <QtGlobal>
#include <optional>

#include "link/link_health.h"
#include "monitoring/episode.h"

namespace monitoring {

// What one look at the link's figures means for the notifications.
struct SlowLinkStep {
    // The link became slow and a new episode began: tell the operator.
    bool raise = false;
    // The link is fast again and this is the first recovery of its episode: tell it now.
    bool recovered = false;
    // An episode of several slow spells that ended, to be told as a summary.
    std::optional<EpisodeSummary> ended;
};

class CSlowLinkWatch {
public:
    // The round trips the watch needs before it judges.
    static constexpr int kMinimumRoundTrips = 4;

    // The figures of the link at `now` (seconds) against the threshold in milliseconds (0 turns
    // the watch off and forgets a slow spell); holdOff: the seconds within which slow spells
    // are one episode (0: each is told).
    SlowLinkStep Look(qint64 now, const scpi::LinkHealthFigures& figures, qint64 thresholdMs,
                      qint32 holdOffSeconds);

    bool Slow() const { return slow_; }

private:
    CEpisode episode_{0};
    bool slow_ = false;
    // The transaction count when the percentile came back under the threshold; -1 while it has
    // not (or the link is not slow).
    qint64 calmSince_ = -1;
};

}  // namespace monitoring
