#pragma once

// What one instrument's link has been like, kept from the transactions it makes anyway: the round
// trips of the last transactions, time-outs, stale bytes, failed error checks, commands sent out
// of step, connects and bytes.
// The instrument owns it, so its figures outlive each connection.

#include <QtGlobal>
#include <array>

namespace scpi {

struct LinkHealthFigures {
    int roundTrips = 0;  // in the window
    qint64 lastRoundTripUs = 0;
    qint64 meanRoundTripUs = 0;
    qint64 p95RoundTripUs = 0;
    // The same without the window's single largest round trip (equal from 20 round trips on), so
    // that one late reply among a few does not stand for them all.
    qint64 p95ButOneRoundTripUs = 0;
    qint64 transactions = 0;
    qint64 timeouts = 0;
    qint64 failedReads = 0;  // closed, too long, too slow or a socket error
    qint64 staleBytes = 0;
    qint64 errorChecksFailed = 0;
    // Commands that had to wait out the late reply of a query that timed out before them.
    qint64 outOfStep = 0;
    qint64 connects = 0;
    qint64 losses = 0;
    qint64 reconnections = 0;
    qint64 bytesIn = 0;
    qint64 bytesOut = 0;
    qint64 connectedSinceMs = 0;  // 0 while not connected
};

class CLinkHealth {
public:
    // The round trips the mean and the 95th percentile are taken over.
    static constexpr int kWindow = 64;

    void RoundTrip(qint64 microseconds);
    void TimedOut() { ++timeouts_; }
    void ReadFailed() { ++failedReads_; }
    void Transaction() { ++transactions_; }
    void StaleBytes(qint64 bytes) { staleBytes_ += bytes; }
    void ErrorCheckFailed() { ++errorChecksFailed_; }
    void OutOfStep() { ++outOfStep_; }
    void Connected(qint64 nowMs);
    void Disconnected() { connectedSinceMs_ = 0; }
    void Lost() { ++losses_; }
    void Reconnected() { ++reconnections_; }
    void BytesIn(qint64 bytes) { bytesIn_ += bytes; }
    void BytesOut(qint64 bytes) { bytesOut_ += bytes; }

    LinkHealthFigures Figures() const;

private:
    std::array<qint64, kWindow> window_{};
    int filled_ = 0;
    int next_ = 0;
    qint64 last_ = 0;
    qint64 transactions_ = 0;
    qint64 timeouts_ = 0;
    qint64 failedReads_ = 0;
    qint64 staleBytes_ = 0;
    qint64 errorChecksFailed_ = 0;
    qint64 outOfStep_ = 0;
    qint64 connects_ = 0;
    qint64 losses_ = 0;
    qint64 reconnections_ = 0;
    qint64 bytesIn_ = 0;
    qint64 bytesOut_ = 0;
    qint64 connectedSinceMs_ = 0;
};

}  // namespace scpi
