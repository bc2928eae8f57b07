/*
 * Joins the collector to the server: each page request takes a fresh snapshot and formats it.
 */
#include "cli/metrics_endpoint.h"

namespace cli {

CMetricsEndpoint::CMetricsEndpoint(CMetricsCollector collector)
    : collector_(std::move(collector)),
      server_([this] { return FormatMetrics(collector_.Snapshot()); }) {}

bool CMetricsEndpoint::Listen(const QString& address, QString& error) {
    const std::optional<MetricsAddress> where = ParseMetricsAddress(address, error);
    if (!where || !server_.Listen(*where, error)) {
        return false;
    }
    address_ = *where;
    // Taken from the server, since binding to port 0 lets the system choose the port.
    address_.port = server_.Port();
    return true;
}

}  // namespace cli
