/*
 * Gives an entry function a stack of its own through Windows fibers. Create makes the fiber
 * without running it; SwitchIn notes the calling fiber and jumps in, and SwitchOut jumps back to
 * that caller.
 */
#include "platform/fiber_switch.h"

#include <windows.h>

namespace platform {

namespace {

class WindowsFiberSwitch final : public FiberSwitch {
public:
    WindowsFiberSwitch(Entry entry, void* argument) : entry_(entry), argument_(argument) {}
    ~WindowsFiberSwitch() override {
        if (fiber_ != nullptr) {
            DeleteFiber(fiber_);
        }
    }

    bool Prepare(std::size_t stackBytes) {
        // The fiber keeps this pointer, so the object must stay at its address until the fiber is
        // deleted.
        fiber_ = CreateFiber(stackBytes, &WindowsFiberSwitch::Start, this);
        return fiber_ != nullptr;
    }

    void SwitchIn() override {
        // The thread itself becomes a fiber the first time one of its fibers runs.
        caller_ = IsThreadAFiber() ? GetCurrentFiber() : ConvertThreadToFiber(nullptr);
        SwitchToFiber(fiber_);
    }

    void SwitchOut(bool /*last*/) override { SwitchToFiber(caller_); }
    void Arrived() override {}

private:
    static void WINAPI Start(void* parameter) {
        auto* self = static_cast<WindowsFiberSwitch*>(parameter);
        // Returning from a fiber function ends its thread, so the entry has to leave through
        // SwitchOut.
        self->entry_(self->argument_);
    }

    Entry entry_;
    void* argument_;
    void* fiber_ = nullptr;
    void* caller_ = nullptr;
};

}  // namespace

std::unique_ptr<FiberSwitch> FiberSwitch::Create(std::size_t stackBytes, Entry entry,
                                                 void* argument) {
    auto fiber = std::make_unique<WindowsFiberSwitch>(entry, argument);
    if (!fiber->Prepare(stackBytes)) {
        return nullptr;
    }
    return fiber;
}

}  // namespace platform
