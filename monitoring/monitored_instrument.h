#pragma once

// What the measurement follower and the notify file need of an instrument session: its identity,
// its measurement queries, its run bookkeeping, and the notification settings that the session
// itself keeps (connection events use them).

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <span>

#include "monitoring/episode.h"
#include "monitoring/notification_criteria.h"

namespace monitoring {

// The criteria the session keeps for its connection events.
struct SessionNotifySettings {
    qint32 mode = notify_mode::kNone;
    qint32 types = notify_channel::kWindow | notify_channel::kAudio;
    QString email;
    QString pager;
    qint32 connLossTypes = 1;
    QString connLossEmail;
    QString connLossPager;
    // Seconds a restored connection must stay up before its loss counts as over (0: none).
    qint32 connLossHoldOff = CEpisode::kDefaultHoldOffSeconds;
};

class AMonitoredInstrument {
public:
    virtual ~AMonitoredInstrument() = default;

    virtual QString Name() const = 0;
    virtual QString Location() const = 0;
    virtual bool Connected() const = 0;
    virtual bool HasCommandChannel() const = 0;
    // One catalogued query and its reply text; nothing when the transaction failed.
    virtual QCoro::Task<std::optional<QString>> Query(int commandId, QString argument) = 0;
    // One query of a batch, and what Query gave for it.
    struct BatchQuery {
        int commandId = 0;
        QString argument;
        std::optional<QString> reply;
    };
    // The queries in order, each replied as by Query; a session that can writes them back to back
    // and reads the replies in one round trip. queries must outlive the call: the caller awaits
    // it at once.
    virtual QCoro::Task<> QueryAll(std::span<BatchQuery> queries) {
        for (BatchQuery& query : queries) {
            query.reply = co_await Query(query.commandId, query.argument);
        }
    }
    // The gating state of the last poll.
    virtual bool TestRunning() const = 0;

    virtual QString MrsLastRecord() const = 0;
    virtual void SetMrsLastRecord(const QString& value) = 0;
    virtual bool MrsRunOpen() const = 0;
    virtual void SetMrsRunOpen(bool open) = 0;

    virtual SessionNotifySettings NotifySettings() const = 0;
    virtual void SetNotifySettings(const SessionNotifySettings& settings) = 0;
};

}  // namespace monitoring
