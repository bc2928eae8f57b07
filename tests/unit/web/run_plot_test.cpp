// The run's plot as SVG: well-formed with any label, and broken where no data came.

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "web/run_plot.h"

namespace {

// What the tests look at in an SVG. They count elements and collect texts, so that a change of
// colours or sizes does not break them.
struct Parsed {
    bool wellFormed = false;
    int polylines = 0;
    int gaps = 0;
    QStringList texts;
    QStringList titles;
    std::vector<std::pair<double, double>> xRanges;  // of each polyline
};

// Walks the document once. A text is filed by the element opened last: under titles after a title,
// else under texts.
Parsed Parse(const QByteArray& svg) {
    Parsed parsed;
    QXmlStreamReader xml(svg);
    QString element;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            element = xml.name().toString();
            if (element == QLatin1String("polyline")) {
                ++parsed.polylines;
                // Start values beyond the coordinates expected, so that the first point replaces
                // both.
                double low = 1e9;
                double high = -1e9;
                for (const QString& pair :
                     xml.attributes().value(QLatin1String("points")).toString().split(' ')) {
                    // A point is written "x,y"; the part before the comma is enough to tell where
                    // a piece starts and ends.
                    const double x = pair.section(QLatin1Char(','), 0, 0).toDouble();
                    low = std::min(low, x);
                    high = std::max(high, x);
                }
                parsed.xRanges.emplace_back(low, high);
            } else if (element == QLatin1String("rect") &&
                       xml.attributes().value(QLatin1String("class")) == QLatin1String("gap")) {
                ++parsed.gaps;
            } else if (element == QLatin1String("script")) {
                // Leaves a mark among the texts, so a test can check that no label turned into an
                // element.
                parsed.texts.append(QStringLiteral("<script element>"));
            }
        } else if (xml.isCharacters() && !xml.isWhitespace()) {
            (element == QLatin1String("title") ? parsed.titles : parsed.texts)
                .append(xml.text().toString());
        }
    }
    // The loop also ends at the first XML error, with the counts reached by then, so a test must
    // check this before it relies on them.
    parsed.wellFormed = !xml.hasError();
    return parsed;
}

TEST(SvgPlot, ALineIsBrokenAtEachGapAndLabelsStayText) {
    // 0..100 s with no data from 40 to 60: two pieces, as RunDigest::Segments makes them.
    const QString label = QStringLiteral("B1 <Count> & \"errors\" \x01");
    // The first piece steps from 0 to 5 at 20 s by having two points there; the second starts at
    // 60 s.
    web::PlotLine line{label,
                       {{{0, 0.0}, {20, 0.0}, {20, 5.0}, {40, 5.0}}, {{60, 2.0}, {100, 2.0}}}};
    const std::vector<results::NoDataInterval> gaps{{40, 60, QStringLiteral("connection <lost>")}};
    const Parsed plot =
        Parse(web::SvgPlot(QStringLiteral("Run 7 of <b>Rack</b>"), {line}, gaps, 0, 100));
    ASSERT_TRUE(plot.wellFormed);
    EXPECT_EQ(plot.polylines, 2);
    EXPECT_EQ(plot.gaps, 1);
    // Must be an ASSERT, as the next check indexes both ranges.
    ASSERT_EQ(plot.xRanges.size(), 2u);
    // The first piece ends where the gap starts, the second starts where it ends.
    EXPECT_LT(plot.xRanges[0].second, plot.xRanges[1].first);
    // The reader has undone the escaping, so the label reads as it was given, but for \x01, which
    // XML does not allow and which comes back as U+FFFD.
    EXPECT_TRUE(plot.texts.contains(QStringLiteral("B1 <Count> & \"errors\" \ufffd")))
        << qPrintable(plot.texts.join(QLatin1Char('|')));
    EXPECT_TRUE(plot.texts.contains(QStringLiteral("Run 7 of <b>Rack</b>")));
    // The reason for a gap is in a title element, with its markup characters kept as text.
    EXPECT_TRUE(plot.titles.contains(QStringLiteral("no data: connection <lost>")))
        << qPrintable(plot.titles.join(QLatin1Char('|')));
    EXPECT_FALSE(plot.texts.contains(QStringLiteral("<script element>")));
}

TEST(SvgPlot, NothingRecordedSaysSo) {
    // No lines at all, and a line that has a label but no pieces, must both give the same message.
    for (const auto& lines :
         {std::vector<web::PlotLine>{}, std::vector<web::PlotLine>{{QStringLiteral("B1"), {}}}}) {
        const Parsed plot = Parse(web::SvgPlot(QStringLiteral("Run"), lines, {}, 0, 100));
        ASSERT_TRUE(plot.wellFormed);
        EXPECT_EQ(plot.polylines, 0);
        EXPECT_TRUE(plot.texts.contains(QStringLiteral("no values recorded")));
    }
    // The range has no width and the one point lies outside it; the SVG must still be well-formed.
    const Parsed empty = Parse(
        web::SvgPlot(QStringLiteral("Run"), {{QStringLiteral("B1"), {{{5, 1.0}}}}}, {}, 100, 100));
    EXPECT_TRUE(empty.wellFormed);
    EXPECT_EQ(empty.polylines, 0);
}

}  // namespace
