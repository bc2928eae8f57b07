/*
 * Checks the wording and layout of the summary report, the pager message and the report file name,
 * and the rule that picks instruments for a report. The summary tests build a report step by step,
 * header first, then states, runs, measurements and finally the reasons, and compare the text it
 * has collected. Nothing is actually delivered: the summary is completed through a subclass, and
 * the pager has no sender. Expected times go through the same formatter as the reports, so the
 * checks do not depend on the local time zone.
 */
#include "results/summary_report.h"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/local_time.h"
#include "results/file_report.h"
#include "results/pager_report.h"
#include "results/report_builder.h"

namespace {

using results::PagerReport;
using results::SummaryReport;

// An arbitrary base time. Expected durations depend only on the differences from it, such as 600
// seconds for a ten-minute run.
constexpr qint64 kStart = 1'797'000'000;

// Must keep the same pattern as the report's own time stamps, or the whole-text comparisons below
// fail.
QString T(qint64 seconds) {
    return platform::FormatLocalTime(seconds, "%x %H:%M:%S");
}

struct SpanCase {
    const char* name;
    qint64 seconds;
    const char* pattern;
    const char* expected;
};

void PrintTo(const SpanCase& c, std::ostream* os) {
    *os << c.name;
}

class TimeSpans : public testing::TestWithParam<SpanCase> {};

TEST_P(TimeSpans, Format) {
    EXPECT_EQ(
        SummaryReport::FormatSpan(GetParam().seconds, QString::fromLatin1(GetParam().pattern)),
        QString::fromLatin1(GetParam().expected));
}

// Days are printed without padding and may exceed two digits, while the other parts take two. In
// the last row 61 seconds become "01:01", a doubled percent sign yields one, and the unknown %Q is
// copied unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeSpans,
    testing::Values(SpanCase{"Zero", 0, "%D Days, %H hours, %M mins, %S secs",
                             "0 Days, 00 hours, 00 mins, 00 secs"},
                    SpanCase{"AllParts", 3 * 86400 + 4 * 3600 + 5 * 60 + 6,
                             "%D Days, %H hours, %M mins, %S secs",
                             "3 Days, 04 hours, 05 mins, 06 secs"},
                    SpanCase{"ManyDays", 123 * 86400, "%D", "123"},
                    SpanCase{"PercentAndOthers", 61, "%% %M:%S %Q", "% 01:01 %Q"}),
    [](const testing::TestParamInfo<SpanCase>& p) { return std::string(p.param.name); });

// The arguments are the report time, the start, the end (0 while none is recorded) and an optional
// clock offset. A recorded end wins; without one the offset is needed to estimate the length, as
// 100 - 40 = 60 seconds shows in the last check.
TEST(TestTime, OpenEndedAndMissingEnd) {
    EXPECT_EQ(SummaryReport::TestTime(kStart + 100, kStart, 0, std::nullopt),
              QStringLiteral("No End Time Recorded"));
    EXPECT_EQ(SummaryReport::TestTime(kStart + 100, kStart, kStart + 3661, std::nullopt),
              QStringLiteral("0 Days, 01 hours, 01 mins, 01 secs"));
    // An open run: report time corrected by the instrument's clock offset.
    EXPECT_EQ(SummaryReport::TestTime(kStart + 100, kStart, 0, qint64{-40}),
              QStringLiteral("0 Days, 00 hours, 01 mins, 00 secs"));
}

// A summary whose delivery text can be completed without delivering it.
class CompletedSummary : public SummaryReport {
public:
    using SummaryReport::SummaryReport;
    // Reaches the inherited step that appends the reasons, so a test can read the finished text
    // without calling Deliver.
    void Finish(const QString& reasons) { CompleteText(reasons); }
};

