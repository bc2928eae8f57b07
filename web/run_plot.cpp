/*
 * Draws the counters of a run as one SVG text, built by appending to a byte array from back to
 * front. The largest value over the lines sets the vertical scale and the span sets the horizontal
 * one; both become small lambdas that the later steps use to place things. Frame and scale texts
 * come first, then the shaded gaps, then the lines, because SVG paints later elements over earlier
 * ones.
 */
#include "web/run_plot.h"

#include <algorithm>

#include "web/web_text.h"

namespace web {

namespace {

// Margins in pixels around the plot area, which hold the title, the scale and the legend. At the
// default 720 × 260 the area is 720 - 56 - 16 = 648 wide and 260 - 28 - 40 = 192 high.
constexpr int kLeft = 56;
constexpr int kRight = 16;
constexpr int kTop = 28;
constexpr int kBottom = 40;
constexpr const char* kColours[] = {"#1565c0", "#c62828", "#2e7d32", "#ef6c00",
                                    "#6a1b9a", "#00838f", "#4e342e", "#ad1457"};

QByteArray Number(double value) {
    return QByteArray::number(value, 'f', 1);
}

}  // namespace

QByteArray SvgPlot(const QString& title, const std::vector<PlotLine>& lines,
                   const std::vector<results::NoDataInterval>& gaps, qint64 from, qint64 to,
                   int width, int height) {
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                     QByteArray::number(width) + "\" height=\"" + QByteArray::number(height) +
                     "\" viewBox=\"0 0 " + QByteArray::number(width) + ' ' +
                     QByteArray::number(height) +
                     "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n";
    svg += "<title>" + EscapeMarkup(title) + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"" + QByteArray::number(kLeft) + "\" y=\"18\" font-weight=\"bold\">" +
           EscapeMarkup(title) + "</text>\n";
    const int plotWidth = width - kLeft - kRight;
    const int plotHeight = height - kTop - kBottom;
    // Starting at zero keeps the bottom of the scale at zero, whatever the smallest value is.
    double top = 0.0;
    bool anyPoint = false;
    for (const PlotLine& line : lines) {
        for (const auto& segment : line.segments) {
            for (const results::SeriesPoint& point : segment) {
                top = std::max(top, point.value);
                anyPoint = true;
            }
        }
    }
    // Past this return the span is longer than zero, which the clamp and the division in x depend
    // on.
    if (to <= from || !anyPoint) {
        svg += "<text x=\"" + QByteArray::number(width / 2) + "\" y=\"" +
               QByteArray::number(height / 2) +
               "\" text-anchor=\"middle\" fill=\"#455a64\">no values recorded</text>\n</svg>\n";
        return svg;
    }
    // When no value is above zero the scale still needs a height, or y would divide by zero.
    top = top <= 0.0 ? 1.0 : top;
    // Times outside the span land on its edge, so a gap that began before the span is shaded from
    // the left border. With from 100, to 200 and the default width, time 150 gives 56 + 50 * 648 /
    // 100 = 380.
    const auto x = [&](qint64 time) {
        const qint64 clamped = std::clamp(time, from, to);
        return kLeft +
               static_cast<double>(clamped - from) * plotWidth / static_cast<double>(to - from);
    };
    // SVG counts y downwards, so the value is subtracted: top lands on kTop and zero on the lower
    // edge of the frame.
    const auto y = [&](double value) { return kTop + plotHeight - value * plotHeight / top; };

    // The frame, the scale's two ends and the span's two ends.
    svg += "<rect x=\"" + QByteArray::number(kLeft) + "\" y=\"" + QByteArray::number(kTop) +
           "\" width=\"" + QByteArray::number(plotWidth) + "\" height=\"" +
           QByteArray::number(plotHeight) + "\" fill=\"none\" stroke=\"#b0bec5\"/>\n";
    svg += "<text x=\"" + QByteArray::number(kLeft - 6) + "\" y=\"" + Number(y(top) + 4) +
           "\" text-anchor=\"end\">" + QByteArray::number(top, 'g', 6) + "</text>\n";
    svg += "<text x=\"" + QByteArray::number(kLeft - 6) + "\" y=\"" + Number(y(0) + 4) +
           "\" text-anchor=\"end\">0</text>\n";
    const QByteArray axisY = QByteArray::number(kTop + plotHeight + 16);
    svg += "<text x=\"" + QByteArray::number(kLeft) + "\" y=\"" + axisY + "\">" +
           QByteArray::number(0) + " s</text>\n";
    svg += "<text x=\"" + QByteArray::number(kLeft + plotWidth) + "\" y=\"" + axisY +
           "\" text-anchor=\"end\">" + QByteArray::number(to - from) + " s</text>\n";

    for (const results::NoDataInterval& gap : gaps) {
        if (gap.to <= from || gap.from >= to) {
            continue;
        }
        svg += "<rect class=\"gap\" x=\"" + Number(x(gap.from)) + "\" y=\"" +
               QByteArray::number(kTop) + "\" width=\"" + Number(x(gap.to) - x(gap.from)) +
               "\" height=\"" + QByteArray::number(plotHeight) +
               "\" fill=\"#eceff1\"><title>no data" +
               (gap.reason.isEmpty() ? QByteArray() : ": " + EscapeMarkup(gap.reason)) +
               "</title></rect>\n";
    }
    int colour = 0;
    int legendX = kLeft;
    for (const PlotLine& line : lines) {
        // A ninth line takes the first colour again.
        const char* stroke = kColours[colour++ % std::size(kColours)];
        svg += QByteArray("<g class=\"line\" stroke=\"") + stroke + "\" fill=\"none\">\n";
        for (const auto& segment : line.segments) {
            if (segment.empty()) {
                continue;
            }
            // The pieces already hold the corners of their steps.
            QByteArray points;
            for (const results::SeriesPoint& point : segment) {
                points += ' ' + Number(x(point.time)) + ',' + Number(y(point.value));
            }
            svg += "<polyline points=\"" + points.trimmed() + "\"/>\n";
        }
        svg += "</g>\n";
        svg += "<text x=\"" + QByteArray::number(legendX) + "\" y=\"" +
               QByteArray::number(height - 6) + "\" fill=\"" + stroke + "\">" +
               EscapeMarkup(line.label) + "</text>\n";
        // Estimates the label's width at 7 pixels a character, capped at 40 characters: a label of
        // 10 moves the next one by 12 + 70 = 82.
        legendX += 12 + 7 * static_cast<int>(std::min<qsizetype>(line.label.size(), 40));
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace web
