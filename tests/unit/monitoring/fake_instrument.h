#pragma once

// An instrument session stand-in for the follower and notify file tests: answers the
// measurement queries from a table of per-record values and counts what was sent.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "link/command_catalogue.h"
#include "monitoring/monitored_instrument.h"

class FakeInstrument final : public monitoring::AMonitoredInstrument {
public:
    explicit FakeInstrument(QString name) : name_(std::move(name)) {}

    QString Name() const override { return name_; }
    QString Location() const override { return QStringLiteral("Bench"); }
    bool Connected() const override { return connected; }
    bool HasCommandChannel() const override { return connected; }
    QCoro::Task<std::optional<QString>> Query(int id, QString argument) override {
        sent << QStringLiteral("%1 %2").arg(id).arg(argument);
        if (answer) {
            co_return answer(id, argument);
        }
        co_return std::nullopt;
    }
    bool TestRunning() const override { return testRunning; }
    QString MrsLastRecord() const override { return lastRecord; }
    void SetMrsLastRecord(const QString& value) override { lastRecord = value; }
    bool MrsRunOpen() const override { return runOpen; }
    void SetMrsRunOpen(bool open) override { runOpen = open; }
    monitoring::SessionNotifySettings NotifySettings() const override { return notify; }
    void SetNotifySettings(const monitoring::SessionNotifySettings& s) override { notify = s; }

    bool connected = true;
    bool testRunning = true;
    QString lastRecord;
    bool runOpen = false;
    monitoring::SessionNotifySettings notify;
    QStringList sent;
    // The reply text of a query; nothing for a query that fails.
    std::function<std::optional<QString>(int, const QString&)> answer;

private:
    QString name_;
};
