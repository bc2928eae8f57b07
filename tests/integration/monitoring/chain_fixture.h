#pragma once

// What the measurement chain tests share: a fresh results database on one engine, the
// program's settings in a temporary folder, the simulator with a test's scenario, the application
// core with its monitoring wiring, and one instrument of the simulator followed by it.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/application_core.h"
#include "app/monitoring_wiring.h"
#include "session/instrument.h"
#include "smtp_sink.h"
#include "tests/integration/results/engine_fixture.h"
#include "tests/integration/simulator/sim_fixture.h"
#include "tests/support/temp_settings.h"

namespace testing_support {

// The engine of a test program built once per engine: its PostgreSQL build defines
// LINESCOPE_CHAIN_POSTGRES.
#ifdef LINESCOPE_CHAIN_POSTGRES
inline constexpr TestEngine kChainEngine = TestEngine::PostgreSql;
#else
inline constexpr TestEngine kChainEngine = TestEngine::Sqlite;
#endif

class ChainFixture : public testing::Test {
protected:
    explicit ChainFixture(TestEngine engine) : engine_(engine) {}
    ~ChainFixture() override;

    // The results database; a PostgreSQL server that cannot be reached skips the test unless
    // the server is required. Callers return when the test skipped or failed.
    void CreateDatabase();
    // The local SMTP server and the settings keys that send the program's mail to it.
    void StartSmtp();
    // The simulator with `count` instruments playing `scenario`; `arguments` go before "--quiet".
    void StartSimulator(const char* scenario, int count, const QStringList& arguments = {});
    // A two-second socket time-out and an install folder of the test's own.
    void WriteSettings();

    // The options every chain test starts from: the test's database and a fast worker.
    app::MonitoringOptions ChainOptions() const;
    // The core and the wiring, with the popups, report files and alerts collected; the database
    // must answer.
    void StartProgram(const app::MonitoringOptions& options);
    void StopProgram();
    // A new instrument on simulated address `simulated`, made the one the helpers poll; the
    // caller sets the rest and attaches the instruments.
    session::CInstrument& AddInstrument(const QString& name, const QString& location,
                                        int simulated = 1);

    void Poll(int milliseconds);
    // Lets the lost instrument try to come back until it is connected; false after milliseconds.
    bool ReconnectWithin(int milliseconds);
    bool PollUntil(const std::function<bool()>& done, int milliseconds);
    // One command on a control connection of its own; true when the error queue stays empty.
    bool Control(const QByteArray& command, int simulated = 1);
    int PopupsStartingWith(const QString& start) const;
    // Waits until the results worker has written what it was given; false after milliseconds.
    bool RecordingSettled(int milliseconds = 20000);

    EngineDatabase engine_;
    TempSettings settings_;
    SmtpSink smtp_;
    std::unique_ptr<simtest::ScenarioFile> scenario_;
    std::unique_ptr<simtest::SimProcess> sim_;
    QString installDir_;
    std::unique_ptr<app::CApplicationCore> core_;
    std::unique_ptr<app::CMonitoringWiring> wiring_;
    session::CInstrument* instrument_ = nullptr;
    QStringList popups_;
    QStringList files_;
    int alerts_ = 0;
};

}  // namespace testing_support
