#include "monitoring/slow_link_watch.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <ostream>
#include <vector>

namespace {

constexpr int kFull = scpi::CLinkHealth::kWindow;

// One look at the link: the time, the 95th percentile of its round trips, its transactions so
// far, the threshold and how many round trips its window holds.
struct Look {
    qint64 time;
    qint64 p95Ms;
    qint64 transactions;
    qint64 thresholdMs = 500;
    int roundTrips = kFull;
};

struct WatchCase {
    const char* name;
    qint32 holdOff;
    std::vector<Look> looks;
    // "R@t": raised, "C@t": recovered (told at once), "E@t:<summary>": an episode ended.
    QStringList expected;
};

void PrintTo(const WatchCase& c, std::ostream* os) {
    *os << c.name;
}

class SlowLink : public testing::TestWithParam<WatchCase> {};

TEST_P(SlowLink, RaisedOncePerEpisodeAndClearedAfterAWholeCalmWindow) {
    const WatchCase& c = GetParam();
    monitoring::CSlowLinkWatch watch;
    QStringList told;
    for (const Look& look : c.looks) {
        scpi::LinkHealthFigures figures;
        figures.roundTrips = look.roundTrips;
        figures.p95RoundTripUs = look.p95Ms * 1000;
        figures.p95ButOneRoundTripUs = look.p95Ms * 1000;
        figures.transactions = look.transactions;
        const monitoring::SlowLinkStep step =
            watch.Look(look.time, figures, look.thresholdMs, c.holdOff);
        const QString at = QStringLiteral("@%1").arg(look.time);
        if (step.ended) {
            told << QStringLiteral("E") + at + QLatin1Char(':') +
                        monitoring::CEpisode::SummaryText(QStringLiteral("slow link"), *step.ended);
        }
        if (step.raise) {
            told << QStringLiteral("R") + at;
        }
        if (step.recovered) {
            told << QStringLiteral("C") + at;
        }
        EXPECT_FALSE(step.raise && step.recovered) << look.time;
    }
    EXPECT_EQ(told, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlowLink,
    testing::Values(
        WatchCase{"FastLinkIsNeverTold", 60, {{0, 3, 100}, {5, 499, 110}, {10, 2, 120}}, {}},
        WatchCase{"AtTheThresholdIsNotSlow", 60, {{0, 500, 100}, {5, 500, 200}}, {}},
        // Fewer round trips than the minimum say nothing yet, however slow; the minimum is
        // judged, long before the window is full.
        WatchCase{"AFewRoundTripsAreJudged",
                  60,
                  {{0, 5000, 3, 500, monitoring::CSlowLinkWatch::kMinimumRoundTrips - 1},
                   {5, 5000, 4, 500, monitoring::CSlowLinkWatch::kMinimumRoundTrips},
                   {10, 5000, 70}},
                  {QStringLiteral("R@5")}},
        WatchCase{"RaisedOnceAndRecoveredAfterAWholeWindow",
                  60,
                  {{0, 800, 100},
                   {5, 900, 110},
                   {10, 100, 200},
                   {15, 100, 200 + kFull - 1},
                   {20, 100, 200 + kFull}},
                  {QStringLiteral("R@0"), QStringLiteral("C@20")}},
        // Going past the threshold again while calming starts the calm window afresh.
        WatchCase{"ASlowSpellWhileCalmingStartsTheWindowAgain",
                  60,
                  {{0, 800, 100},
                   {5, 100, 110},
                   {10, 800, 170},
                   {15, 100, 180},
                   {20, 100, 180 + kFull - 1},
                   {25, 100, 180 + kFull}},
                  {QStringLiteral("R@0"), QStringLiteral("C@25")}},
        // Slow 0-20 s and 40-70 s: the second spell comes within the hold-off, so it is one
        // episode, told by its summary once it stayed calm for the hold-off.
        WatchCase{"FlapsWithinTheHoldOffAreOneEpisode",
                  60,
                  {{0, 800, 100},
                   {10, 100, 110},
                   {20, 100, 110 + kFull},
                   {40, 900, 300},
                   {50, 100, 310},
                   {70, 100, 310 + kFull},
                   {130, 100, 600},
                   {131, 100, 610},
                   {200, 100, 700}},
                  {QStringLiteral("R@0"), QStringLiteral("C@20"),
                   QStringLiteral("E@131:slow link for 50 s, 2 times in 1 min 10 s")}},
        WatchCase{"ASpellAfterTheHoldOffIsANewEpisode",
                  60,
                  {{0, 800, 100},
                   {10, 100, 110},
                   {20, 100, 110 + kFull},
                   {100, 800, 400},
                   {110, 100, 410},
                   {120, 100, 410 + kFull}},
                  {QStringLiteral("R@0"), QStringLiteral("C@20"),
                   QStringLiteral("E@100:slow link for 20 s"), QStringLiteral("R@100"),
                   QStringLiteral("C@120")}},
        WatchCase{"WithoutHoldOffEverySpellIsTold",
                  0,
                  {{0, 800, 100},
                   {10, 100, 110},
                   {20, 100, 110 + kFull},
                   {30, 800, 200},
                   {40, 100, 210},
                   {50, 100, 210 + kFull}},
                  {QStringLiteral("R@0"), QStringLiteral("C@20"), QStringLiteral("R@30"),
                   QStringLiteral("C@50")}},
        // Switching the watch off forgets the spell without a word; switched on again, a slow
        // link is a new episode.
        WatchCase{"ThresholdOffForgetsTheSpell",
                  60,
                  {{0, 800, 100}, {5, 800, 110, 0}, {10, 800, 120}, {15, 800, 130, 1000}},
                  {QStringLiteral("R@0"), QStringLiteral("R@10")}},
        // A higher threshold makes a slow link calm; it recovers after a whole window.
        WatchCase{"RaisedThresholdRecoversTheLink",
                  60,
                  {{0, 800, 100}, {5, 800, 110, 1000}, {10, 800, 110 + kFull, 1000}},
                  {QStringLiteral("R@0"), QStringLiteral("C@10")}}),
    [](const testing::TestParamInfo<WatchCase>& row) { return std::string(row.param.name); });

// The watch on the link health's own figures, from the first round trips: a link slow from its
// start is told after a few replies, a single late reply among a few is not.
TEST(SlowLinkFromTheFirstRoundTrips, JudgedOnTheWindowItHas) {
    struct Case {
        const char* what;
        std::vector<qint64> roundTripsMs;
        bool slow;
    };
    // n round trips of 10 ms with one of 2 s among them.
    const auto oneLateAmong = [](int n) {
        std::vector<qint64> trips(static_cast<std::size_t>(n), 10);
        trips[static_cast<std::size_t>(n / 2)] = 2000;
        return trips;
    };
    const Case cases[] = {
        {"three dripping replies are too few", {14000, 14000, 14000}, false},
        {"four dripping replies", {14000, 14000, 14000, 14000}, true},
        {"one late reply among four", oneLateAmong(4), false},
        {"one late reply among nineteen", oneLateAmong(19), false},
        {"two late replies among four", {2000, 10, 2000, 10}, true},
        {"one late reply in a full window", oneLateAmong(kFull), false},
        {"at the threshold", {500, 500, 500, 500}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scpi::CLinkHealth health;
        for (const qint64 ms : c.roundTripsMs) {
            health.RoundTrip(ms * 1000);
            health.Transaction();
        }
        monitoring::CSlowLinkWatch watch;
        const monitoring::SlowLinkStep step = watch.Look(100, health.Figures(), 500, 60);
        EXPECT_EQ(watch.Slow(), c.slow);
        EXPECT_EQ(step.raise, c.slow);
    }
}

}  // namespace
