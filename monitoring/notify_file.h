#pragma once

// The notify file "M318V_QVM_notify.txt": one block per instrument, in list order, with the
// settings line of choices 0, 1, 2 and 4, or under choice 3 one line per user event and the
// connection line.

#include <QString>
#include <functional>
#include <vector>

#include "monitoring/monitored_instrument.h"
#include "monitoring/notification_criteria.h"

namespace monitoring {

struct NotifyFileEntry {
    AMonitoredInstrument* instrument = nullptr;
    CNotificationCriteria* criteria = nullptr;
};

namespace notify_file {

inline constexpr const char* kFileName = "\\M318V_QVM_notify.txt";

// The block of one instrument, each line ending in a line feed.
QString Block(const QString& name, const SessionNotifySettings& session,
              const CNotificationCriteria& criteria);

// Builds every block (beforeBlock runs first for each instrument: the caller disconnects it) and
// replaces the file as a whole; false when it could not be written.
bool Write(const QString& path, const std::vector<NotifyFileEntry>& entries,
           const std::function<void(AMonitoredInstrument&)>& beforeBlock = {});

// Applies the lines of a notify file to the instruments named in it; events are made with the
// context. A duration below 1, or none on a file's first lines, is taken as 1 second.
void ReadText(const QString& text, const std::vector<NotifyFileEntry>& entries,
              const CUserEventContext* context);
// False when the file cannot be opened (nothing changes then).
bool Read(const QString& path, const std::vector<NotifyFileEntry>& entries,
          const CUserEventContext* context);

}  // namespace notify_file

}  // namespace monitoring
