#pragma once

// Takes the metrics snapshot of the supervisor's instruments and its monitoring side, on the
// user-interface thread where both live.

#include <QString>
#include <functional>

#include "cli/metrics_format.h"

namespace session {
class CInstrument;
}

namespace app {
class CInstrumentCollection;
class CMonitoringWiring;
}  // namespace app

namespace cli {

class CMetricsCollector {
public:
    // notificationsSent: how many event notifications have been given out so far;
    // statusPeriodSeconds: the fleet's, after which a status reply counts as late.
    CMetricsCollector(app::CInstrumentCollection& instruments, app::CMonitoringWiring& monitoring,
                      std::function<qint64()> notificationsSent, int statusPeriodSeconds);

    MetricsSnapshot Snapshot() const;

    // The newest record the instrument reported less the last one read; 0 while no test runs
    // or the texts are not numbers.
    qint64 RecordsBehind(const session::CInstrument& instrument) const;

private:
    app::CInstrumentCollection& instruments_;
    app::CMonitoringWiring& monitoring_;
    std::function<qint64()> notificationsSent_;
    int statusPeriodSeconds_;
};

}  // namespace cli
