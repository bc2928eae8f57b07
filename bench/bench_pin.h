#pragma once

// Pins this process to one CPU; threads and child processes started afterwards inherit it.

#include <sched.h>

namespace bench {

inline bool PinToCpu(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return ::sched_setaffinity(0, sizeof one, &one) == 0;
}

}  // namespace bench
