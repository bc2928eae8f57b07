#include "shell/logging_dialogs.h"

namespace shell {

void RunLoggingSetup(CInstrument& /*instrument*/, QWidget* /*parent*/) {}

void RunUploadLoggingFile(CApplicationCore& /*core*/, CInstrument& /*instrument*/,
                          QWidget* /*parent*/) {}

}  // namespace shell
