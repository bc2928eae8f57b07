#pragma once

// An instrument's newest run as its page shows it: the span, the intervals without data, the
// control history and the counters' values, read from the results database on its worker so
// that a page never waits the supervisor's work.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <vector>

#include "results/control_history.h"
#include "results/run_digest.h"

namespace app {
class CInstrumentCollection;
class CMonitoringWiring;
}  // namespace app

namespace web {

struct RunView {
    enum class Outcome { NotConnected, NoRun, Failed, Read };
    Outcome outcome = Outcome::NotConnected;
    results::RunSpan run;
    qint64 to = 0;  // the run's end, or the time it was read while it runs
    std::vector<results::NoDataInterval> gaps;
    std::vector<results::RunEvent> events;
    std::vector<results::RunSeries> series;  // the counters, at most kPlottedCounters
};

inline constexpr int kPlottedCounters = 6;

// On the results worker: the newest run of the instrument with the given counters.
void ReadRunView(results::CVellDatabase* database, const QString& instrument,
                 const std::vector<results::SeriesKey>& counters, RunView& view);

// "read", "no run", "not connected" or "failed".
QString OutcomeName(RunView::Outcome outcome);
QJsonObject RunJson(const RunView& view);
QByteArray RunPlot(const QString& instrument, const RunView& view);

using RunSource = std::function<void(const QString& name, std::function<void(RunView)> done)>;

// Reads through the monitoring's results manager; done runs on this thread, at once when the
// database is not connected, and never when the manager goes first.
RunSource RunReader(app::CMonitoringWiring& monitoring,
                    const app::CInstrumentCollection& instruments);

}  // namespace web
