/*
 * Reads the newest run of an instrument and turns it into JSON or an SVG plot. RunReader picks the
 * counters on the calling thread, posts ReadRunView to the results manager and hands the filled
 * view to the caller's callback. The view's outcome says how far the reading came, and RunJson and
 * RunPlot work from that view without touching the database.
 */
#include "web/run_view.h"

#include <QJsonArray>

#include <memory>

#include "app/instrument_collection.h"
#include "app/monitoring_wiring.h"
#include "monitoring/measurement_follower.h"
#include "platform/clock.h"
#include "results/no_data_intervals.h"
#include "results/results_manager.h"
#include "results/vell_database.h"
#include "session/instrument.h"
#include "web/run_plot.h"

namespace web {

// Fills the view step by step and returns at the first read that fails. What was read until then
// stays in the view, so a caller has to look at the outcome before using the rest.
void ReadRunView(results::CVellDatabase* database, const QString& instrument,
                 const std::vector<results::SeriesKey>& counters, RunView& view) {
    if (database == nullptr || !database->IsOpen()) {
        view.outcome = RunView::Outcome::NotConnected;
        return;
    }
    // Set ahead of the reads, so each early return below reports a failure without saying so
    // itself.
    view.outcome = RunView::Outcome::Failed;
    if (!results::RunDigest::LatestRun(*database, instrument, &view.run)) {
        return;
    }
    // The query succeeded but found nothing: run number 0 stands for no run.
    if (view.run.testRun == 0) {
        view.outcome = RunView::Outcome::NoRun;
        return;
    }
    // A run without an end is read up to now. The larger of now and the start is taken, so a clock
    // that is behind the start gives an empty span and not a negative one.
    view.to = view.run.end != 0 ? view.run.end : std::max(platform::NowSeconds(), view.run.start);
    // The events have to be read first, because the intervals without data are worked out with
    // them.
    if (!results::ControlHistory::ReadRun(*database, view.run.testRun, &view.events) ||
        !results::NoDataIntervals::ReadRun(*database, view.run.testRun, view.events, view.to,
                                           &view.gaps)) {
        return;
    }
    for (const results::SeriesKey& key : counters) {
        results::RunSeries series;
        if (!results::RunDigest::ReadSeries(*database, view.run.testRun, key, view.run.start,
                                            view.to, &series)) {
            return;
        }
        view.series.push_back(std::move(series));
    }
    view.outcome = RunView::Outcome::Read;
}

QString OutcomeName(RunView::Outcome outcome) {
    switch (outcome) {
        case RunView::Outcome::Read:
            return QStringLiteral("read");
        case RunView::Outcome::NoRun:
            return QStringLiteral("no run");
        case RunView::Outcome::Failed:
            return QStringLiteral("failed");
        case RunView::Outcome::NotConnected:
            break;
    }
    return QStringLiteral("not connected");
}

// Anything but a complete read gives just the status, so a partly filled view does not reach the
// reader.
QJsonObject RunJson(const RunView& view) {
    QJsonObject object{{QStringLiteral("status"), OutcomeName(view.outcome)}};
    if (view.outcome != RunView::Outcome::Read) {
        return object;
    }
    QJsonArray gaps;
    for (const results::NoDataInterval& gap : view.gaps) {
        gaps.append(QJsonObject{{QStringLiteral("from"), gap.from},
                                {QStringLiteral("to"), gap.to},
                                {QStringLiteral("reason"), gap.reason}});
    }
    QJsonArray control;
    for (const results::RunEvent& event : view.events) {
        // These two kinds mark where data stopped and came back, which the noData list already
        // tells as intervals.
        if (event.kind == results::run_event::kNoData || event.kind == results::run_event::kData) {
            continue;
        }
        control.append(QJsonObject{{QStringLiteral("time"), event.time},
                                   {QStringLiteral("kind"), event.kind},
                                   {QStringLiteral("user"), event.user},
                                   {QStringLiteral("pc"), event.pc},
                                   {QStringLiteral("reason"), event.reason}});
    }
    QJsonArray counters;
    for (const results::RunSeries& series : view.series) {
        counters.append(series.key.Label());
    }
    object.insert(QStringLiteral("testRun"), view.run.testRun);
    object.insert(QStringLiteral("start"), view.run.start);
    // A run still going has null as its end, not 0, which would read as a time.
    object.insert(QStringLiteral("end"),
                  view.run.end != 0 ? QJsonValue(view.run.end) : QJsonValue());
    object.insert(QStringLiteral("noData"), gaps);
    object.insert(QStringLiteral("control"), control);
    object.insert(QStringLiteral("counters"), counters);
    return object;
}

// A view without series still gives a picture: SvgPlot then says that there are no values, under a
// title that carries the outcome.
QByteArray RunPlot(const QString& instrument, const RunView& view) {
    std::vector<PlotLine> lines;
    for (const results::RunSeries& series : view.series) {
        lines.push_back({series.key.Label(),
                         results::RunDigest::Segments(series, view.gaps, view.run.start, view.to)});
    }
    const QString title = view.outcome == RunView::Outcome::Read
                              ? QStringLiteral("%1, run %2").arg(instrument).arg(view.run.testRun)
                              : QStringLiteral("%1: %2").arg(instrument, OutcomeName(view.outcome));
    return SvgPlot(title, lines, view.gaps, view.run.start, view.to);
}

// The returned function keeps references to both arguments, so they have to outlive it.
RunSource RunReader(app::CMonitoringWiring& monitoring,
                    const app::CInstrumentCollection& instruments) {
    return [&monitoring, &instruments](const QString& name, std::function<void(RunView)> done) {
        results::ResultsManager* manager = monitoring.Manager();
        const session::CInstrument* instrument = instruments.FindByName(name);
        if (manager == nullptr || instrument == nullptr) {
            done(RunView{});
            return;
        }
        std::vector<results::SeriesKey> counters;
        if (const monitoring::CMeasurementFollower* follower = monitoring.FollowerOf(instrument)) {
            for (const monitoring::MeasurementItem& item : follower->MeasurementItems()) {
                // Takes integer measurements in the follower's order until kPlottedCounters are
                // found; later ones are left out.
                if (item.kind == monitoring::MeasurementType::Int &&
                    counters.size() < static_cast<std::size_t>(kPlottedCounters)) {
                    counters.push_back({item.group, item.measurement, item.result, false});
                }
            }
        }
        // Shared by the read and by the function it returns: the first fills the view, the second
        // moves it out to done, so that second function is good for one call.
        auto view = std::make_shared<RunView>();
        manager->PostRead([view, name, counters, done = std::move(done)](
                              results::CVellDatabase* database) -> std::function<void()> {
            ReadRunView(database, name, counters, *view);
            return [view, done] { done(std::move(*view)); };
        });
    };
}

}  // namespace web
