#include "shell/email_test_dlg.h"

namespace shell {

void RunVerifyEmail(CApplicationCore& /*core*/, CMonitoringWiring* /*monitoring*/,
                    QObject* /*view*/, QWidget* /*parent*/) {}

}  // namespace shell
