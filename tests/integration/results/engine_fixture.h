#pragma once

// A fresh results database per test on one engine, built by the shipped install scripts run
// through the engine's own query tool, and the connect string that reaches it.

#include <QString>
#include <QTemporaryDir>
#include <ostream>

namespace testing_support {

enum class TestEngine { Sqlite, PostgreSql };

// Test names and failure messages show the engine by its name.
inline void PrintTo(TestEngine engine, std::ostream* os) {
    *os << (engine == TestEngine::Sqlite ? "SQLite" : "PostgreSQL");
}

class EngineDatabase {
public:
    explicit EngineDatabase(TestEngine engine);
    ~EngineDatabase();
    EngineDatabase(const EngineDatabase&) = delete;
    EngineDatabase& operator=(const EngineDatabase&) = delete;

    // False with a reason when the engine cannot be reached (the test then skips or fails).
    bool Create(QString* reason);
    QString ConnectString() const { return connectString_; }
    TestEngine Engine() const { return engine_; }
    QString Folder() const { return dir_.path(); }

    // A connect string naming a server that does not answer, a driver that does not exist, ...
    QString UnreachableConnectString() const;

    // Whether a missing server must fail the test instead of skipping it.
    static bool ServerRequired();

private:
    bool RunScript(const QString& script, bool serverLevel, QString* reason);

    TestEngine engine_;
    QTemporaryDir dir_;
    QString connectString_;
    QString host_;
    QString port_;
    QString user_;
    QString databaseName_;
};

}  // namespace testing_support
