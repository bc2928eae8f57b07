/*
 * Checks how the recorded history of a test run is turned into plot lines, control periods and a
 * text digest. Segments cuts a series of changes into drawable pieces, ControlHistory derives
 * events from a change of holders and pairs events back into periods, and RunDigest collects
 * entries and prints them in time order. The two share the idea of an interval without data:
 * NoData builds such intervals from events, while Segments breaks lines at them and the digest
 * lists them.
 */
#include "results/control_history.h"

#include <gtest/gtest.h>

#include <ostream>

#include "monitoring/vell_value_type.h"
#include "results/run_digest.h"

using monitoring::ControlHolders;

namespace {

using results::ControlHistory;
using results::NoDataInterval;
using results::RunDigest;
using results::RunEvent;
using results::RunSeries;
using results::SeriesPoint;

// Goes through the same time type as the monitoring code, so expected texts follow its format
// without spelling it out.
QString T(qint64 seconds) {
    return monitoring::CVellCTimeType(seconds).Format();
}

// ---------------------------------------------------------------- plot pieces

struct SegmentCase {
    const char* name;
    std::vector<SeriesPoint> points;
    std::vector<NoDataInterval> gaps;
    qint64 from;
    qint64 to;
    // Each piece as its points "time:value".
    std::vector<std::vector<const char*>> expected;
};

void PrintTo(const SegmentCase& c, std::ostream* os) {
    *os << c.name;
}

class Segments : public testing::TestWithParam<SegmentCase> {};

TEST_P(Segments, ValuesHoldUntilTheNextChangeAndNeverAcrossAGap) {
    const SegmentCase& c = GetParam();
    RunSeries series;
    series.points = c.points;
    const auto pieces = RunDigest::Segments(series, c.gaps, c.from, c.to);
    // Both sides are turned into QString, because vectors of const char* would compare addresses
    // instead of characters.
    std::vector<std::vector<QString>> got;
    for (const auto& piece : pieces) {
        std::vector<QString> texts;
        for (const SeriesPoint& p : piece) {
            texts.push_back(QStringLiteral("%1:%2").arg(p.time).arg(p.value));
        }
        got.push_back(texts);
    }
    std::vector<std::vector<QString>> expected;
    for (const auto& piece : c.expected) {
        std::vector<QString> texts;
        for (const char* text : piece) {
            texts.push_back(QString::fromLatin1(text));
        }
        expected.push_back(texts);
    }
    EXPECT_EQ(got, expected);
}

// A change is drawn as a step: at 110 the old value 0 is repeated before the new 40. The row at 90
// lies before the span but supplies its starting value. After a gap the line resumes only at a new
// row, so with gaps 105 to 112 and 108 to 115 and no later row, the single piece ends at 105.
INSTANTIATE_TEST_SUITE_P(
    Table, Segments,
    testing::Values(SegmentCase{"StepsFromTheValueBeforeTheSpan",
                                {{90, 0}, {110, 40}, {114, 0}},
                                {},
                                100,
                                120,
                                {{"100:0", "110:0", "110:40", "114:40", "114:0", "120:0"}}},
                    SegmentCase{
                        "NoValueBeforeTheFirstRow", {{110, 5}}, {}, 100, 120, {{"110:5", "120:5"}}},
                    SegmentCase{"AGapBreaksTheLineAndForgetsTheValue",
                                {{100, 7}, {130, 2}},
                                {{110, 120}},
                                100,
                                140,
                                {{"100:7", "110:7"}, {"130:2", "140:2"}}},
                    SegmentCase{"ARowAtTheGapsEndStartsThePieceThere",
                                {{100, 7}, {120, 3}},
                                {{110, 120}},
                                100,
                                130,
                                {{"100:7", "110:7"}, {"120:3", "130:3"}}},
                    SegmentCase{"OverlappingAndOutsideGapsAreMerged",
                                {{100, 1}},
                                {{105, 112}, {108, 115}, {200, 300}},
                                100,
                                120,
                                {{"100:1", "105:1"}}},
                    SegmentCase{"NoRowsNoPieces", {}, {}, 100, 120, {}}));

// ---------------------------------------------------------------- control changes

TEST(ControlHistory, ChangesOfHoldersBecomeReleasesThenTakes) {
    ControlHolders nobody;
    // The first two fields are the user and PC in control, and the last three are the user, PC and
    // reason of a lock. Either half may be empty.
    ControlHolders asmith{QStringLiteral("asmith"), QStringLiteral("NOC-PC-02"), {}, {}, {}};
    ControlHolders locked{
        {}, {}, QStringLiteral("bjones"), QStringLiteral("LAB-7"), QStringLiteral("soak test")};
    // When one holder replaces another, the release must come before the new take or lock, as the
    // takeover row shows. An Unlock carries no reason, although the lock it ends had one.
    const struct {
        const char* name;
        ControlHolders before;
        ControlHolders after;
        std::vector<RunEvent> expected;
    } cases[] = {
        {"nothing changed", asmith, asmith, {}},
        {"taken", nobody, asmith, {{3, 50, "Take", "asmith", "NOC-PC-02", {}}}},
        {"released", asmith, nobody, {{3, 50, "Release", "asmith", "NOC-PC-02", {}}}},
        {"taken over by a lock",
         asmith,
         locked,
         {{3, 50, "Release", "asmith", "NOC-PC-02", {}},
          {3, 50, "Lock", "bjones", "LAB-7", "soak test"}}},
        {"unlocked", locked, nobody, {{3, 50, "Unlock", "bjones", "LAB-7", {}}}},
    };
    for (const auto& c : cases) {
        // The 3 and the 50 passed here come back as the first two fields of each resulting event.
        EXPECT_EQ(ControlHistory::Changes(c.before, c.after, 3, 50), c.expected) << c.name;
    }
}

TEST(ControlHistory, HoldingsPairTakesWithReleasesInTheOrderTheyBegan) {
    // Carol takes control at 230 while the lock lasts until 250, so an Unlock has to close the
    // lock and not the latest entry. The two data events in between belong to no holder and must
    // be skipped.
    const std::vector<RunEvent> events = {
        {3, 100, "Take", "asmith", "NOC-PC-02", {}},
        {3, 160, "No data", {}, {}, {}},
        {3, 190, "Data", {}, {}, {}},
        {3, 200, "Release", "asmith", "NOC-PC-02", {}},
        {3, 210, "Lock", "bjones", "LAB-7", "soak test"},
        {3, 230, "Take", "carol", {}, {}},
        {3, 250, "Unlock", "bjones", "LAB-7", {}},
    };
    // An end of 0 stands for a run that is still going, so a take without a release reads "still
    // held".
    const auto open = ControlHistory::Holdings(events, 0);
    ASSERT_EQ(open.size(), 3U);
    EXPECT_EQ(open[0].text, QStringLiteral("Control: asmith on NOC-PC-02 from ") + T(100) +
                                QStringLiteral(" to ") + T(200));
    EXPECT_EQ(open[1].text, QStringLiteral("Lock: bjones on LAB-7 from ") + T(210) +
                                QStringLiteral(" to ") + T(250) + QStringLiteral(" (soak test)"));
    EXPECT_EQ(open[2].text,
              QStringLiteral("Control: carol from ") + T(230) + QStringLiteral(", still held"));
    // With the run ended at 400, the unreleased take is closed at that time instead.
    const auto ended = ControlHistory::Holdings(events, 400);
    EXPECT_EQ(ended[2].text,
              QStringLiteral("Control: carol from ") + T(230) + QStringLiteral(" to ") + T(400));

    // A "No data" event lasts until the next "Data" event; the last one has none and so takes the
    // end passed in, 350.
    const auto gaps = ControlHistory::NoData({{3, 160, "No data", {}, {}, {}},
                                              {3, 190, "Data", {}, {}, {}},
                                              {3, 300, "No data", {}, {}, {}}},
                                             350);
    ASSERT_EQ(gaps.size(), 2U);
    EXPECT_EQ(gaps[0].from, 160);
    EXPECT_EQ(gaps[0].to, 190);
    EXPECT_EQ(gaps[1].from, 300);
    EXPECT_EQ(gaps[1].to, 350);  // still without data
}

// ---------------------------------------------------------------- the digest

TEST(RunDigest, ListsEverythingInTimeOrderUnderOneTitle) {
    RunDigest digest(QStringLiteral("Lab1"));
    // Entries are added out of order (300, 120, 500, 100) on purpose; the text must list them by
    // time.
    digest.AddEpisode(300, QStringLiteral("B1 >= 10 for 25 s, 4 times in 3 min"));
    digest.AddNoData({120, 420});  // an interval nobody knows the reason of shows its length
    digest.AddNoData({500, 560, QStringLiteral("instrument rebooted")});
    digest.AddControlChange(100, QStringLiteral("Control: asmith on NOC-PC-02 from x to y"));
    // Take hands over the collected entries and leaves the digest empty, which is checked next.
    // The run is given as number, start and end; the final 1000 is the current time, and it has no
    // effect here because the run ended at 900.
    const QString text =
        RunDigest::Text(QStringLiteral("Lab1"), {12, 60, 900}, digest.Take(), 1000);
    EXPECT_TRUE(digest.Empty());
    // The gap from 120 to 420 has no reason, so its 300 seconds are shown as 5 min; the second gap
    // shows its reason in place of a length.
    EXPECT_EQ(text, QStringLiteral("Run digest of Lab1, test run 12, from ") + T(60) +
                        QStringLiteral(" to ") + T(900) +
                        QStringLiteral("\nTimes are the instrument's clock.\n") + T(100) +
                        QStringLiteral("  Control: asmith on NOC-PC-02 from x to y\n") + T(120) +
                        QStringLiteral("  No data from ") + T(120) + QStringLiteral(" to ") +
                        T(420) + QStringLiteral(" (5 min)\n") + T(300) +
                        QStringLiteral("  B1 >= 10 for 25 s, 4 times in 3 min\n") + T(500) +
                        QStringLiteral("  No data from ") + T(500) + QStringLiteral(" to ") +
                        T(560) + QStringLiteral(" (instrument rebooted)\n"));
    // An end of 0 makes the title use the current time, and a digest without entries says so
    // instead of ending after the title.
    EXPECT_TRUE(RunDigest::Text(QStringLiteral("Lab1"), {12, 60, 0}, {}, 1000)
                    .endsWith(QStringLiteral(" (still running at ") + T(1000) +
                              QStringLiteral(")\nTimes are the instrument's clock.\n"
                                             "Nothing to report.\n")));
}

}  // namespace
