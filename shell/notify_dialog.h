#pragma once

// The "Notifications" dialog: one instrument's notification criteria.

#include <QWidget>

class CApplicationCore;
class CInstrument;
class CMonitoringWiring;

namespace shell {

// "&Notifications..." once the instrument is connected and fully compatible: the dialog, and the
// e-mail verification after OK when the chosen channels need it.
void RunNotifications(CApplicationCore& core, CMonitoringWiring* monitoring,
                      CInstrument& instrument, QWidget* parent);

}  // namespace shell
