#include "monitoring/slow_link_watch.h"

namespace monitoring {

SlowLinkStep CSlowLinkWatch::Look(qint64 now, const scpi::LinkHealthFigures& figures,
                                  qint64 thresholdMs, qint32 holdOffSeconds) {
    SlowLinkStep step;
    if (thresholdMs <= 0) {
        slow_ = false;
        calmSince_ = -1;
        episode_.Close(now);
        return step;
    }
    step.ended = episode_.Tick(now);
    // One or two round trips say little; the largest is left out while the window holds few.
    if (figures.roundTrips < kMinimumRoundTrips) {
        return step;
    }
    const bool over = figures.p95ButOneRoundTripUs > thresholdMs * 1000;
    if (over) {
        calmSince_ = -1;
        if (!slow_) {
            slow_ = true;
            episode_.SetHoldOff(holdOffSeconds);
            const EpisodeStep occurred = episode_.Occur(now, now);
            if (occurred.ended) {
                step.ended = occurred.ended;
            }
            step.raise = occurred.raise;
        }
        return step;
    }
    if (!slow_) {
        return step;
    }
    if (calmSince_ < 0) {
        calmSince_ = figures.transactions;
    }
    if (figures.transactions - calmSince_ >= scpi::CLinkHealth::kWindow) {
        slow_ = false;
        calmSince_ = -1;
        episode_.Clear(now);
        // The first recovery is told at once; those of later flaps wait for the episode's end.
        step.recovered = episode_.Occurrences() <= 1;
    }
    return step;
}

}  // namespace monitoring
