#include "web/fleet_view.h"

#include <QElapsedTimer>

#include <memory>

#include "app/instrument_collection.h"
#include "session/instrument.h"
#include "session/instrument_state.h"

namespace web {

namespace {

constexpr qint64 kSettingsReadMs = 5000;

QString LampOf(session::InstrumentState state, const QString& statusColour) {
    switch (state) {
        case session::InstrumentState::Connected:
            return statusColour.toLower();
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
        case session::InstrumentState::None:
            break;
    }
    return QStringLiteral("none");
}

FleetRow RowOf(const session::CInstrument& instrument,
               const session::InstrumentStateContext& context) {
    FleetRow row;
    const session::InstrumentState state = session::StateOf(instrument, context);
    row.name = instrument.Name();
    row.location = instrument.Location();
    row.lamp = LampOf(state, instrument.StatusColourName());
    row.state = session::StateName(state);
    if (state == session::InstrumentState::Lost && context.reconnectEnabled) {
        row.minutesLeft = session::ReconnectMinutesLeft(instrument, context);
    }
    row.connected = instrument.Connected();
    row.testRunning = instrument.TestRunning();
    row.controlHolder = instrument.ControlHolder();
    row.lockHolder = instrument.LockHolder();
    row.version = instrument.Version();
    row.lastDisconnect = instrument.LastConnected();
    row.roundTripUs =
        instrument.Connected() ? instrument.LinkHealth().Figures().lastRoundTripUs : 0;
    return row;
}

}  // namespace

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
    const FleetSummary summary = SummaryOf(rows);
    return QJsonObject{
        {QStringLiteral("summary"), SummaryJson(summary)},
        {QStringLiteral("summaryText"), SummaryText(summary)},
        {QStringLiteral("instruments"), instruments},
    };
}

std::function<std::vector<FleetRow>()> FleetReader(const app::CInstrumentCollection& instruments,
                                                   int statusPeriodSeconds) {
    // The settings are read again every few seconds, not at every look, as the live pages look
    // several times a second; the context's time stays the clock's now.
    auto context = std::make_shared<session::InstrumentStateContext>();
    auto readAt = std::make_shared<QElapsedTimer>();
    return [&instruments, statusPeriodSeconds, context, readAt] {
        if (!readAt->isValid() || readAt->elapsed() > kSettingsReadMs) {
            *context = session::ReadInstrumentStateContext(statusPeriodSeconds);
            context->now = 0;
            readAt->start();
        }
        std::vector<FleetRow> rows;
        rows.reserve(static_cast<std::size_t>(instruments.InstrumentCount()));
        for (int index = 0; index < instruments.InstrumentCount(); ++index) {
            rows.push_back(RowOf(*instruments.InstrumentAt(index), *context));
        }
        return rows;
    };
}

}  // namespace web
