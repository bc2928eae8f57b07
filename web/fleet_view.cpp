/*
 * Turns a collection's instruments into plain FleetRow values, and those into the summary line and
 * the JSON. ReadersOf hands out two functions over one ReaderState: read builds new rows, update
 * amends rows read before, and both take the cached context first and add the round trips last.
 * InstrumentReader goes past that cache and reads one instrument afresh. Rows and instruments are
 * matched by index. The functions hold a reference to the collection and take no lock, so the
 * collection must outlive them and they must be called on the thread where the instruments live.
 */
#include "web/fleet_view.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <memory>

#include "app/instrument_collection.h"
#include "session/instrument.h"
#include "session/instrument_state.h"

namespace web {

namespace {

// The age after which the state context is read again; a changed setting shows at the first read
// after that.
constexpr qint64 kSettingsReadMs = 5000;
constexpr qint64 kRoundTripReadMs = 10000;

// The status counts in the connected state alone. SummaryOf compares these words, so a lamp
// renamed here must be renamed there, or its count stays at 0.
QString LampOf(session::InstrumentState state, qint32 status) {
    switch (state) {
        case session::InstrumentState::Connected:
            // The window's lamp colours: 1 green, 3 red, anything else unknown.
            return status == 1   ? QStringLiteral("green")
                   : status == 3 ? QStringLiteral("red")
                                 : QStringLiteral("unknown");
        case session::InstrumentState::NotAnswering:
            return QStringLiteral("not-answering");
        case session::InstrumentState::OldFirmware:
            return QStringLiteral("old-firmware");
        case session::InstrumentState::Lost:
            return QStringLiteral("lost");
        case session::InstrumentState::Rebooting:
            return QStringLiteral("rebooting");
        case session::InstrumentState::Disconnected:
            return QStringLiteral("disconnected");
        // There is no default label, so a compiler can warn when a new state has no lamp. This
        // case shares the return below the switch.
        case session::InstrumentState::None:
            break;
    }
    return QStringLiteral("none");
}

// The link's mean round trip to two significant digits: what a reader compares, and steady
// enough that a live page is not sent every row at every status tick for a microsecond's change.
qint64 RoundTripOf(const session::CInstrument& instrument) {
    // Without a connection the mean would be that of an earlier time.
    if (!instrument.Connected()) {
        return 0;
    }
    qint64 us = instrument.LinkHealth().Figures().meanRoundTripUs;
    qint64 scale = 1;
    // Drops one digit at a time, rounding, and counts the tens in scale: 12345 becomes 1235, 124,
    // 12 with scale 1000, so 12000. 996 rounds up to 100, goes round once more and gives 1000.
    // Below 100 the figure is left as it is.
    while (us >= 100) {
        us = (us + 5) / 10;
        scale *= 10;
    }
    return us * scale;
}

template <typename T>
bool Assign(T& field, const T& value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

// Brings the row up to the instrument, assigning only what differs, since the live pages look
// at every instrument twice a second; true when something a page shows changed.
bool UpdateRow(FleetRow& row, const session::CInstrument& instrument,
               const session::InstrumentStateContext& context) {
    // -1 stands for no countdown: the minutes count for a lost instrument while reconnection is
    // enabled.
    const session::InstrumentState state = session::StateOf(instrument, context);
    const qint64 minutesLeft = state == session::InstrumentState::Lost && context.reconnectEnabled
                                   ? session::ReconnectMinutesLeft(instrument, context)
                                   : -1;
    bool changed = Assign(row.name, instrument.Name());
    // Assign must stand left of the ||. The other way round, the first change would cut off the
    // calls after it and their fields would keep old values.
    changed = Assign(row.location, instrument.Location()) || changed;
    changed = Assign(row.lamp, LampOf(state, instrument.Status())) || changed;
    changed = Assign(row.state, session::StateName(state)) || changed;
    changed = Assign(row.minutesLeft, minutesLeft) || changed;
    changed = Assign(row.connected, instrument.Connected()) || changed;
    changed = Assign(row.testRunning, instrument.TestRunning()) || changed;
    changed = Assign(row.controlHolder, instrument.ControlHolder()) || changed;
    changed = Assign(row.lockHolder, instrument.LockHolder()) || changed;
    changed = Assign(row.version, instrument.Version()) || changed;
    changed = Assign(row.lastDisconnect, instrument.LastConnected()) || changed;
    // The round trip is not touched here: ReaderState::RoundTrips fills it in later, and a change
    // in it does not mark the row as changed.
    return changed;
}

// Starts from a default row, so roundTripUs is 0 until the caller sets it.
FleetRow RowOf(const session::CInstrument& instrument,
               const session::InstrumentStateContext& context) {
    FleetRow row;
    UpdateRow(row, instrument, context);
    return row;
}

}  // namespace

// The counts may overlap, as connected comes from the link and the others from the lamp: a row not
// answering can be connected as well. They need not add up to the number of instruments.
FleetSummary SummaryOf(const std::vector<FleetRow>& rows) {
    FleetSummary summary;
    summary.instruments = static_cast<int>(rows.size());
    for (const FleetRow& row : rows) {
        summary.connected += row.connected ? 1 : 0;
        summary.red += row.lamp == QLatin1String("red") ? 1 : 0;
        summary.lost += row.lamp == QLatin1String("lost") ? 1 : 0;
        summary.notAnswering += row.lamp == QLatin1String("not-answering") ? 1 : 0;
    }
    return summary;
}

QString SummaryText(const FleetSummary& summary) {
    // The arg calls fill the markers from the lowest number up, so their order must be that of the
    // markers.
    QString text = QStringLiteral("connected %1/%2 \u00b7 red %3 \u00b7 lost %4")
                       .arg(summary.connected)
                       .arg(summary.instruments)
                       .arg(summary.red)
                       .arg(summary.lost);
    if (summary.notAnswering > 0) {
        text += QStringLiteral(" \u00b7 not answering %1").arg(summary.notAnswering);
    }
    return text;
}

QJsonObject RowJson(const FleetRow& row) {
    QJsonObject object{
        {QStringLiteral("name"), row.name},
        {QStringLiteral("location"), row.location},
        {QStringLiteral("lamp"), row.lamp},
        {QStringLiteral("state"), row.state},
        {QStringLiteral("connected"), row.connected},
        {QStringLiteral("testRunning"), row.testRunning},
        {QStringLiteral("controlHolder"), row.controlHolder},
        {QStringLiteral("lockHolder"), row.lockHolder},
        {QStringLiteral("version"), row.version},
        {QStringLiteral("lastDisconnect"), row.lastDisconnect},
        {QStringLiteral("roundTripUs"), row.roundTripUs},
    };
    // The key is there for each row, null when there is no countdown, so -1 does not reach a
    // reader as a number of minutes.
    object.insert(QStringLiteral("minutesLeft"),
                  row.minutesLeft >= 0 ? QJsonValue(row.minutesLeft) : QJsonValue());
    return object;
}

QJsonObject SummaryJson(const FleetSummary& summary) {
    return QJsonObject{
        {QStringLiteral("instruments"), summary.instruments},
        {QStringLiteral("connected"), summary.connected},
        {QStringLiteral("red"), summary.red},
        {QStringLiteral("lost"), summary.lost},
        {QStringLiteral("notAnswering"), summary.notAnswering},
    };
}

QJsonObject FleetJson(const std::vector<FleetRow>& rows) {
    QJsonArray instruments;
    for (const FleetRow& row : rows) {
        instruments.append(RowJson(row));
    }
    // Counted from the very rows listed, so the summary and the list agree.
    const FleetSummary summary = SummaryOf(rows);
    return QJsonObject{
        {QStringLiteral("summary"), SummaryJson(summary)},
        {QStringLiteral("summaryText"), SummaryText(summary)},
        {QStringLiteral("instruments"), instruments},
    };
}

// The mean round trip appears twice: in "instrument" rounded to two digits, under "link" as
// rttMeanUs in full.
QJsonObject DetailJson(const InstrumentDetail& detail) {
    const scpi::LinkHealthFigures& f = detail.link;
    return QJsonObject{
        {QStringLiteral("instrument"), RowJson(detail.row)},
        {QStringLiteral("address"), detail.address},
        {QStringLiteral("serial"), detail.serial},
        {QStringLiteral("product"), detail.product},
        {QStringLiteral("options"), detail.options},
        {QStringLiteral("connectedSeconds"), detail.connectedSeconds},
        {QStringLiteral("link"),
         QJsonObject{
             {QStringLiteral("roundTrips"), f.roundTrips},
             {QStringLiteral("rttLastUs"), f.lastRoundTripUs},
             {QStringLiteral("rttMeanUs"), f.meanRoundTripUs},
             {QStringLiteral("rttP95Us"), f.p95RoundTripUs},
             {QStringLiteral("transactions"), f.transactions},
             {QStringLiteral("timeouts"), f.timeouts},
             {QStringLiteral("failedReplies"), f.failedReads},
             {QStringLiteral("staleBytes"), f.staleBytes},
             {QStringLiteral("errorChecksFailed"), f.errorChecksFailed},
             {QStringLiteral("outOfStep"), f.outOfStep},
             {QStringLiteral("connects"), f.connects},
             {QStringLiteral("losses"), f.losses},
             {QStringLiteral("reconnections"), f.reconnections},
             {QStringLiteral("bytesIn"), f.bytesIn},
             {QStringLiteral("bytesOut"), f.bytesOut},
         }},
    };
}

std::function<std::optional<InstrumentDetail>(const QString& name)> InstrumentReader(
    const app::CInstrumentCollection& instruments, int statusPeriodSeconds) {
    // Searches by name on each call, so it follows a collection that changes in between. If two
    // instruments share a name, the first one is returned.
    return [&instruments,
            statusPeriodSeconds](const QString& name) -> std::optional<InstrumentDetail> {
        for (int index = 0; index < instruments.InstrumentCount(); ++index) {
            const session::CInstrument& instrument = *instruments.InstrumentAt(index);
            if (instrument.Name() != name) {
                continue;
            }
            InstrumentDetail detail;
            // Reads the context anew and does not use the readers' cached one; RowOf leaves the
            // round trip at 0, so it is set right after.
            detail.row =
                RowOf(instrument, session::ReadInstrumentStateContext(statusPeriodSeconds));
            detail.row.roundTripUs = RoundTripOf(instrument);
            // The host it was configured with stands in while no IP address is known.
            detail.address =
                instrument.IpAddress().isEmpty() ? instrument.Host() : instrument.IpAddress();
            detail.serial = instrument.Serial();
            detail.product = instrument.Product();
            detail.options = instrument.Options();
            detail.link = instrument.LinkHealth().Figures();
            // 0 means no connection. The start is a wall clock time, so a clock set back would
            // give a negative span, which is held at 0; 90500 ms gives 90 s.
            detail.connectedSeconds =
                detail.link.connectedSinceMs > 0
                    ? std::max<qint64>(
                          0, (QDateTime::currentMSecsSinceEpoch() - detail.link.connectedSinceMs) /
                                 1000)
                    : 0;
            return detail;
        }
        return std::nullopt;
    };
}

namespace {

// What the readers of one collection share: the settings and round trips read now and then.
struct ReaderState {
    ReaderState(const app::CInstrumentCollection& collection, int period)
        : instruments(collection), statusPeriodSeconds(period) {}

