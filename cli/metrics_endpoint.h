#pragma once

// The metrics of "supervise --metrics": a collector and the HTTP server that serves its
// snapshot, formatted at each scrape.

#include <QString>

#include "cli/metrics_collector.h"
#include "cli/metrics_server.h"

namespace cli {

class CMetricsEndpoint {
public:
    explicit CMetricsEndpoint(CMetricsCollector collector);

    CMetricsEndpoint(const CMetricsEndpoint&) = delete;
    CMetricsEndpoint& operator=(const CMetricsEndpoint&) = delete;

    // False, with the reason, when the text is no address or the address cannot be bound.
    bool Listen(const QString& address, QString& error);
    const MetricsAddress& Address() const { return address_; }
    CMetricsCollector& Collector() { return collector_; }

private:
    CMetricsCollector collector_;
    CMetricsServer server_;
    MetricsAddress address_;
};

}  // namespace cli
