/*
 * Turns a snapshot into the text of the metrics page. A table pairs each per-instrument family
 * with a function that draws its value, and FormatMetrics walks it family by family, writing a
 * header and then one line per instrument. The state family follows, with one line per instrument
 * and state, and last come the three figures that carry no label. Numbers become text through
 * Number, Flag and ScaledSeconds, names through EscapeLabelValue. Nothing is kept between calls,
 * so the same snapshot gives the same bytes.
 */
#include "cli/metrics_format.h"

#include <cstdio>
#include <iterator>

namespace cli {

namespace {

using Value = QByteArray (*)(const InstrumentMetrics&);

// One row of the table below. A new per-instrument figure needs only a new row, as FormatMetrics
// takes the header and the lines from it.
struct Family {
    const char* name;
    const char* type;
    const char* help;
    // A plain function pointer, so the lambdas in the table can capture nothing and must draw the
    // value from the instrument they are given.
    Value value;
};

QByteArray Number(qint64 value) {
    return QByteArray::number(value);
}

QByteArray Flag(bool value) {
    return value ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
}

// One family per figure, each series labelled with its instrument; the order is the page's.
const Family kInstrumentFamilies[] = {
    {"linescope_instrument_connected", "gauge", "1 while the instrument is connected, else 0.",
     [](const InstrumentMetrics& m) { return Flag(m.connected); }},
    {"linescope_status_lamp", "gauge",
     "The instrument's status lamp: 0 unknown, 1 green, 2 red (an alarm bit is set).",
     [](const InstrumentMetrics& m) { return Number(static_cast<int>(m.lamp)); }},
    {"linescope_test_running", "gauge", "1 while a test (gating) runs on the instrument, else 0.",
     [](const InstrumentMetrics& m) { return Flag(m.testRunning); }},
    {"linescope_control_held", "gauge", "1 while this PC holds control of the instrument, else 0.",
     [](const InstrumentMetrics& m) { return Flag(m.controlHeld); }},
    {"linescope_link_round_trip_last_seconds", "gauge",
     "Round-trip time of the link's last transaction.",
     [](const InstrumentMetrics& m) { return ScaledSeconds(m.link.lastRoundTripUs, 6); }},
    {"linescope_link_round_trip_mean_seconds", "gauge",
     "Mean round-trip time over the link's last transactions.",
     [](const InstrumentMetrics& m) { return ScaledSeconds(m.link.meanRoundTripUs, 6); }},
    {"linescope_link_round_trip_p95_seconds", "gauge",
     "95th percentile of the round-trip time over the link's last transactions.",
     [](const InstrumentMetrics& m) { return ScaledSeconds(m.link.p95RoundTripUs, 6); }},
    {"linescope_link_round_trip_window", "gauge",
     "Round trips the mean and the 95th percentile are taken over.",
     [](const InstrumentMetrics& m) { return Number(m.link.roundTrips); }},
    {"linescope_link_transactions_total", "counter", "Transactions made on the instrument's links.",
     [](const InstrumentMetrics& m) { return Number(m.link.transactions); }},
    {"linescope_link_timeouts_total", "counter", "Replies that did not come within the time-out.",
     [](const InstrumentMetrics& m) { return Number(m.link.timeouts); }},
    {"linescope_link_empty_receives_total", "counter",
     "Receives that brought no whole reply: connection closed, reply too long or too slow, or a "
     "socket error.",
     [](const InstrumentMetrics& m) { return Number(m.link.failedReads); }},
    {"linescope_link_stale_bytes_total", "counter",
     "Bytes of late replies discarded before a new transaction.",
     [](const InstrumentMetrics& m) { return Number(m.link.staleBytes); }},
    {"linescope_link_error_check_failures_total", "counter",
     "Error-queue checks that found an error or got no answer.",
     [](const InstrumentMetrics& m) { return Number(m.link.errorChecksFailed); }},
    {"linescope_link_out_of_step_total", "counter",
     "Queries that timed out, after which the link made sure no late reply is taken for the "
     "next one.",
     [](const InstrumentMetrics& m) { return Number(m.link.outOfStep); }},
    {"linescope_link_connects_total", "counter", "Connections made to the instrument.",
     [](const InstrumentMetrics& m) { return Number(m.link.connects); }},
    {"linescope_link_losses_total", "counter", "Connections to the instrument that were lost.",
     [](const InstrumentMetrics& m) { return Number(m.link.losses); }},
    {"linescope_link_reconnections_total", "counter", "Lost connections restored.",
     [](const InstrumentMetrics& m) { return Number(m.link.reconnections); }},
    {"linescope_link_received_bytes_total", "counter", "Bytes received from the instrument.",
     [](const InstrumentMetrics& m) { return Number(m.link.bytesIn); }},
    {"linescope_link_sent_bytes_total", "counter", "Bytes sent to the instrument.",
     [](const InstrumentMetrics& m) { return Number(m.link.bytesOut); }},
    {"linescope_link_connected_seconds", "gauge",
     "Time the current connection has been up; 0 while not connected.",
     [](const InstrumentMetrics& m) { return ScaledSeconds(m.connectedMs, 3); }},
    {"linescope_records_behind", "gauge",
     "Measurement records the instrument holds that have not been read yet.",
     [](const InstrumentMetrics& m) { return Number(m.recordsBehind); }},
    {"linescope_rows_written_total", "counter", "Measurement rows written to the results database.",
     [](const InstrumentMetrics& m) { return Number(m.rowsWritten); }},
    {"linescope_lease_held", "gauge",
     "1 while this supervisor holds the instrument's recording lease (it records the instrument), "
     "else 0.",
     [](const InstrumentMetrics& m) { return Flag(m.leaseHeld); }},
};

// Every state an instrument can be in, in the order of the state family's series.
constexpr session::InstrumentState kStates[] = {
    session::InstrumentState::Connected,   session::InstrumentState::NotAnswering,
    session::InstrumentState::OldFirmware, session::InstrumentState::Lost,
    session::InstrumentState::Rebooting,   session::InstrumentState::Disconnected,
};

// Writes the two comment lines that must stand before a family's first series. The help text goes
// out unescaped, so it must hold no backslash and no line feed.
void AppendHeader(QByteArray& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

}  // namespace

QByteArray EscapeLabelValue(const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    QByteArray escaped;
    escaped.reserve(utf8.size());
    // Going byte by byte is sound in UTF-8: each byte of a multi-byte character is 0x80 or above,
    // so none can be mistaken for one of the three escaped characters.
    for (const char c : utf8) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '"':
                escaped += "\\\"";
                break;
            // A raw line feed would end the series' line in the middle of its label; a backslash
            // and the letter n stand for it instead.
            case '\n':
                escaped += "\\n";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

QByteArray ScaledSeconds(qint64 units, int decimals) {
    // Ten to the power of decimals: 1000 for 3, 1000000 for 6. More than 18 decimals would
    // overflow the 64-bit scale.
    qint64 scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    const bool negative = units < 0;
    // Negated as an unsigned number, because the lowest qint64 has no positive counterpart and
    // negating it as signed would overflow.
    const quint64 magnitude =
        negative ? 0 - static_cast<quint64>(units) : static_cast<quint64>(units);
    const auto whole = static_cast<unsigned long long>(magnitude / static_cast<quint64>(scale));
    const auto fraction = static_cast<unsigned long long>(magnitude % static_cast<quint64>(scale));
    // Enough for a sign, 20 digits, a point, 18 decimals and the closing zero byte, 41 in all.
    char text[48];
    // The fraction is padded with zeros to its full width: 2050 with 3 decimals splits into 2 and
    // 50 and gives "2.050", where unpadded it would read "2.50". The sign is written apart, since
    // for -250 the whole part is 0 and could not carry it: "-0.250".
    const int length = decimals > 0
                           ? std::snprintf(text, sizeof text, "%s%llu.%0*llu", negative ? "-" : "",
                                           whole, decimals, fraction)
                           : std::snprintf(text, sizeof text, "%s%llu", negative ? "-" : "", whole);
    return QByteArray(text, length);
}

LampValue LampValueOf(const QString& colourName) {
    // The comparison is exact and minds the case, so "green" or an empty name falls through to
    // Unknown.
    if (colourName == QLatin1String("Green")) {
        return LampValue::Green;
    }
    if (colourName == QLatin1String("Red")) {
        return LampValue::Red;
    }
    return LampValue::Unknown;
}

QByteArray FormatMetrics(const MetricsSnapshot& snapshot) {
    // Each instrument's label set is escaped once, not once per family.
    std::vector<QByteArray> labels;
    labels.reserve(snapshot.instruments.size());
    for (const InstrumentMetrics& instrument : snapshot.instruments) {
        // Holds everything between the family's name and the value, the separating space included,
        // so that a line is just name, label and value: linescope_test_running{instrument="A"} 1.
        labels.push_back("{instrument=\"" + EscapeLabelValue(instrument.name) + "\"} ");
    }
    QByteArray out;
    // Only an estimate that spares repeated growing, 9696 bytes for two instruments; a longer page
    // still fits, as the array grows when needed.
    out.reserve(static_cast<qsizetype>(snapshot.instruments.size()) * 2800 + 4096);
    // Families outside, instruments inside: the format wants all lines of a family together under
    // its header. With no instruments the headers are still written.
    for (const Family& family : kInstrumentFamilies) {
        AppendHeader(out, family.name, family.type, family.help);
        for (std::size_t i = 0; i < snapshot.instruments.size(); ++i) {
            out += family.name;
            // labels runs parallel to snapshot.instruments, so one index serves both.
            out += labels[i];
            out += family.value(snapshot.instruments[i]);
            out += '\n';
        }
    }
    // One series per state, 1 for the instrument's own: a query or an alert selects by the label
    // and the series stay while the state changes. An instrument never connected has none at 1.
    AppendHeader(out, "linescope_instrument_state", "gauge",
                 "1 for the instrument's state, else 0: connected, not answering (the status "
                 "reply is late by more than the status period), old firmware, lost, rebooting, "
                 "disconnected.");
    // Runs parallel to kStates, so the index of a state also finds its name below.
    std::vector<QByteArray> stateNames;
    for (const session::InstrumentState state : kStates) {
        stateNames.push_back(EscapeLabelValue(session::StateName(state)));
    }
    for (std::size_t i = 0; i < snapshot.instruments.size(); ++i) {
        const QByteArray prefix = "linescope_instrument_state{instrument=\"" +
                                  EscapeLabelValue(snapshot.instruments[i].name) + "\",state=\"";
        // Writes a line for each of the six states, of which at most one is 1. A state left out of
        // kStates would show as 0 on all of them.
        for (std::size_t s = 0; s < std::size(kStates); ++s) {
            out += prefix;
            out += stateNames[s];
            out += "\"} ";
            out += Flag(snapshot.instruments[i].state == kStates[s]);
            out += '\n';
        }
    }
    AppendHeader(out, "linescope_notifications_sent_total", "counter",
                 "Event notifications the supervisor has given out.");
    // This figure and the two after it belong to the whole supervisor, so they have no label and
    // appear even when there are no instruments.
    out += "linescope_notifications_sent_total " + Number(snapshot.notificationsSent) + '\n';
    AppendHeader(out, "linescope_mail_queue_length", "gauge",
                 "E-mails waiting in the queue of the e-mail thread.");
    out += "linescope_mail_queue_length " + Number(snapshot.mailQueueLength) + '\n';
    AppendHeader(out, "linescope_batches_held_locally", "gauge",
                 "Measurement batches kept on this PC until the results database takes them.");
    // The closing line feed is needed here too, as the format requires the last line of the page
    // to end with one.
    out += "linescope_batches_held_locally " + Number(snapshot.batchesHeld) + '\n';
    return out;
}

}  // namespace cli
