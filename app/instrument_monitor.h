#pragma once

// The measurement side's view of one instrument session: its command channel, the measurement
// reply texts its readers store, its run bookkeeping and the notification settings it keeps.

#include "monitoring/monitored_instrument.h"

class CInstrument;

class CInstrumentMonitor final : public AMonitoredInstrument {
public:
    explicit CInstrumentMonitor(CInstrument& instrument) : instrument_(instrument) {}

    QString Name() const override;
    QString Location() const override;
    bool Connected() const override;
    bool HasCommandChannel() const override;
    bool Execute(int commandId, const QString& argument) override;
    QString ReplyText(MrsReply reply) const override;
    void ClearReplyText(MrsReply reply) override;
    bool TestRunning() const override;
    QString MrsLastRecord() const override;
    void SetMrsLastRecord(const QString& value) override;
    bool MrsRunOpen() const override;
    void SetMrsRunOpen(bool open) override;
    SessionNotifySettings NotifySettings() const override;
    void SetNotifySettings(const SessionNotifySettings& settings) override;

private:
    CInstrument& instrument_;
};
