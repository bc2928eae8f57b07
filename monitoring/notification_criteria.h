#pragma once

// The notification criteria of one instrument beyond those its session keeps: the choice-0-2
// condition, count, duration and once-per-run setting, the connection event's once-per-run
// setting, and the user events (specific ones under choice 3, generated ones during a run).

#include <QString>
#include <memory>
#include <vector>

#include "monitoring/user_event.h"

namespace monitoring {

namespace notify_mode {
inline constexpr qint32 kErrors = 0;
inline constexpr qint32 kAlarms = 1;
inline constexpr qint32 kErrorsAndAlarms = 2;
inline constexpr qint32 kSpecific = 3;
inline constexpr qint32 kNone = 4;
}  // namespace notify_mode

struct CNotificationCriteria {
    QString notifyCondition = QStringLiteral(">=");
    qint32 notifyCountValue = 1;
    qint32 notifyDuration = 1;
    bool notifySingle = false;
    bool connLossSingle = false;
    // Hold-off of the generated events (seconds, 0: none); the connection event's is the
    // session's.
    qint32 notifyHoldOff = CEpisode::kDefaultHoldOffSeconds;
    // -1: a detailed e-mail per notification; else one digest per run (at its end and every
    // that many hours when above 0) lists the episodes instead.
    qint32 digestHours = -1;
    std::vector<std::unique_ptr<CUserEvent>> userEvents;

    // Channels shown for the instrument: under choice 3 the union of its events' channels.
    qint32 ChannelsShown(qint32 mode, qint32 notifyTypes) const;
    void DeleteAllUserEvents() { userEvents.clear(); }
};

}  // namespace monitoring
