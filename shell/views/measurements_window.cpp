/*
 * Plots the recorded measurements of one instrument, in a window of its own or as a tab under a
 * report's text. A change of span, style, scale or ticked items, and the live timer, all lead to
 * Read, which posts a job to the results manager. The job fills a PlotRead without touching a
 * widget and hands back a function that calls ShowRead, where the plot and the status line change.
 * A window has one read under way at a time: a request made meanwhile is remembered, and ShowRead
 * then reads again instead of drawing the older values. The plot builds a new chart at each Show
 * and deletes the one before.
 */
#include "shell/views/measurements_window.h"

#include <QApplication>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QLogValueAxis>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

#include "app/monitoring_wiring.h"
#include "monitoring/measurement_follower.h"
#include "platform/clock.h"
#include "platform/ui_services.h"
#include "results/no_data_intervals.h"
#include "results/results_manager.h"
#include "results/vell_database.h"
#include "session/instrument.h"
#include "shell/vell_app.h"

using app::CMonitoringWiring;
using monitoring::MeasurementItem;

namespace shell {

namespace {

const QString kCaption = QStringLiteral("Measurements");

// Distinct colours that stay readable on white, one per item in list order.
const QColor kColours[] = {
    QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
    QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
    QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f), QColor(0xbc, 0xbd, 0x22),
    QColor(0x17, 0xbe, 0xcf), QColor(0x39, 0x3b, 0x79), QColor(0xad, 0x49, 0x4a)};

// Wraps round after the twelfth colour, so index 12 looks like index 0. The index counts the
// series handed to Show, alarms included; unticking an item therefore shifts the colours of those
// after it.
QColor ColourOf(std::size_t index) {
    return kColours[index % (sizeof kColours / sizeof kColours[0])];
}

// The results are kept in seconds, while a QDateTimeAxis places points by milliseconds since the
// epoch. Every x value has to pass through here.
qreal Ms(qint64 seconds) {
    return static_cast<qreal>(seconds) * 1000.0;
}

// Bit items are drawn as bands of on and off instead of a curve over a value axis.
bool IsAlarm(const MeasurementItem& item) {
    return item.kind == monitoring::MeasurementType::Bit;
}

// Items that fail this get no row in the list, so ChosenKeys cannot ask for them.
bool Plotted(const MeasurementItem& item) {
    return item.kind != monitoring::MeasurementType::Other;
}

// Only the first piece of an item stands in the legend.
void HideFromLegend(QChart* chart, QAbstractSeries* series) {
    // The legend has markers only for series already in the chart, so the series must be attached
    // before this is called.
    for (QLegendMarker* marker : chart->legend()->markers(series)) {
        marker->setVisible(false);
    }
}

}  // namespace

CRunPlotView::CRunPlotView(QWidget* parent) : QChartView(parent) {
    setObjectName(QStringLiteral("plot"));
    setRenderHint(QPainter::Antialiasing);
    setMinimumSize(480, 300);
    // Drawing nothing here replaces the default chart of QChartView, so an empty window already
    // has titled axes.
    Show({}, {}, 0, 0, Style::Lines);
}

// The name alone decides this. It settles the axis, the floor and the legend text of a series, so
// Show has to ask the same question wherever it makes or picks an axis.
bool CRunPlotView::IsRatio(const results::SeriesKey& key) {
    return key.measurement.contains(QStringLiteral("ratio"), Qt::CaseInsensitive);
}

QString CRunPlotView::SeriesName(const results::SeriesKey& key) {
    return IsRatio(key) ? key.measurement : key.Label();
}

