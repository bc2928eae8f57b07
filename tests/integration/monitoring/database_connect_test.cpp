// The results database is connected on a thread of its own: the event loop runs on while another
// connection holds the database locked, no statement runs on the event loop's thread at start or
// on a retry, the size check's question reaches the event loop's thread, and a program that shuts
// down while connecting gives the connect up.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <memory>

#include "chain_fixture.h"
#include "database_locker.h"
#include "platform/ui_services.h"
#include "results/odbc.h"
#include "tests/support/sync.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::Sync;
using testing_support::TestEngine;
using testing_support::WaitUntil;

class DatabaseConnect : public testing_support::ChainFixture {
protected:
    DatabaseConnect() : ChainFixture(testing_support::kChainEngine) {}

    void SetUp() override {
        CreateDatabase();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        WriteSettings();
        // Each statement waits a second for the lock, then fails.
        settings_.Store().WriteNumber(QStringLiteral("DatabaseWaitSeconds"), 1);
    }

    bool Lock() { return locker_.Lock(engine_.ConnectString(), engine_.Engine()); }
    bool Unlock() { return locker_.Unlock(); }

    // The core and the wiring, started without waiting for the database.
    void StartWiring() {
        core_ = std::make_unique<app::CApplicationCore>();
        core_->Start(installDir_);
        wiring_ = std::make_unique<app::CMonitoringWiring>(*core_, ChainOptions());
        wiring_->SetEventTextConsumer([this](const QString& text) { popups_ << text; });
        wiring_->Start();
    }

    bool Popup(const QString& part) const { return popups_.join(QLatin1Char('\n')).contains(part); }

    testing_support::DatabaseLocker locker_;
};

TEST_F(DatabaseConnect, TheEventLoopRunsWhileALockedDatabaseIsConnected) {
    ASSERT_TRUE(Lock());
    // The test's own calls above are the last on this thread until the unlock.
    const quint64 callsBeforeUnlock = results::odbc::MainThreadCalls();
    int ticksWhileConnecting = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (wiring_ && wiring_->DatabaseConnecting()) {
            ++ticksWhileConnecting;
        }
    });
    timer.start();

    StartWiring();
    EXPECT_TRUE(wiring_->DatabaseConnecting());
    EXPECT_FALSE(wiring_->DatabaseConnected());
    // The connect waits for the lock, and this thread's timers run meanwhile.
    EXPECT_TRUE(WaitUntil([&] { return ticksWhileConnecting >= 3; }, 5000))
        << "the connect held up the event loop";
    EXPECT_EQ(results::odbc::MainThreadCalls(), callsBeforeUnlock)
        << "the event loop's thread called the database";

    ASSERT_TRUE(Unlock());
    const quint64 callsAfterUnlock = results::odbc::MainThreadCalls();
    // At once, or by its retry when a statement's wait ran out first.
    ASSERT_TRUE(WaitUntil([&] { return wiring_->DatabaseConnected(); }, 20000))
        << popups_.join(QString()).toStdString();
    EXPECT_NE(wiring_->Manager(), nullptr);
    EXPECT_EQ(results::odbc::MainThreadCalls(), callsAfterUnlock)
        << "the event loop's thread called the database";
}

// The database file is away at start: the retry that finds it back connects off the event loop
// too, and the operator hears of both.
TEST_F(DatabaseConnect, TheRetryConnectsOffTheEventLoop) {
    if (engine_.Engine() != TestEngine::Sqlite) {
        GTEST_SKIP() << "a data file of its own is the embedded engine's";
    }
    const QString file = engine_.Folder() + QStringLiteral("/Database/VellDatabase.mdb");
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".away")));
    const quint64 mainThreadCalls = results::odbc::MainThreadCalls();
    core_ = std::make_unique<app::CApplicationCore>();
    core_->Start(installDir_);
    app::MonitoringOptions options = ChainOptions();
    options.firstConnect += QStringLiteral(";NoCreat=1");
    wiring_ = std::make_unique<app::CMonitoringWiring>(*core_, options);
    wiring_->SetEventTextConsumer([this](const QString& text) { popups_ << text; });
    wiring_->Start();
    EXPECT_FALSE(Sync(wiring_->DatabaseConnectEnded()));
    EXPECT_TRUE(WaitUntil([&] {
        return Popup(QStringLiteral("Results database not available ("));
    })) << popups_.join(QString()).toStdString();

    ASSERT_TRUE(QFile::rename(file + QStringLiteral(".away"), file));
    // The retry comes five seconds later.
    ASSERT_TRUE(WaitUntil([&] { return wiring_->DatabaseConnected(); }, 20000))
        << popups_.join(QString()).toStdString();
    EXPECT_TRUE(WaitUntil([&] {
        return Popup(QStringLiteral("Results database available again: recording resumed"));
    })) << popups_.join(QString()).toStdString();
    EXPECT_EQ(results::odbc::MainThreadCalls(), mainThreadCalls)
        << "the event loop's thread called the database";
}

// The operator's screen of a test: every question is answered No and remembered with the thread
// it was asked on.
class RecordingUi final : public platform::AUiServices {
public:
    platform::MessageAnswer MessageBox(const QString& text, const QString& /*caption*/,
                                       platform::MessageIcon /*icon*/,
                                       platform::MessageButtons /*buttons*/) override {
        questions << text;
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        return platform::MessageAnswer::No;
    }
    void SetStatusText(const QString& /*text*/) override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void RequestRepaint() override {}
    void AlertSound() override {}

    QStringList questions;
    bool onMainThread = true;
};

// The size check's question comes from the connect thread to this one; a shut-down that begins
// before it is asked, awaited as the front ends do or by the wiring's destructor, ends the
// connect without asking and without a manager.
TEST_F(DatabaseConnect, TheSizeQuestionIsAskedHereAndGivenUpByAShutDown) {
    QDir().mkpath(installDir_ + QStringLiteral("/Database"));
    QFile big(installDir_ + QStringLiteral("/Database/VellDatabase.mdb"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(1500000));
    big.close();
    settings_.Store().WriteNumber(QStringLiteral("DatabaseWarn"), 1);
    RecordingUi ui;
    platform::SetUiServices(&ui);
    enum class End { Connected, ShutDown, Destroyed };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"connected", End::Connected},
                 {"awaited shut-down", End::ShutDown},
                 {"destroyed", End::Destroyed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.questions.clear();
        StartWiring();
        ASSERT_TRUE(wiring_->DatabaseConnecting());
        switch (c.end) {
            case End::Connected:
                EXPECT_TRUE(Sync(wiring_->DatabaseConnectEnded()));
                EXPECT_EQ(ui.questions.size(), 1);
                EXPECT_TRUE(ui.onMainThread);
                break;
            case End::ShutDown:
                Sync(wiring_->Shutdown());
                EXPECT_FALSE(wiring_->DatabaseConnecting());
                EXPECT_FALSE(wiring_->DatabaseConnected());
                EXPECT_EQ(wiring_->Manager(), nullptr);
                EXPECT_TRUE(ui.questions.isEmpty());
                break;
            case End::Destroyed:
                break;
        }
        StopProgram();
        QCoreApplication::processEvents();
        if (c.end != End::Connected) {
            EXPECT_TRUE(ui.questions.isEmpty());
        }
    }
    platform::SetUiServices(nullptr);
}

}  // namespace
