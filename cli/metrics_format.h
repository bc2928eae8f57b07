#pragma once

// The supervisor's figures as a page of the Prometheus text exposition format (version 0.0.4):
// a snapshot taken on the user-interface thread goes in, the page's bytes come out. Nothing here
// reads the instruments or knows the HTTP server, so tests and benchmarks feed it directly.

#include <QByteArray>
#include <QString>
#include <vector>

#include "link/link_health.h"
#include "session/instrument_state.h"

namespace cli {

// The number the status lamp gauge takes for each colour of the lamp.
enum class LampValue : int { Unknown = 0, Green = 1, Red = 2 };

struct InstrumentMetrics {
    QString name;
    scpi::LinkHealthFigures link;
    qint64 connectedMs = 0;  // of the current connection; 0 while not connected
    bool connected = false;
    session::InstrumentState state = session::InstrumentState::None;
    LampValue lamp = LampValue::Unknown;
    bool testRunning = false;
    bool controlHeld = false;  // by this PC
    qint64 recordsBehind = 0;  // the instrument's newest record less the last one read
    qint64 rowsWritten = 0;
    bool leaseHeld = false;  // this supervisor records it into the results database
};

struct MetricsSnapshot {
    std::vector<InstrumentMetrics> instruments;
    qint64 notificationsSent = 0;
    qint64 mailQueueLength = 0;
    qint64 batchesHeld = 0;  // measurement batches kept locally until the database takes them
};

// The content type of the page.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

QByteArray FormatMetrics(const MetricsSnapshot& snapshot);

// A label value as it stands between the double quotes: backslash, double quote and line feed
// escaped.
QByteArray EscapeLabelValue(const QString& value);

// A count of units as a decimal text of seconds, exactly (no floating-point rounding): for
// example 1500 microseconds with 6 decimals is "0.001500".
QByteArray ScaledSeconds(qint64 units, int decimals);

// The lamp value for the colour name the instrument gives ("Green", "Red", anything else).
LampValue LampValueOf(const QString& colourName);

}  // namespace cli
