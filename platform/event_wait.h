#pragma once

// A pause that keeps the thread's event loop running, as the program's waits do.

namespace platform {

void PumpingWait(int milliseconds);

}  // namespace platform
