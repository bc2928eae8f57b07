/*
 * Collects round-trip times in a ring of kWindow slots, along with counters of link events, and
 * turns them into one set of figures on request. Once the ring is full, each new time replaces the
 * oldest.
 */
#include "link/link_health.h"

#include <algorithm>

namespace scpi {

void CLinkHealth::RoundTrip(qint64 microseconds) {
    last_ = microseconds;
    window_[static_cast<std::size_t>(next_)] = microseconds;
    next_ = (next_ + 1) % kWindow;
    filled_ = std::min(filled_ + 1, kWindow);
}

void CLinkHealth::Connected(qint64 nowMs) {
    ++connects_;
    connectedSinceMs_ = nowMs;
}

LinkHealthFigures CLinkHealth::Figures() const {
    LinkHealthFigures figures;
    figures.roundTrips = filled_;
    figures.lastRoundTripUs = last_;
    if (filled_ > 0) {
        // Sorts a copy, because window_ must keep its ring order. Until the ring is full, the
        // measured times are its first filled_ slots.
        std::array<qint64, kWindow> sorted = window_;
        std::sort(sorted.begin(), sorted.begin() + filled_);
        qint64 sum = 0;
        for (int i = 0; i < filled_; ++i) {
            sum += sorted[static_cast<std::size_t>(i)];
        }
        figures.meanRoundTripUs = sum / filled_;
        // The smallest value that at least 95 % of the window does not exceed.
        const int rank = std::max(0, (filled_ * 95 + 99) / 100 - 1);
        figures.p95RoundTripUs = sorted[static_cast<std::size_t>(rank)];
        // Leaves out the largest value when there are two or more, so one outlier cannot set the
        // figure: of 10 values rank is 9 and becomes 8, of 20 it is 18 and stays.
        const int rankButOne = filled_ >= 2 ? std::min(rank, filled_ - 2) : rank;
        figures.p95ButOneRoundTripUs = sorted[static_cast<std::size_t>(rankButOne)];
    }
    figures.transactions = transactions_;
    figures.timeouts = timeouts_;
    figures.failedReads = failedReads_;
    figures.staleBytes = staleBytes_;
    figures.errorChecksFailed = errorChecksFailed_;
    figures.outOfStep = outOfStep_;
    figures.connects = connects_;
    figures.losses = losses_;
    figures.reconnections = reconnections_;
    figures.bytesIn = bytesIn_;
    figures.bytesOut = bytesOut_;
    figures.connectedSinceMs = connectedSinceMs_;
    return figures;
}

}  // namespace scpi
