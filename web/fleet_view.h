#pragma once

// One row per instrument as the web view shows it, read from the instruments on the thread where
// they live, with the fleet's summary line and the JSON a lab's scripts read.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <vector>

namespace app {
class CInstrumentCollection;
}

namespace web {

struct FleetRow {
    QString name;
    QString location;
    // The lamp: "green", "red", "unknown" (connected, by its status), "not-answering",
    // "old-firmware", "lost", "rebooting", "disconnected", or "none" (never connected).
    QString lamp;
    QString state;            // as the console says it: "connected", "lost", ...; "" for none
    qint64 minutesLeft = -1;  // lost: until reconnection gives up; -1: not shown
    bool connected = false;
    bool testRunning = false;
    QString controlHolder;
    QString lockHolder;
    QString version;
    QString lastDisconnect;
    qint64 roundTripUs = 0;  // the link's last round trip; 0: none measured
    bool operator==(const FleetRow&) const = default;
};

struct FleetSummary {
    int instruments = 0;
    int connected = 0;
    int red = 0;
    int lost = 0;
    int notAnswering = 0;
};

FleetSummary SummaryOf(const std::vector<FleetRow>& rows);
// "connected 75/100 · red 6 · lost 12", with "· not answering N" when there are any.
QString SummaryText(const FleetSummary& summary);

QJsonObject RowJson(const FleetRow& row);
QJsonObject SummaryJson(const FleetSummary& summary);
// {"summary": {...}, "summaryText": "...", "instruments": [...]}
QJsonObject FleetJson(const std::vector<FleetRow>& rows);

// Reads the rows of a collection's instruments; statusPeriodSeconds is the fleet's.
std::function<std::vector<FleetRow>()> FleetReader(const app::CInstrumentCollection& instruments,
                                                   int statusPeriodSeconds);

}  // namespace web