    // Returns a reference to the cached context, which a later call may overwrite. The timer is
    // not valid before its first start, so the first call reads it whatever the time.
    const session::InstrumentStateContext& Context() {
        if (!contextAt.isValid() || contextAt.elapsed() > kSettingsReadMs) {
            context = session::ReadInstrumentStateContext(statusPeriodSeconds);
            // The context is used again for up to five seconds, so the time of this read is not
            // kept in it.
            context.now = 0;
            contextAt.start();
        }
        return context;
    }

    // The round trips, which take sorting each link's window, are read every few seconds.
    void RoundTrips(std::vector<FleetRow>& rows) {
        // Figures are kept by index, so another number of rows forces a new reading before the ten
        // seconds are over.
        if (roundTripsAt.isValid() && roundTripsAt.elapsed() <= kRoundTripReadMs &&
            rows.size() == roundTrips.size()) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // A row that has lost its connection goes to 0 at once and does not wait for the
                // next reading. One connected since the last reading shows 0 until then.
                rows[i].roundTripUs = rows[i].connected ? roundTrips[i] : 0;
            }
            return;
        }
        roundTrips.assign(rows.size(), 0);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Needs as many rows as instruments, in the same order; both callers bring the rows up
            // to the collection just before.
            roundTrips[i] = RoundTripOf(*instruments.InstrumentAt(static_cast<int>(i)));
            rows[i].roundTripUs = roundTrips[i];
        }
        roundTripsAt.start();
    }

