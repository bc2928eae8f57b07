/*
 * Sets up, drives and tears down the parts a measurement chain test runs on, each step leaving
 * members that later steps read. The install folder chosen with the settings is handed to the core
 * at start, and the database's connect string reaches the wiring through the options. An
 * instrument needs both a running simulator, for its address, and a started core, which owns it.
 * Polling and reconnecting then act on the instrument added last, so they need one to have been
 * added since the program started.
 */
#include "chain_fixture.h"

#include <QDir>

#include "measurement_polling.h"
#include "results/results_manager.h"
#include "tests/support/sync.h"
#include "tests/support/wait_until.h"

namespace testing_support {

// Stopping here, before the members are destroyed, matters: popups_, files_ and alerts_ are
// declared after wiring_ and would go first, while the wiring's consumers still write to them.
ChainFixture::~ChainFixture() {
    StopProgram();
}

void ChainFixture::CreateDatabase() {
    QString reason;
    if (!engine_.Create(&reason)) {
        // GTEST_SKIP returns from this function, so FAIL is reached for Sqlite or for a server
        // that is required.
        if (engine_.Engine() == TestEngine::PostgreSql && !EngineDatabase::ServerRequired()) {
            GTEST_SKIP() << reason.toStdString();
        }
        FAIL() << reason.toStdString();
    }
}

void ChainFixture::StartSmtp() {
    QString reason;
    ASSERT_TRUE(smtp_.Start(&reason)) << reason.toStdString();
    auto& store = settings_.Store();
    store.WriteText(QStringLiteral("SmtpServer"), smtp_.Url());
    store.WriteText(QStringLiteral("SmtpSender"), QStringLiteral("linescope@example.test"));
    store.WriteText(QStringLiteral("EmailTested"), QStringLiteral("Y"));
}

void ChainFixture::StartSimulator(const char* scenario, int count, const QStringList& arguments) {
    // Kept in a member because the simulator is given only the file's path.
    scenario_ = std::make_unique<simtest::ScenarioFile>(QByteArray(scenario));
    QStringList all{QStringLiteral("--scenario"), scenario_->Path()};
    all << arguments << QStringLiteral("--quiet");
    sim_ = std::make_unique<simtest::SimProcess>(count, all);
    QString reason;
    ASSERT_TRUE(sim_->Start(&reason)) << reason.toStdString();
}

void ChainFixture::WriteSettings() {
    auto& store = settings_.Store();
    store.WriteNumber(QStringLiteral("SocketTimeout"), 2);
    installDir_ = settings_.Dir() + QStringLiteral("/install");
    QDir().mkpath(installDir_);
    store.WriteText(QStringLiteral("InstallDir"), installDir_);
}

app::MonitoringOptions ChainFixture::ChainOptions() const {
    app::MonitoringOptions options;
    options.firstConnect = engine_.ConnectString();
    options.workerPeriodMs = 100;
    return options;
}

void ChainFixture::StartProgram(const app::MonitoringOptions& options) {
    core_ = std::make_unique<app::CApplicationCore>();
    core_->Start(installDir_);
    core_->Context().socketTimeoutSeconds = 2;
    wiring_ = std::make_unique<app::CMonitoringWiring>(*core_, options);
    // The consumers are set before Start, so texts raised while starting are collected too.
    wiring_->SetEventTextConsumer([this](const QString& text) { popups_ << text; });
    wiring_->SetReportConsumer([this](const QString& path, bool) { files_ << path; });
    wiring_->SetAlertConsumer([this] { ++alerts_; });
    wiring_->Start();
    ASSERT_TRUE(Sync(wiring_->DatabaseConnectEnded()));
}

void ChainFixture::StopProgram() {
    // The wiring refers to the core and so goes first; instrument_ points into the core and is
    // cleared with it. A second call does nothing.
    wiring_.reset();
    core_.reset();
    instrument_ = nullptr;
}

session::CInstrument& ChainFixture::AddInstrument(const QString& name, const QString& location,
                                                  int simulated) {
    session::CInstrument& instrument = core_->Instruments().AddNew();
    instrument.SetName(name);
    instrument.SetLocation(location);
    instrument.SetIpAddress(sim_->Address(simulated));
    instrument.SetUseIpAddress(1);
    instrument_ = &instrument;
    return instrument;
}

void ChainFixture::Poll(int milliseconds) {
    PollMeasurementsFor(*instrument_, milliseconds, 100);
}

bool ChainFixture::ReconnectWithin(int milliseconds) {
    return WaitUntil(
        [this] {
            // The attempt's own result is ignored; Connected() decides.
            Sync(instrument_->TryRestore());
            return instrument_->Connected();
        },
        milliseconds);
}

bool ChainFixture::PollUntil(const std::function<bool()>& done, int milliseconds) {
    return PollMeasurementsUntil(*instrument_, done, milliseconds, 100);
}

bool ChainFixture::Control(const QByteArray& command, int simulated) {
    return sim_->Control(simulated, command);
}

bool ChainFixture::RecordingSettled(int milliseconds) {
    return WaitUntil(
        [this] {
            // Without a manager nothing can be pending, so that counts as settled.
            return wiring_->Manager() == nullptr || wiring_->Manager()->PendingJobs() == 0;
        },
        milliseconds);
}

// Popups gather over program restarts. With "Link lost", "Link back" and "Full", the start "Link"
// gives 2; an empty start counts them all.
int ChainFixture::PopupsStartingWith(const QString& start) const {
    int count = 0;
    for (const QString& text : popups_) {
        count += text.startsWith(start) ? 1 : 0;
    }
    return count;
}

}  // namespace testing_support
