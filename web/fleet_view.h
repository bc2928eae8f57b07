#pragma once

// One row per instrument as the web view shows it, read from the instruments on the thread where
// they live, with the fleet's summary line and the JSON a lab's scripts read.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "link/link_health.h"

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
    qint64 roundTripUs = 0;  // the link's mean round trip, two digits; 0: none measured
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

// One instrument's page: its row, where it is and its link's health.
struct InstrumentDetail {
    FleetRow row;
    QString address;  // the IP address or host name it is reached at
    QString serial;
    QString product;
    QString options;
    qint64 connectedSeconds = 0;  // 0 while not connected
    scpi::LinkHealthFigures link;
};

QJsonObject DetailJson(const InstrumentDetail& detail);

// Brings rows read before up to the fleet in place, adding the indices of the rows whose shown
// parts changed (the round trip is not one); false when the fleet's instruments are not the same
// ones in the same order any more (the rows are the new fleet's then).
using FleetUpdater =
    std::function<bool(std::vector<FleetRow>& rows, std::vector<std::size_t>& changed)>;

struct FleetReaders {
    std::function<std::vector<FleetRow>()> read;
    FleetUpdater update;
};

// Both readers of a collection's instruments; statusPeriodSeconds is the fleet's.
FleetReaders ReadersOf(const app::CInstrumentCollection& instruments, int statusPeriodSeconds);

// Reads the rows of a collection's instruments; statusPeriodSeconds is the fleet's.
std::function<std::vector<FleetRow>()> FleetReader(const app::CInstrumentCollection& instruments,
                                                   int statusPeriodSeconds);

// Reads one instrument of the collection by its name; nullopt when there is none of that name.
std::function<std::optional<InstrumentDetail>(const QString& name)> InstrumentReader(
    const app::CInstrumentCollection& instruments, int statusPeriodSeconds);

}  // namespace web
