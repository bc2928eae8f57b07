#pragma once

// The "Configuration Manager": settings between the instrument's slots and ".per" files on the PC.

#include <QWidget>

class CApplicationCore;
class CInstrument;

namespace shell {

// "&Configuration Manager..." once the instrument is connected and fully compatible.
void RunConfigurationManager(CApplicationCore& core, CInstrument& instrument, QWidget* parent);

}  // namespace shell