// Works in a fixed order: the axes first, because a series can only be attached to an axis the
// chart holds; then the gaps, so that the curves lie over the shading; then the series; and last
// the value ranges, which need the highest values found on the way. Times are in seconds, and an
// empty series list gives bare axes.
void CRunPlotView::Show(const std::vector<results::RunSeries>& series,
                        const std::vector<results::NoDataInterval>& gaps, qint64 from, qint64 to,
                        Style style) {
    countPieces_ = 0;
    alarmBands_ = 0;
    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));

    auto* timeAxis = new QDateTimeAxis;
    // A span of exactly one day (86400 s) still shows times alone; one second more brings in the
    // date.
    timeAxis->setFormat(to - from > 86400 ? QStringLiteral("dd.MM. hh:mm")
                                          : QStringLiteral("hh:mm:ss"));
    timeAxis->setTitleText(QStringLiteral("Time"));
    if (to > from) {
        timeAxis->setRange(QDateTime::fromSecsSinceEpoch(from), QDateTime::fromSecsSinceEpoch(to));
    }
    // Seven ticks make six equal steps, so a span of one hour is marked every ten minutes.
    timeAxis->setTickCount(7);
    chart->addAxis(timeAxis, Qt::AlignBottom);

    QAbstractAxis* countAxis = nullptr;
    if (logScale_) {
        auto* log = new QLogValueAxis;
        log->setBase(10.0);
        log->setLabelFormat(QStringLiteral("%g"));
        log->setTitleText(QStringLiteral("Errors per second (log scale)"));
        countAxis = log;
    } else {
        auto* linear = new QValueAxis;
        linear->setLabelFormat(QStringLiteral("%g"));
        linear->setTitleText(QStringLiteral("Errors per second"));
        countAxis = linear;
    }
    chart->addAxis(countAxis, Qt::AlignLeft);

    int alarmCount = 0;
    bool ratios = false;
    // The two axes on the right are made only when something needs them. The tests here match
    // those of the drawing loop below, so a ratio or an alarm never meets a null axis there.
    for (const results::RunSeries& s : series) {
        alarmCount += s.key.alarm ? 1 : 0;
        ratios = ratios || (!s.key.alarm && IsRatio(s.key));
    }
    QLogValueAxis* ratioAxis = nullptr;
    if (ratios) {
        ratioAxis = new QLogValueAxis;
        ratioAxis->setBase(10.0);
        ratioAxis->setLabelFormat(QStringLiteral("%.0e"));
        ratioAxis->setTitleText(QStringLiteral("Bit error ratio"));
        chart->addAxis(ratioAxis, Qt::AlignRight);
    }
    // Each alarm has a row of its own on the right, labelled with its name.
    QCategoryAxis* alarmAxis = nullptr;
    if (alarmCount > 0) {
        alarmAxis = new QCategoryAxis;
        alarmAxis->setRange(0, alarmCount);
        alarmAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
        alarmAxis->setGridLineVisible(false);
        int row = 0;
        for (const results::RunSeries& s : series) {
            if (s.key.alarm) {
                // The number given is the upper edge of the category: the first alarm takes 0 to
                // 1, the second 1 to 2. The order is that of the series, as alarmIndex counts them
                // below.
                alarmAxis->append(s.key.measurement, ++row);
            }
        }
        chart->addAxis(alarmAxis, Qt::AlignRight);
    }

    // The chart must hold the series before an axis can be attached to it, so addSeries comes
    // first.
    const auto attach = [&](QAbstractSeries* added, QAbstractAxis* valueAxis) {
        chart->addSeries(added);
        added->attachAxis(timeAxis);
        added->attachAxis(valueAxis);
    };

    // The intervals without data, shaded across the whole height.
    bool gapInLegend = false;
    // Each gap is cut to the span. With a span of 1000 to 2000, a gap of 900 to 1100 is shaded
    // from 1000 to 1100, and one of 2000 to 2100 is left out because nothing of it remains.
    for (const results::NoDataInterval& gap : gaps) {
        const qint64 a = std::max(gap.from, from);
        const qint64 b = std::min(gap.to, to);
        if (a >= b) {
            continue;
        }
        auto* upper = new QLineSeries;
        upper->append(Ms(a), 1.0);
        upper->append(Ms(b), 1.0);
        auto* band = new QAreaSeries(upper);
        band->setName(QStringLiteral("No data"));
        band->setColor(QColor(0xe0, 0xe0, 0xe0));
        band->setBorderColor(QColor(0xc0, 0xc0, 0xc0));
        // A hidden axis of 0 to 1 makes the value 1.0 reach the top of the plot, whatever range
        // the visible axes are given later.
        auto* gapAxis = new QValueAxis;
        gapAxis->setRange(0, 1);
        gapAxis->setVisible(false);
        chart->addAxis(gapAxis, Qt::AlignRight);
        attach(band, gapAxis);
        if (gapInLegend) {
            HideFromLegend(chart, band);
        }
        gapInLegend = true;
    }

    double highest = 0.0;
    double highestRatio = 0.0;
    int alarmIndex = 0;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const results::RunSeries& s = series[i];
        const QColor colour = ColourOf(i);
        // Each segment becomes a series of its own, so no line is drawn from the end of one to the
        // start of the next.
        const auto segments = results::RunDigest::Segments(s, gaps, from, to);
        bool named = false;
        if (s.key.alarm) {
            // Each stretch of "on" is a band in the alarm's own row.
            const double low = alarmIndex + 0.15;
            // The margins of 0.15 put the second alarm (index 1) between 1.15 and 1.85, inside its
            // row of 1 to 2, and keep neighbouring bands 0.3 apart.
            const double high = alarmIndex + 0.85;
            for (const auto& segment : segments) {
                // A value holds until the time of the next point, so the last point of a segment
                // starts no band. Points (10, 1), (20, 1), (30, 0), (40, 1), (50, 1) give two
                // bands: 10 to 30, as the alarm is on until the zero arrives, and 40 to 50.
                for (std::size_t p = 0; p + 1 < segment.size(); ++p) {
                    // A point is passed over when the alarm is off, or when the next point has the
                    // same time and the value thus lasts no time at all.
                    if (segment[p].value == 0.0 || segment[p].time == segment[p + 1].time) {
                        continue;
                    }
                    qint64 end = segment[p + 1].time;
                    std::size_t q = p + 1;
                    // Stretches the band while the alarm stays on. On leaving, q is the first
                    // point that is off, or the last of the segment, and end is its time.
                    while (q + 1 < segment.size() && segment[q].value != 0.0) {
                        end = segment[q + 1].time;
                        ++q;
                    }
                    auto* upper = new QLineSeries;
                    upper->append(Ms(segment[p].time), high);
                    upper->append(Ms(end), high);
                    auto* lower = new QLineSeries;
                    lower->append(Ms(segment[p].time), low);
                    lower->append(Ms(end), low);
                    auto* band = new QAreaSeries(upper, lower);
                    band->setName(s.key.measurement);
                    band->setColor(colour);
                    band->setBorderColor(colour.darker());
                    attach(band, alarmAxis);
                    if (named) {
                        HideFromLegend(chart, band);
                    }
                    named = true;
                    ++alarmBands_;
                    // The loop's own increment then goes on at q, so the points inside the band do
                    // not start bands again.
                    p = q - 1;
                }
            }
            // Counted even when the alarm was never on in the span, so later alarms stay beside
            // their labels. Such an alarm keeps its row on the axis but has no legend entry.
            ++alarmIndex;
            continue;
        }
        const bool ratio = IsRatio(s.key);
        QAbstractAxis* valueAxis = ratio ? ratioAxis : countAxis;
        // A logarithmic axis has no zero: nothing to see sits on its floor.
        const double floor = ratio ? kRatioFloor : (logScale_ ? kLogCountFloor : 0.0);
        for (const auto& segment : segments) {
            auto* line = new QLineSeries;
            QLineSeries* base = nullptr;
            for (const results::SeriesPoint& point : segment) {
                // A value under the floor is lifted to it, so a zero still has a place on a
                // logarithmic axis. The highest values are taken from the point itself, not from
                // the lifted one.
                line->append(Ms(point.time), std::max(point.value, floor));
                if (ratio) {
                    highestRatio = std::max(highestRatio, point.value);
                } else {
                    highest = std::max(highest, point.value);
                }
            }
            line->setName(SeriesName(s.key));
            QAbstractSeries* drawn = line;
            if (style == Style::Bars) {
                // An area without a lower line is filled downwards without a limit of its own,
                // which suits the linear axis that starts at 0. On a logarithmic axis the bars
                // need a lower line, drawn along the floor with the same x values.
                if (floor > 0.0) {
                    base = new QLineSeries;
                    for (const QPointF& point : line->points()) {
                        base->append(point.x(), floor);
                    }
                }
                auto* bars = new QAreaSeries(line, base);
                bars->setName(SeriesName(s.key));
                QColor fill = colour;
                // Partly transparent, so that the gaps and the bars of other items show through.
                fill.setAlpha(160);
                bars->setColor(fill);
                bars->setBorderColor(colour);
                drawn = bars;
            } else {
                QPen pen(colour);
                pen.setWidth(2);
                line->setPen(pen);
            }
            attach(drawn, valueAxis);
            if (named) {
                HideFromLegend(chart, drawn);
            }
            named = true;
            ++countPieces_;
        }
        if (!named) {
            // An item without values in the span still shows in the legend.
            auto* empty = new QLineSeries;
            empty->setName(SeriesName(s.key));
            empty->setColor(colour);
            attach(empty, valueAxis);
        }
    }
    highest_ = highest;
    if (auto* linear = qobject_cast<QValueAxis*>(countAxis)) {
        // Leaves a tenth free above the curve: a highest value of 50 asks for 0 to 55, which
        // applyNiceNumbers then rounds. With nothing above zero the range is 0 to 1, since 0 to 0
        // would have no height.
        linear->setRange(0, highest > 0.0 ? highest * 1.1 : 1.0);
        linear->applyNiceNumbers();
    } else {
        // The top is twice the highest value but at least 10: a highest of 3 gives 10, one of 400
        // gives 800.
        countAxis->setRange(kLogCountFloor, std::max(10.0, highest * 2.0));
    }
    if (ratioAxis != nullptr) {
        // Leaves one decade free above the highest ratio: 2e-5 gives a top of 2e-4. Without any
        // ratio above zero the top is 1e-6.
        ratioAxis->setRange(kRatioFloor, std::max(1e-6, highestRatio * 10.0));
    }
    // The view hands the previous chart back to us.
    QChart* previous = this->chart();
    setChart(chart);
    // The chart owns its axes and series, so they go with it. This has to follow setChart, while
    // the view no longer uses the old chart.
    delete previous;
}

