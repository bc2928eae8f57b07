#pragma once

// "Monitor Reports": when reports are made, which instruments they cover and where they go.

#include <QObject>
#include <QWidget>

class CApplicationCore;
class CMonitoringWiring;

namespace shell {

// "&Monitor Reports...": the dialog, the e-mail verification when reports go by e-mail and
// sending is not verified, then the settings applied. view: told when a test mail was handed on.
void RunMonitorReports(CApplicationCore& core, CMonitoringWiring* monitoring, QObject* view,
                       QWidget* parent);

}  // namespace shell
