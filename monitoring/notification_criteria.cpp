/*
 * ORs the channel bits of the user events together under choice 3, so without events the result is
 * 0.
 */
#include "monitoring/notification_criteria.h"

namespace monitoring {

qint32 CNotificationCriteria::ChannelsShown(qint32 mode, qint32 notifyTypes) const {
    if (mode != notify_mode::kSpecific) {
        return notifyTypes;
    }
    qint32 channels = 0;
    for (const auto& event : userEvents) {
        channels |= event->Channels();
    }
    return channels;
}

}  // namespace monitoring