// Takes the picture as the view stands, at its present size on the screen. False means that the
// file could not be written.
bool CRunPlotView::SavePng(const QString& path) {
    return grab().save(path, "PNG");
}

// The manager is passed as a function and asked for again at each read, so the window keeps no
// pointer to a manager that may be replaced. The items are those known now; the list does not grow
// later. The signals are connected after the widgets are filled, so filling them starts no reads.
CMeasurementsWindow::CMeasurementsWindow(ManagerSource manager, QString instrument,
                                         std::vector<MeasurementItem> items, QWidget* parent)
    : QWidget(parent, Qt::Window),
      manager_(std::move(manager)),
      instrument_(std::move(instrument)),
      items_(std::move(items)) {
    setObjectName(QStringLiteral("MeasurementsWindow"));
    setWindowTitle(kCaption + QStringLiteral(" - ") + instrument_);
    setAttribute(Qt::WA_DeleteOnClose);

    itemList_ = new QListWidget(this);
    itemList_->setObjectName(QStringLiteral("items"));
    for (const MeasurementItem& item : items_) {
        if (!Plotted(item)) {
            continue;
        }
        auto* row = new QListWidgetItem(
            item.measurement + QStringLiteral(" (") + item.group + QLatin1Char(')'), itemList_);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(Qt::Checked);
        // The row remembers its index in items_, because items that are not plotted have no row:
        // with the second of three left out, rows 0 and 1 carry 0 and 2. items_ must therefore
        // keep its order and size while the list lives.
        row->setData(Qt::UserRole, static_cast<int>(&item - items_.data()));
    }
    // Wide enough for the longest item, so no name is cut.
    itemList_->setMinimumWidth(itemList_->sizeHintForColumn(0) + 2 * itemList_->frameWidth() + 24);

    span_ = new QComboBox(this);
    span_->setObjectName(QStringLiteral("span"));
    span_->addItems({QStringLiteral("Last hour (live)"), QStringLiteral("Whole run"),
                     QStringLiteral("From - to")});
    from_ = new QDateTimeEdit(this);
    from_->setObjectName(QStringLiteral("from"));
    from_->setDisplayFormat(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    to_ = new QDateTimeEdit(this);
    to_->setObjectName(QStringLiteral("to"));
    to_->setDisplayFormat(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // Wide enough for the whole date and time.
    const int dateWidth =
        from_->fontMetrics().horizontalAdvance(QStringLiteral("2000-00-00 00:00:00")) + 36;
    from_->setMinimumWidth(dateWidth);
    to_->setMinimumWidth(dateWidth);
    style_ = new QComboBox(this);
    style_->setObjectName(QStringLiteral("style"));
    style_->addItems({QStringLiteral("Lines"), QStringLiteral("Bars")});
    logScale_ = new QCheckBox(QStringLiteral("&Log scale"), this);
    logScale_->setObjectName(QStringLiteral("logScale"));
    show_ = new QPushButton(QStringLiteral("&Show"), this);
    show_->setObjectName(QStringLiteral("show"));
    save_ = new QPushButton(QStringLiteral("Save as &PNG..."), this);
    save_->setObjectName(QStringLiteral("savePng"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    plot_ = new CRunPlotView(this);

    // Two rows, so that the window stays usable where it is narrow (under a report's text).
    auto* spanRow = new QHBoxLayout;
    spanRow->addWidget(new QLabel(QStringLiteral("Span:"), this));
    spanRow->addWidget(span_);
    spanRow->addWidget(from_);
    spanRow->addWidget(new QLabel(QStringLiteral("to"), this));
    spanRow->addWidget(to_);
    spanRow->addStretch();
    auto* styleRow = new QHBoxLayout;
    styleRow->addWidget(new QLabel(QStringLiteral("Style:"), this));
    styleRow->addWidget(style_);
    styleRow->addWidget(logScale_);
    styleRow->addStretch();
    styleRow->addWidget(show_);
    styleRow->addWidget(save_);

    auto* right = new QVBoxLayout;
    right->addLayout(spanRow);
    right->addLayout(styleRow);
    right->addWidget(plot_, 1);
    right->addWidget(status_);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Items:"), this));
    left->addWidget(itemList_, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right, 1);
    resize(960, 560);

    live_ = new QTimer(this);
    live_->setInterval(kRefreshMs);
    // A timer read is marked live and leaves the status line alone until its values come;
    // otherwise the text would flicker at every tick.
    connect(live_, &QTimer::timeout, this, [this] { Read(true); });
    connect(span_, &QComboBox::currentIndexChanged, this, &CMeasurementsWindow::SpanChanged);
    connect(style_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(logScale_, &QCheckBox::toggled, this, [this](bool on) {
        plot_->SetLogScale(on);
        Refresh();
    });
    connect(itemList_, &QListWidget::itemChanged, this, [this] { Refresh(); });
    connect(show_, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(save_, &QPushButton::clicked, this, &CMeasurementsWindow::SaveAs);

    // The combo box took its first entry before its signal was connected, so this call sets up the
    // date fields and the timer and asks for the first read.
    SpanChanged();
}

// The dates can be edited only for the chosen span, and the timer runs only for the last hour.
// Editing a date starts no read by itself; the Show button does that.
void CMeasurementsWindow::SpanChanged() {
    const bool chosen = span_->currentIndex() == kChosenSpan;
    from_->setEnabled(chosen);
    to_->setEnabled(chosen);
    if (span_->currentIndex() == kLastHour) {
        live_->start();
    } else {
        live_->stop();
    }
    Refresh();
}

// The ticked items in list order, which becomes the order of the colours and of the alarm rows.
// With none ticked the read still runs and draws the gaps alone.
std::vector<results::SeriesKey> CMeasurementsWindow::ChosenKeys() const {
    std::vector<results::SeriesKey> keys;
    for (int row = 0; row < itemList_->count(); ++row) {
        const QListWidgetItem* entry = itemList_->item(row);
        if (entry->checkState() != Qt::Checked) {
            continue;
        }
        const MeasurementItem& item =
            items_[static_cast<std::size_t>(entry->data(Qt::UserRole).toInt())];
        keys.push_back({item.group, item.measurement, item.result, IsAlarm(item)});
    }
    return keys;
}

// One read from question to answer. The window fills the first half before posting, so the worker
// needs no widget; the worker fills the second half, and ShowRead looks at it only afterwards. It
// is held by shared pointers and so may outlive the window.
struct CMeasurementsWindow::PlotRead {
    enum class Outcome { Drawn, NoRun, NotConnected, Failed };

    // Asked.
    QString instrument;
    std::vector<results::SeriesKey> keys;
    int span = kLastHour;
    qint64 chosenFrom = 0;
    qint64 chosenTo = 0;
    // Read.
    Outcome outcome = Outcome::Failed;
    results::RunSpan run;
    qint64 from = 0;
    qint64 to = 0;
    std::vector<results::RunSeries> series;
    std::vector<results::NoDataInterval> gaps;
};

namespace {

// On the results worker: the newest run of the instrument and the chosen items' values in the
// span asked for.
void ReadPlot(results::CVellDatabase* database, CMeasurementsWindow::PlotRead& read) {
    using Outcome = CMeasurementsWindow::PlotRead::Outcome;
    // Kept apart from a failed read because ShowRead treats them differently: this one empties the
    // plot, a failure leaves the last picture standing.
    if (database == nullptr || !database->IsOpen()) {
        read.outcome = Outcome::NotConnected;
        return;
    }
    // Set in advance, so that each early return below counts as a failure. Series already read by
    // then are not shown, because only the last line reports them as drawn.
    read.outcome = Outcome::Failed;
    if (!results::RunDigest::LatestRun(*database, read.instrument, &read.run)) {
        return;
    }
    if (read.run.testRun == 0) {
        read.outcome = Outcome::NoRun;
        return;
    }
    const results::RunSpan& run = read.run;
    const qint64 now = platform::NowSeconds();
    // An end of 0 means that the run is still going on, and now stands in for it. Should the clock
    // be behind the start, the start is used, so the span cannot run backwards.
    const qint64 runEnd = run.end != 0 ? run.end : std::max(now, run.start);
    read.from = run.start;
    read.to = runEnd;
    if (read.span == CMeasurementsWindow::kLastHour) {
        // Counted back from the end of the run, not from now, so a finished run shows its own last
        // stretch. A run shorter than that is shown from its start.
        read.from = std::max(run.start, runEnd - CMeasurementsWindow::kLiveSeconds);
    } else if (read.span == CMeasurementsWindow::kChosenSpan) {
        // Keeps the asked span inside the run. For a run of 1000 to 5000, asking for 0 to 9000
        // gives the whole run; asking for 4000 to 3000 gives 4000 to 4000, since the end is held
        // at or after the start already settled.
        read.from = std::clamp<qint64>(read.chosenFrom, run.start, runEnd);
        read.to = std::clamp<qint64>(read.chosenTo, read.from, runEnd);
    }
    for (const results::SeriesKey& key : read.keys) {
        results::RunSeries series;
        if (!results::RunDigest::ReadSeries(*database, run.testRun, key, read.from, read.to,
                                            &series)) {
            return;
        }
        read.series.push_back(std::move(series));
    }
    // Only an end is passed here; Show cuts the gaps to the start of the span.
    if (!results::NoDataIntervals::ReadRun(*database, run.testRun, read.to, &read.gaps)) {
        return;
    }
    read.outcome = Outcome::Drawn;
}

}  // namespace

// True means that a read was posted or is waiting its turn, not that values have come; their
// arrival is told by ReadEnded. False means there is no manager, and then ReadEnded is not sent.
bool CMeasurementsWindow::Refresh() {
    return Read(false);
}

bool CMeasurementsWindow::Read(bool live) {
    results::ResultsManager* manager = manager_ ? manager_() : nullptr;
    if (manager == nullptr) {
        again_ = false;
        readOk_ = false;
        status_->setText(QStringLiteral("The results database is not connected."));
        plot_->Show(
            {}, {}, 0, 0,
            style_->currentIndex() == 1 ? CRunPlotView::Style::Bars : CRunPlotView::Style::Lines);
        return false;
    }
    // The ticket lives in the posted functions, so this expires when they are gone, even if they
    // were dropped without being run. A lost read thus does not block later ones.
    if (!reading_.expired()) {
        // One read at a time: a locked database must not pile up the live refreshes.
        againLive_ = again_ ? againLive_ && live : live;
        // Requests made while one is under way merge into a single repeat. It counts as live only
        // if all of them were: a timer tick followed by a click on Show gives false, and the
        // repeat announces itself in the status line.
        again_ = true;
        return true;
    }
    if (!live) {
        status_->setText(QStringLiteral("Reading the results database..."));
    }
    Post(*manager);
    return true;
}

// Must run on the thread of the widgets, whose settings are copied here. Changes made after this
// point do not reach the read under way.
void CMeasurementsWindow::Post(results::ResultsManager& manager) {
    again_ = false;
    auto ticket = std::make_shared<int>(0);
    reading_ = ticket;
    auto read = std::make_shared<PlotRead>();
    read->instrument = instrument_;
    read->keys = ChosenKeys();
    read->span = span_->currentIndex();
    read->chosenFrom = from_->dateTime().toSecsSinceEpoch();
    read->chosenTo = to_->dateTime().toSecsSinceEpoch();
    const QPointer<CMeasurementsWindow> window(this);
    manager.PostRead([read, window, ticket](results::CVellDatabase* database) {
        ReadPlot(database, *read);
        // The window may be closed before the values come.
        return std::function<void()>([read, window, ticket] {
            // The returned function works on widgets and so has to run on their thread. The worker
            // itself never looks at the pointer to the window.
            if (window) {
                window->ShowRead(*read);
            }
        });
    });
}

void CMeasurementsWindow::ShowRead(const PlotRead& read) {
    if (again_) {
        // Asked again meanwhile (another span or other items): only the newer read is shown.
        reading_.reset();
        // The function that called here still holds the ticket, hence the reset: without it Read
        // would take the finished read for one under way, set again_ once more and post nothing.
        // ReadEnded is not sent for the read passed over.
        Read(againLive_);
        return;
    }
    using Outcome = PlotRead::Outcome;
    const auto style =
        style_->currentIndex() == 1 ? CRunPlotView::Style::Bars : CRunPlotView::Style::Lines;
    // An instrument without a run counts as a good read, since the database did answer.
    readOk_ = read.outcome == Outcome::Drawn || read.outcome == Outcome::NoRun;
    switch (read.outcome) {
        case Outcome::NotConnected:
            status_->setText(QStringLiteral("The results database is not connected."));
            plot_->Show({}, {}, 0, 0, style);
            break;
        // The plot and run_ stay as the last good read left them.
        case Outcome::Failed:
            status_->setText(QStringLiteral("The results database could not be read."));
            break;
        case Outcome::NoRun:
            run_ = read.run;
            status_->setText(QStringLiteral("No test run of ") + instrument_ +
                             QStringLiteral(" is recorded yet."));
            plot_->Show({}, {}, 0, 0, style);
            break;
        case Outcome::Drawn: {
            run_ = read.run;
            // The date fields follow the span drawn, so a switch to "From - to" starts from what
            // is on the screen. With a chosen span they keep what was typed, even if the read had
            // to cut it to the run.
            if (read.span != kChosenSpan) {
                const QSignalBlocker blockFrom(from_);
                const QSignalBlocker blockTo(to_);
                from_->setDateTime(QDateTime::fromSecsSinceEpoch(read.from));
                to_->setDateTime(QDateTime::fromSecsSinceEpoch(read.to));
            }
            plot_->Show(read.series, read.gaps, read.from, read.to, style);
            QString text = QStringLiteral("Test run %1 of ").arg(run_.testRun) + instrument_ +
                           QStringLiteral(", started ") +
                           QDateTime::fromSecsSinceEpoch(run_.start)
                               .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            text += run_.end != 0 ? QStringLiteral(", ended ") +
                                        QDateTime::fromSecsSinceEpoch(run_.end).toString(
                                            QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                  : QStringLiteral(", running");
            if (items_.empty()) {
                text += QStringLiteral(". No measurement items are known yet.");
            }
            status_->setText(text);
            break;
        }
    }
    // Sent last, so that a receiver finds the plot, the run and the status text already up to
    // date.
    emit ReadEnded(readOk_);
}

void CMeasurementsWindow::SaveAs() {
    QFileDialog dialog(this, QStringLiteral("Save Plot"), QString(),
                       QStringLiteral("PNG pictures (*.png)"));
    dialog.setObjectName(QStringLiteral("SavePlotDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.selectFile(instrument_ + QStringLiteral(" measurements.png"));
    // The live timer goes on while the dialog is open, so the picture saved is the one shown when
    // the dialog is accepted.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString path = dialog.selectedFiles().constFirst();
    if (!plot_->SavePng(path)) {
        platform::Ui().MessageBox(QStringLiteral("The plot could not be saved as ") + path,
                                  kCaption, platform::MessageIcon::Warning,
                                  platform::MessageButtons::Ok);
    }
}

// Turns the window into a page of its parent. Closing no longer deletes it; the parent does.
// Choosing the whole run passes through SpanChanged, which stops the live timer and asks for a new
// read, so the one asked for by the constructor is normally passed over.
void CMeasurementsWindow::Embed() {
    setWindowFlags(Qt::Widget);
    setAttribute(Qt::WA_DeleteOnClose, false);
    span_->setCurrentIndex(kWholeRun);
}

namespace {

// Without monitoring, the instrument or its follower the list is empty. The page still opens, and
// its status line then says that no items are known.
std::vector<MeasurementItem> ItemsOf(CMonitoringWiring* monitoring, const QString& instrument) {
    CVellApp* app = CVellApp::Instance();
    if (monitoring == nullptr || app == nullptr) {
        return {};
    }
    const session::CInstrument* found = app->Core().Instruments().FindByName(instrument);
    const monitoring::CMeasurementFollower* follower =
        found != nullptr ? monitoring->FollowerOf(found) : nullptr;
    return follower != nullptr ? follower->MeasurementItems() : std::vector<MeasurementItem>{};
}

// The manager of the moment: a retry makes a new one, the shut-down ends it.
CMeasurementsWindow::ManagerSource ManagerOf(CMonitoringWiring* monitoring) {
    if (monitoring == nullptr) {
        return {};
    }
    // Keeps the plain pointer, so the wiring has to outlive each window that may still read.
    return [monitoring] { return monitoring->Manager(); };
}

}  // namespace

CReportPlots::CReportPlots(CMonitoringWiring* monitoring, QWidget* parent)
    : QTabWidget(parent), monitoring_(monitoring) {
    setObjectName(QStringLiteral("reportPlots"));
    setMinimumHeight(320);
}

// Gives each instrument once, in the order of the report. The name runs up to the last pair of
// brackets on the line: "Instrument Under Test : Rx (A) (rack 2)" gives "Rx (A)".
QStringList CReportPlots::InstrumentsOf(const QString& reportText) {
    static const QRegularExpression line(
        QStringLiteral("^Instrument Under Test : (.*) \\([^()]*\\)$"),
        QRegularExpression::MultilineOption);
    QStringList names;
    for (const QRegularExpressionMatch& match : line.globalMatch(reportText)) {
        if (!names.contains(match.captured(1))) {
            names << match.captured(1);
        }
    }
    return names;
}

CMeasurementsWindow* CReportPlots::Page(const QString& instrument) const {
    for (int index = 0; index < count(); ++index) {
        auto* page = qobject_cast<CMeasurementsWindow*>(widget(index));
        if (page != nullptr && page->InstrumentName() == instrument) {
            return page;
        }
    }
    return nullptr;
}

// Brings the tabs into line with the report. A page whose instrument is still named is kept and
// read again, so its ticks, span and style survive; the others are deleted.
void CReportPlots::ShowReport(const QString& reportText) {
    const QStringList names = InstrumentsOf(reportText);
    // Runs backwards because removing a tab moves the later ones down by one. removeTab leaves the
    // page alive, hence the delete.
    for (int index = count() - 1; index >= 0; --index) {
        auto* page = qobject_cast<CMeasurementsWindow*>(widget(index));
        if (page == nullptr || !names.contains(page->InstrumentName())) {
            removeTab(index);
            delete page;
        }
    }
    for (const QString& name : names) {
        if (CMeasurementsWindow* page = Page(name)) {
            page->Refresh();
            continue;
        }
        // A new page needs no Refresh here: its constructor and Embed have already asked for a
        // read.
        auto* page =
            new CMeasurementsWindow(ManagerOf(monitoring_), name, ItemsOf(monitoring_, name), this);
        page->Embed();
        addTab(page, name);
    }
    setVisible(count() > 0);
}

CReportPlots* ShowReportPlots(QMdiSubWindow* reportWindow, const QString& reportText,
                              CMonitoringWiring* monitoring) {
    if (reportWindow == nullptr) {
        return nullptr;
    }
    // A report window that already has its plots keeps its splitter, and only the tabs are brought
    // up to date.
    auto* plots = reportWindow->findChild<CReportPlots*>();
    if (plots == nullptr) {
        // The report's text stays on top; the plots go under it.
        QWidget* text = reportWindow->widget();
        auto* splitter = new QSplitter(Qt::Vertical);
        reportWindow->setWidget(splitter);
        splitter->addWidget(text);
        plots = new CReportPlots(monitoring, splitter);
        splitter->addWidget(plots);
        splitter->setStretchFactor(0, 1);
        splitter->setStretchFactor(1, 2);
        // A widget is hidden when it gets a new parent, so the text has to be shown again. The
        // plots are left to ShowReport, which hides them when the report names no instrument.
        text->show();
        splitter->show();
    }
    plots->ShowReport(reportText);
    return plots;
}

// One window for each instrument name: an open one is brought to the front with the items it was
// opened with. Only top-level widgets are searched, so a page under a report does not count as
// open.
CMeasurementsWindow* ShowMeasurements(CMonitoringWiring* monitoring,
                                      session::CInstrument& instrument, QWidget* parent) {
    const QString name = instrument.Name();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* open = qobject_cast<CMeasurementsWindow*>(widget);
        if (open != nullptr && open->InstrumentName() == name) {
            open->show();
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    std::vector<MeasurementItem> items;
    if (monitoring != nullptr) {
        if (const monitoring::CMeasurementFollower* follower =
                monitoring->FollowerOf(&instrument)) {
            items = follower->MeasurementItems();
        }
    }
    auto* window = new CMeasurementsWindow(ManagerOf(monitoring), name, std::move(items), parent);
    window->show();
    return window;
}

void CMeasurementsWindow::keyPressEvent(QKeyEvent* event) {
    // Only a window of its own closes; a page inside another window leaves Esc to that window.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && isWindow()) {
        close();
        return;
    }
    // The base class ignores a key it has no use for, and the event then goes on to the parent;
    // that is how Esc gets from a page to the window around it.
    QWidget::keyPressEvent(event);
}

}  // namespace shell
