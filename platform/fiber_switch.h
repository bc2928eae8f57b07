#pragma once

// The operating system's half of a fiber: a stack and a switch into it and back out. Used only by
// platform/fiber.cpp.

#include <cstddef>
#include <memory>

namespace platform {

class FiberSwitch {
public:
    using Entry = void (*)(void* argument);

    // A stack of stackBytes on which entry(argument) starts at the first SwitchIn; null when the
    // stack cannot be made. entry must not return: its last act is SwitchOut(true).
    static std::unique_ptr<FiberSwitch> Create(std::size_t stackBytes, Entry entry, void* argument);
    virtual ~FiberSwitch() = default;

    // From the resumer's stack: runs the fiber until it switches out.
    virtual void SwitchIn() = 0;
    // From the fiber's stack: back to whoever switched in. Last time: the stack is left for good.
    virtual void SwitchOut(bool last) = 0;
    // Once the fiber has started: its stack's own bookkeeping after a switch into it.
    virtual void Arrived() = 0;
};

}  // namespace platform