TEST(SummaryText, WholeReportLayout) {
    CompletedSummary report(QStringLiteral("pc1"), kStart + 600, kStart);
    const QString rule = QString(64, QLatin1Char('=')) + QLatin1Char('\n');
    const QString head = rule + QStringLiteral("Summary Report from pc1\n") + rule +
                         QStringLiteral("Monitoring Session Started : ") + T(kStart) +
                         QStringLiteral("\nReport Generated           : ") + T(kStart + 600) +
                         QStringLiteral(
                             "\nClock                      : session and report "
                             "times this PC's, test run times the instrument's\n");
    // The header must exist before anything is added, since the later expectation starts with this
    // same text.
    EXPECT_EQ(report.Text(), head) << "the header is written when the output is made";
    EXPECT_EQ(report.Title(), QStringLiteral("Summary Report from pc1"));

    // Names are right-aligned to 26 columns, so "Lab1" gets 22 spaces in front. The next name has
    // 36 characters and is printed whole, without padding or cutting.
    report.AddInstrumentState(QStringLiteral("Lab1"),
                              QStringLiteral("Problems Detected (Connection Restored)"));
    report.AddInstrumentState(QStringLiteral("AVeryLongInstrumentNameThatOverflows"),
                              QStringLiteral("Not Testing"));
    // An end of 0 with an offset of 0 makes this an open run measured up to the report time: 600
    // seconds, shown as 10 minutes and with no "Monitoring Ended" line. The heading drops the
    // "(Connection Restored)" suffix that the state line above keeps.
    report.AddTestRun(QStringLiteral("Lab1"), QStringLiteral("Rack 2"),
                      QStringLiteral("Problems Detected (Connection Restored)"), kStart, 0,
                      qint64{0});
    // The list arrives with a trailing comma, which must not reach the report. The label is
    // right-aligned to 21 columns, giving 15 spaces before "Errors".
    report.AddMeasurements(QStringLiteral("Lab1"), QStringLiteral("Errors"),
                           QStringLiteral("B1,B2,"));
    // An empty list adds no line, so "Alarms" must not appear in the expected text.
    report.AddMeasurements(QStringLiteral("Lab1"), QStringLiteral("Alarms"), QString());
    report.Finish(QStringLiteral(" Test Run Started on instrument Lab1\n"));
    const QString expected =
        head + QLatin1Char('\n') + QString(22, QLatin1Char(' ')) +
        QStringLiteral("Lab1 : Problems Detected (Connection Restored)\n") +
        QStringLiteral("AVeryLongInstrumentNameThatOverflows : Not Testing\n") +
        QStringLiteral("\n\nInstrument Under Test : Lab1 (Problems Detected)\n") + rule +
        QStringLiteral("Monitoring Started    : ") + T(kStart) +
        QStringLiteral(
            "\nMonitored Test Time   : 0 Days, 00 hours, 10 mins, 00 secs\n"
            "Location              : Rack 2\n\n") +
        QString(15, QLatin1Char(' ')) + QStringLiteral("Errors : B1,B2\n") +
        QStringLiteral("\n\n") + rule + QStringLiteral("Reason(s) For Generating Report : \n") +
        rule + QStringLiteral(" Test Run Started on instrument Lab1\n");
    // The whole text is compared at once, so a changed blank line, rule or pad width anywhere in
    // the report fails here.
    EXPECT_EQ(report.Text(), expected);
}

TEST(SummaryText, EndedRunShowsItsEnd) {
    CompletedSummary report(QStringLiteral("pc1"), kStart + 600, kStart);
    // With an end time recorded no clock offset is needed, so it can be absent; the length is 90
    // seconds, or 1 minute 30.
    report.AddTestRun(QStringLiteral("Lab1"), QStringLiteral("L"), QStringLiteral("Test Completed"),
                      kStart, kStart + 90, std::nullopt);
    report.Finish({});
    EXPECT_TRUE(report.Text().contains(
        QStringLiteral("Monitoring Ended      : ") + T(kStart + 90) +
        QStringLiteral("\nMonitored Test Time   : 0 Days, 00 hours, 01 mins, 30 secs\n")));
}

