#pragma once

// Adapts one instrument session to the measurement side's view of it: its command channel and
// measurement queries, its run bookkeeping and the notification settings it keeps.

#include "monitoring/monitored_instrument.h"

namespace session {
class CInstrument;
}

namespace app {

class CMonitoredInstrumentAdapter final : public monitoring::AMonitoredInstrument {
public:
    explicit CMonitoredInstrumentAdapter(session::CInstrument& instrument)
        : instrument_(instrument) {}

    QString Name() const override;
    QString Location() const override;
    bool Connected() const override;
    bool HasCommandChannel() const override;
    QCoro::Task<std::optional<QString>> Query(int commandId, QString argument) override;
    QCoro::Task<> QueryAll(std::span<BatchQuery> queries) override;
    bool TestRunning() const override;
    QString MrsLastRecord() const override;
    void SetMrsLastRecord(const QString& value) override;
    bool MrsRunOpen() const override;
    void SetMrsRunOpen(bool open) override;
    monitoring::SessionNotifySettings NotifySettings() const override;
    void SetNotifySettings(const monitoring::SessionNotifySettings& settings) override;

private:
    session::CInstrument& instrument_;
};

}  // namespace app
