#pragma once

// "Logging Setup" (periodic upload) and "Upload Logging File".

#include <QWidget>

class CApplicationCore;
class CInstrument;

namespace shell {

// "&Logging...": periodic upload on or off and its period.
void RunLoggingSetup(CInstrument& instrument, QWidget* parent);
// "&Upload Logging File..." once the instrument is connected and fully compatible.
void RunUploadLoggingFile(CApplicationCore& core, CInstrument& instrument, QWidget* parent);

}  // namespace shell