struct PagerCase {
    const char* name;
    const char* problems;
    const char* noTrouble;
    const char* expected;
};

void PrintTo(const PagerCase& c, std::ostream* os) {
    *os << c.name;
}

class PagerSentences : public testing::TestWithParam<PagerCase> {};

TEST_P(PagerSentences, Text) {
    EXPECT_EQ(PagerReport::Message(QString::fromLatin1(GetParam().problems),
                                   QString::fromLatin1(GetParam().noTrouble)),
              QString::fromLatin1(GetParam().expected));
}

// Both lists come in with a trailing comma that the sentence leaves out. With problems only, the
// message still ends in a space after the full stop; with both lists empty it reports completed
// tests instead.
INSTANTIATE_TEST_SUITE_P(
    Table, PagerSentences,
    testing::Values(PagerCase{"Nothing", "", "", "All Tests Completed"},
                    PagerCase{"OnlyNoTrouble", "", "C,", "No Trouble on Any Testing Instrument"},
                    PagerCase{"Both", "A,B,", "C,", "Problems Detected on A,B. No Trouble on C"},
                    PagerCase{"OnlyProblems", "A,", "", "Problems Detected on A. "}),
    [](const testing::TestParamInfo<PagerCase>& p) { return std::string(p.param.name); });

TEST(PagerStates, OnlyExactStatesCount) {
    PagerReport pager(QStringLiteral("pc1"), kStart, kStart, {}, nullptr);
    pager.AddInstrumentState(QStringLiteral("A"), QStringLiteral("Problems Detected"));
    // The suffix makes this a different state, so B must be missing from both halves of the
    // message.
    pager.AddInstrumentState(QStringLiteral("B"),
                             QStringLiteral("Problems Detected (Connection Restored)"));
    pager.AddInstrumentState(QStringLiteral("C"), QStringLiteral("No Trouble"));
    // Delivery fails for want of a sender, but the composed message can still be read afterwards.
    EXPECT_FALSE(pager.Deliver());  // no e-mail sender
    EXPECT_EQ(pager.MessageText(), QStringLiteral("Problems Detected on A. No Trouble on C"));
}

TEST(ReportFiles, NameAndInclusion) {
    // Two spaces separate the name from the time, and the time uses dashes because Windows does
    // not allow colons in file names.
    EXPECT_EQ(results::FileReport::MakeFileName(QStringLiteral("pc1"), kStart),
              QStringLiteral("pc1  ") + platform::FormatLocalTime(kStart, "%Y, %b %d %H-%M-%S") +
                  QStringLiteral(".txt"));
    // The computer name becomes part of the file name, so a slash in it must not survive, or the
    // name would point into another folder.
    EXPECT_FALSE(results::FileReport::MakeFileName(QStringLiteral("../x"), kStart)
                     .contains(QLatin1Char('/')));
    // Chosen by whole names only, as the report settings list them.
    const struct {
        // Covers names that are prefixes of others ("Lab 1" against "Lab 10"), a difference in
        // letter case, which still matches, and an empty name, which must not match the empty item
        // between two commas.
        const char* instrument;
        const char* chosen;
        bool included;
    } cases[] = {
        {"Lab 10", "Lab 10,Lab 2", true}, {"Lab 1", "Lab 10,Lab 2", false},
        {"Lab", "Lab1,Lab2", false},      {"Lab3", "Lab1,Lab2", false},
        {"Lab2", "Lab1,Lab2", true},      {"lab1", "Lab1", true},
        {"", "Lab1,,Lab2", false},
    };
    for (const auto& c : cases) {
        // The rows have no names of their own, so the pair is added to the failure message to show
        // which one broke.
        EXPECT_EQ(results::ReportBuilder::Included(QString::fromLatin1(c.instrument),
                                                   QString::fromLatin1(c.chosen)),
                  c.included)
            << c.instrument << " in " << c.chosen;
    }
}

}  // namespace
