/*
 * Checks the figures kept about a link: round trip times over a window of the latest samples, and
 * counts of connects, losses and reconnections. Events go in one by one, and Figures gives the
 * state reached so far.
 */
#include "link/link_health.h"

#include <gtest/gtest.h>

using scpi::CLinkHealth;
using scpi::LinkHealthFigures;

namespace {

TEST(LinkHealth, RoundTripFiguresOverTheWindow) {
    // No samples give zeros. The last row sums to 1190, and over 20 samples the mean of 59.5 is
    // cut to 59; its one slow sample leaves the percentile at 19.
    const struct {
        std::vector<qint64> samples;
        qint64 last;
        qint64 mean;
        qint64 p95;
    } cases[] = {
        {{}, 0, 0, 0},
        {{500}, 500, 500, 500},
        {{100, 300}, 300, 200, 300},
        // 20 samples: the 95th percentile is the 19th smallest.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 1000}, 1000, 59, 19},
    };
    for (const auto& c : cases) {
        CLinkHealth health;
        for (qint64 sample : c.samples) {
            health.RoundTrip(sample);
        }
        const LinkHealthFigures f = health.Figures();
        EXPECT_EQ(f.roundTrips, static_cast<int>(c.samples.size()));
        EXPECT_EQ(f.lastRoundTripUs, c.last);
        EXPECT_EQ(f.meanRoundTripUs, c.mean);
        EXPECT_EQ(f.p95RoundTripUs, c.p95);
    }
}

TEST(LinkHealth, OnlyTheLastWindowCounts) {
    CLinkHealth health;
    for (int i = 0; i < CLinkHealth::kWindow; ++i) {
        health.RoundTrip(1000000);
    }
    // The second round must push out every sample of the first.
    for (int i = 0; i < CLinkHealth::kWindow; ++i) {
        health.RoundTrip(10);
    }
    const LinkHealthFigures f = health.Figures();
    EXPECT_EQ(f.roundTrips, CLinkHealth::kWindow);
    EXPECT_EQ(f.meanRoundTripUs, 10);
    EXPECT_EQ(f.p95RoundTripUs, 10);
}

// Disconnecting clears no count, and the start time is that of the latest connect. Reconnected
// adds nothing to the connects.
TEST(LinkHealth, ConnectionsComeAndGoTheCountsStay) {
    CLinkHealth health;
    health.Connected(1000);
    health.Lost();
    health.Disconnected();
    health.Connected(5000);
    health.Reconnected();
    const LinkHealthFigures f = health.Figures();
    EXPECT_EQ(f.connects, 2);
    EXPECT_EQ(f.losses, 1);
    EXPECT_EQ(f.reconnections, 1);
    EXPECT_EQ(f.connectedSinceMs, 5000);
}

}  // namespace
