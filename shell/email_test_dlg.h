#pragma once

// "Verify E-mail Configuration": sends the test mail that unlocks e-mail on this PC.

#include <QObject>
#include <QWidget>

class CApplicationCore;
class CMonitoringWiring;

namespace shell {

// Shows the dialog; view is told (user message 18) once the e-mail thread has the result.
void RunVerifyEmail(CApplicationCore& core, CMonitoringWiring* monitoring, QObject* view,
                    QWidget* parent);

}  // namespace shell