    // Not owned: the collection must live as long as any reader that holds this state.
    const app::CInstrumentCollection& instruments;
    int statusPeriodSeconds;
    session::InstrumentStateContext context;
    QElapsedTimer contextAt;
    std::vector<qint64> roundTrips;
    QElapsedTimer roundTripsAt;
};

}  // namespace

FleetReaders ReadersOf(const app::CInstrumentCollection& instruments, int statusPeriodSeconds) {
    // Held by both functions and their copies, so it lives until the last of them is gone, and a
    // read and an update share the same cached figures.
    auto state = std::make_shared<ReaderState>(instruments, statusPeriodSeconds);
    FleetReaders readers;
    readers.read = [state] {
        // Taken once before the loop, so that all rows are judged by the same settings.
        const session::InstrumentStateContext& context = state->Context();
        std::vector<FleetRow> rows;
        rows.reserve(static_cast<std::size_t>(state->instruments.InstrumentCount()));
        for (int index = 0; index < state->instruments.InstrumentCount(); ++index) {
            rows.push_back(RowOf(*state->instruments.InstrumentAt(index), context));
        }
        state->RoundTrips(rows);
        return rows;
    };
    // Indices are added to changed and it is not cleared here, so the caller passes it in empty.
    // From rows A, B, C and a fleet of A, C it returns false with two rows left and index 1 among
    // the changed ones; a row dropped at the end is told by the false alone.
    readers.update = [state](std::vector<FleetRow>& rows, std::vector<std::size_t>& changed) {
        const session::InstrumentStateContext& context = state->Context();
        const auto count = static_cast<std::size_t>(state->instruments.InstrumentCount());
        // Must be compared before the resize, which makes the sizes equal.
        bool same = rows.size() == count;
        rows.resize(count);
        for (std::size_t index = 0; index < count; ++index) {
            const session::CInstrument& instrument =
                *state->instruments.InstrumentAt(static_cast<int>(index));
            // The name must be compared before UpdateRow overwrites it with the instrument's.
            same = same && rows[index].name == instrument.Name();
            if (UpdateRow(rows[index], instrument, context)) {
                changed.push_back(index);
            }
        }
        // Comes after the loop because it goes by the connected flags just updated.
        state->RoundTrips(rows);
        return same;
    };
    return readers;
}

std::function<std::vector<FleetRow>()> FleetReader(const app::CInstrumentCollection& instruments,
                                                   int statusPeriodSeconds) {
    // The returned function keeps the shared state alive by itself. Each call here makes a new
    // state, so two such readers do not share their cached figures.
    return ReadersOf(instruments, statusPeriodSeconds).read;
}

}  // namespace web
