// Every kind of transaction the program sends, against every fault a link can show: no crash, no
// wait past the deadlines, a failure reported as a failure, and a connection that works again
// once the fault is over. One test per cell; the short matrix runs with the integration tests,
// the full one under the "reliability" label.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>
#include <vector>

#include "link/command_catalogue.h"
#include "link/instrument_link.h"
#include "link/reply_parsing.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/recording_owner.h"
#include "tests/support/sync.h"
#include "tests/support/temp_settings.h"

using scpi::CInstrumentLink;
using testing_support::Sync;
namespace command_id = scpi::command_id;

namespace {

constexpr int kTimeoutSeconds = 2;

struct Kind {
    const char* name;
    int id;
    bool block;  // read in header mode
};

struct Fault {
    const char* name;
    const char* command;  // to the simulator's control connection
    bool succeeds;        // the transaction still gets its whole reply
    bool mayEitherWay;    // the outcome depends on where the fault meets the reply
    int settleMs;         // how long the fault lasts after the transaction
    const char* clear;    // ends the fault, when it does not end by itself
};

const Kind kShortKinds[] = {
    {"StatusSummary", command_id::kRequestStatusSummary, false},
    {"Gate", command_id::kRequestGatingStatus, false},
    {"SettingsBlock", command_id::kConfigData, true},
    {"RecordData", command_id::kMrsData, false},
};

const Kind kMoreKinds[] = {
    {"Identification", command_id::kDetailedId, false},
    {"Connections", command_id::kGetConnections, false},
    {"AutoLogging", command_id::kAutoLoggingState, false},
    {"Options", command_id::kOptionInfo, false},
    {"SlotLabel", command_id::kGetSettings1Name, false},
    {"FatalError", command_id::kQueryFatalError, false},
    {"RemoteClients", command_id::kViClients, false},
    {"SignalStandard", command_id::kSignalStandard, false},
    {"LoggingCatalogue", command_id::kLoggingCatalogue, false},
    {"RecordCatalogue", command_id::kMrsCatalog, false},
    {"RecordRange", command_id::kMrsRange, false},
};

const Fault kFaults[] = {
    {"DropClosed", "SIM:DROP 1", false, false, 1000, nullptr},
    {"DropReset", "SIM:DROP 1,1", false, false, 1000, nullptr},
    {"StallShorterThanTheTimeOut", "SIM:STALL 0.5", true, false, 0, nullptr},
    {"StallLongerThanTheTimeOut", "SIM:STALL 5", false, false, 5000, nullptr},
    {"DripOneByteEach300Ms", "SIM:DELAY 0,300000", false, false, 0, "SIM:DELAY 0,0"},
    {"Garbled", "SIM:GARBLE 2", false, false, 0, nullptr},
    // Padding past the line limit; a block pads past its own length, which its framing drops.
    {"Oversize", "SIM:OVERSIZE 2,200000", false, true, 0, nullptr},
    {"Reboot", "SIM:REBOOT 1", false, false, 1500, nullptr},
};

struct Cell {
    Kind kind;
    Fault fault;
};

void PrintTo(const Cell& c, std::ostream* os) {
    *os << c.kind.name << "_" << c.fault.name;
}

std::vector<Cell> Cells(const Kind* kinds, size_t count) {
    std::vector<Cell> cells;
    for (size_t k = 0; k < count; ++k) {
        for (const Fault& fault : kFaults) {
            cells.push_back({kinds[k], fault});
        }
    }
    return cells;
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {
protected:
    void SetUp() override {
        settings.Store().WriteNumber(QStringLiteral("SocketTimeout"), kTimeoutSeconds);
        sim = std::make_unique<session_test::SimFleet>(
            1, R"({"defaults":{"testRunning":true,"testStartedMinutesAgo":2}})");
        QString error;
        ASSERT_TRUE(sim->Start(&error)) << qPrintable(error);
    }

    std::unique_ptr<CInstrumentLink> Open() {
        auto link = std::make_unique<CInstrumentLink>(owner);
        if (!Sync(link->Connect(sim->Address(1), 24789))) {
            return nullptr;
        }
        link->SetHeaderMode(GetParam().kind.block ? 1 : 0);
        return link;
    }

    // The argument the command needs: records of the running session for the record data.
    QString Argument(CInstrumentLink& link) {
        switch (GetParam().kind.id) {
            case command_id::kMrsRange:
                return QStringLiteral("\"LATEST\"");
            case command_id::kMrsData: {
                const QStringList range =
                    Sync(link.Transact(command_id::kMrsRange, QStringLiteral("\"LATEST\"")))
                        .Text()
                        .value_or(QString())
                        .split(QLatin1Char(','));
                const QString last = range.value(1).trimmed();
                return QStringLiteral("\"LATEST\",\"B1\",%1,%1,1,1").arg(last);
            }
            default:
                return QString();
        }
    }

    testing_support::TempSettings settings;
    std::unique_ptr<session_test::SimFleet> sim;
    testing_support::RecordingOwner owner;
};

TEST_P(FaultMatrix, FailsWithinItsDeadlineAndRecovers) {
    const Cell& cell = GetParam();
    auto link = Open();
    ASSERT_NE(link, nullptr);
    const QString argument = Argument(*link);
    ASSERT_TRUE(Sync(link->Execute(cell.kind.id, argument))) << "before the fault";

    ASSERT_TRUE(sim->Control(1, cell.fault.command));
    QElapsedTimer elapsed;
    elapsed.start();
    const bool ok = Sync(link->Execute(cell.kind.id, argument));
    // The reply's deadline (twice the time-out) and the error query's, with room for a loaded
    // machine.
    EXPECT_LT(elapsed.elapsed(), 4 * kTimeoutSeconds * 1000 + 2000);
    if (!cell.fault.mayEitherWay) {
        EXPECT_EQ(ok, cell.fault.succeeds);
    }

    // Once the fault is over, a connection works again (a new one where the old one went).
    if (cell.fault.clear != nullptr) {
        ASSERT_TRUE(sim->Control(1, cell.fault.clear));
    }
    link.reset();
    bool recovered = false;
    testing_support::WaitUntil(
        [&] {
            link = Open();
            recovered = link != nullptr && Sync(link->Execute(cell.kind.id, argument));
            link.reset();
            return recovered;
        },
        cell.fault.settleMs + 8000);
    EXPECT_TRUE(recovered);
}

INSTANTIATE_TEST_SUITE_P(Short, FaultMatrix,
                         ::testing::ValuesIn(Cells(kShortKinds, std::size(kShortKinds))),
                         [](const auto& row) {
                             return std::string(row.param.kind.name) + "_" + row.param.fault.name;
                         });
INSTANTIATE_TEST_SUITE_P(Full, FaultMatrix,
                         ::testing::ValuesIn(Cells(kMoreKinds, std::size(kMoreKinds))),
                         [](const auto& row) {
                             return std::string(row.param.kind.name) + "_" + row.param.fault.name;
                         });

}  // namespace
