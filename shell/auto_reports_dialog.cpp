#include "shell/auto_reports_dialog.h"

namespace shell {

void RunMonitorReports(CApplicationCore& /*core*/, CMonitoringWiring* /*monitoring*/,
                       QObject* /*view*/, QWidget* /*parent*/) {}

}  // namespace shell
