/*
 * Gathers the figures of each instrument and of the monitoring side into one snapshot. The clock,
 * the results manager and the state context are read once before the loop, so each instrument is
 * judged against the same values; the totals that belong to no single instrument are filled in
 * after it. Without a results manager, the figures that come from it are 0 or false and the rest
 * of the snapshot is still taken.
 */
#include "cli/metrics_collector.h"

#include <QDateTime>
#include <algorithm>

#include "app/instrument_collection.h"
#include "app/monitoring_wiring.h"
#include "monitoring/measurement_follower.h"
#include "session/instrument.h"
#include "session/instrument_state.h"

using app::CInstrumentCollection;
using app::CMonitoringWiring;

namespace cli {

CMetricsCollector::CMetricsCollector(CInstrumentCollection& instruments,
                                     CMonitoringWiring& monitoring,
                                     std::function<qint64()> notificationsSent,
                                     int statusPeriodSeconds)
    : instruments_(instruments),
      monitoring_(monitoring),
      notificationsSent_(std::move(notificationsSent)),
      statusPeriodSeconds_(statusPeriodSeconds) {}

qint64 CMetricsCollector::RecordsBehind(const session::CInstrument& instrument) const {
    const monitoring::CMeasurementFollower* follower = monitoring_.FollowerOf(&instrument);
    // Without a follower there is no newest record to compare with, so that case gives 0 as well.
    if (!instrument.MrsRunOpen() || instrument.MrsLastRecord().isEmpty() || follower == nullptr) {
        return 0;
    }
    bool readOk = false;
    const qint64 read = instrument.MrsLastRecord().trimmed().toLongLong(&readOk);
    // With newest 120 and last read 117 this is 3; with a last read of 125, ahead of the follower,
    // it is 0 and not -5.
    return readOk ? std::max<qint64>(0, follower->NewestRecord() - read) : 0;
}

MetricsSnapshot CMetricsCollector::Snapshot() const {
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const results::ResultsManager* manager = monitoring_.Manager();
    const session::InstrumentStateContext context =
        session::ReadInstrumentStateContext(statusPeriodSeconds_);
    MetricsSnapshot snapshot;
    snapshot.instruments.reserve(static_cast<std::size_t>(instruments_.InstrumentCount()));
    for (int index = 0; index < instruments_.InstrumentCount(); ++index) {
        const session::CInstrument& instrument = *instruments_.InstrumentAt(index);
        InstrumentMetrics m;
        m.name = instrument.Name();
        m.link = instrument.LinkHealth().Figures();
        // The start is a wall-clock time, so a clock set back after the connection was made would
        // give a negative span; that counts as 0.
        m.connectedMs =
            m.link.connectedSinceMs > 0 ? std::max<qint64>(0, nowMs - m.link.connectedSinceMs) : 0;
        m.connected = instrument.Connected();
        m.state = session::StateOf(instrument, context);
        m.lamp = LampValueOf(instrument.StatusColourName());
        m.testRunning = instrument.TestRunning();
        m.controlHeld = instrument.ControlledByMe();
        m.recordsBehind = RecordsBehind(instrument);
        m.rowsWritten = manager != nullptr ? manager->RowsWritten(instrument.Name()) : 0;
        m.leaseHeld = manager != nullptr && manager->LeaseHeld(instrument.Name());
        snapshot.instruments.push_back(std::move(m));
    }
    // Calling an empty std::function throws, so a collector made without a source reports 0.
    snapshot.notificationsSent = notificationsSent_ ? notificationsSent_() : 0;
    snapshot.mailQueueLength = monitoring_.MailQueue().Size();
    snapshot.batchesHeld = manager != nullptr ? manager->HeldBatchCount() : 0;
    return snapshot;
}

}  // namespace cli
