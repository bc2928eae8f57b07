#include "shell/notify_dialog.h"

namespace shell {

void RunNotifications(CApplicationCore& /*core*/, CMonitoringWiring* /*monitoring*/,
                      CInstrument& /*instrument*/, QWidget* /*parent*/) {}

}  // namespace shell
