#pragma once

// Pins this process to one CPU; threads and child processes started afterwards inherit it. A
// client and its peer pinned each on a CPU of its own take the two highest CPUs allowed.

#include <sched.h>

namespace bench {

// The two highest CPUs this process may run on (client first); false when it has fewer.
inline bool TwoCpus(int* client, int* peer) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return false;
    }
    *client = -1;
    *peer = -1;
    for (int c = CPU_SETSIZE - 1; c >= 0 && *peer < 0; --c) {
        if (CPU_ISSET(c, &allowed)) {
            (*client < 0 ? *client : *peer) = c;
        }
    }
    return *peer >= 0;
}

inline bool PinToCpu(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return ::sched_setaffinity(0, sizeof one, &one) == 0;
}

}  // namespace bench
