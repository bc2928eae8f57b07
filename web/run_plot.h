#pragma once

// A run's counters drawn by the server as SVG, so the instrument page needs no script to show
// them: each counter a line through the corners of its steps (a recorded value holds until the
// next), broken wherever no data came, with those intervals shaded and their reasons as the
// shading's title.

#include <QByteArray>
#include <QString>
#include <vector>

#include "results/run_digest.h"

namespace web {

struct PlotLine {
    QString label;
    // The pieces between the gaps, each drawn on its own (RunDigest::Segments).
    std::vector<std::vector<results::SeriesPoint>> segments;
};

// An SVG document of width × height for the span [from, to]; an empty span or no line says so.
QByteArray SvgPlot(const QString& title, const std::vector<PlotLine>& lines,
                   const std::vector<results::NoDataInterval>& gaps, qint64 from, qint64 to,
                   int width = 720, int height = 260);

}  // namespace web
