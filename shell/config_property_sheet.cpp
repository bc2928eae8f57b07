#include "shell/config_property_sheet.h"

namespace shell {

void RunConfigurationManager(CApplicationCore& /*core*/, CInstrument& /*instrument*/,
                             QWidget* /*parent*/) {}

}  // namespace shell
