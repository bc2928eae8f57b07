/*
 * Gives a fiber a memory-mapped stack and switches to it and back with ucontext. Create maps the
 * stack and prepares a context whose first SwitchIn lands in Start, which calls the entry; a later
 * SwitchIn continues after the swapcontext in SwitchOut. A swap saves the side it leaves, in
 * caller_ or fiber_, so the two calls must alternate. Under the address sanitizer the switches are
 * announced to it as well, so that it knows which stack is in use.
 */
#include "platform/fiber_switch.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define LINESCOPE_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define LINESCOPE_FIBER_ASAN 1
#endif
#endif

namespace platform {

namespace {

class UcontextSwitch final : public FiberSwitch {
public:
    UcontextSwitch(void* memory, std::size_t mapped, std::size_t guard, Entry entry, void* argument)
        : memory_(memory), mapped_(mapped), guard_(guard), entry_(entry), argument_(argument) {}

    // Unmaps the guard page and the stack together, so it must not run on the fiber's own stack.
    ~UcontextSwitch() override { munmap(memory_, mapped_); }

    bool Prepare() {
        // makecontext works only on a context that getcontext has filled in.
        if (getcontext(&fiber_) != 0) {
            return false;
        }
        fiber_.uc_stack.ss_sp = StackBottom();
        fiber_.uc_stack.ss_size = StackSize();
        // With no context to follow, a return from the entry would end the thread; the entry
        // therefore leaves through SwitchOut(true).
        fiber_.uc_link = nullptr;
        // makecontext passes int arguments only: the object's address goes in two halves.
        const auto address = reinterpret_cast<std::uintptr_t>(this);
        makecontext(&fiber_, reinterpret_cast<void (*)()>(&UcontextSwitch::Start), 2,
                    static_cast<unsigned>(address >> 32), static_cast<unsigned>(address));
        return true;
    }

    void SwitchIn() override {
#ifdef LINESCOPE_FIBER_ASAN
        void* fake = nullptr;
        __sanitizer_start_switch_fiber(&fake, StackBottom(), StackSize());
        swapcontext(&caller_, &fiber_);
        __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#else
        swapcontext(&caller_, &fiber_);
#endif
    }

    void SwitchOut(bool last) override {
#ifdef LINESCOPE_FIBER_ASAN
        void* fake = nullptr;
        // A null handle tells the sanitizer to free its fake stack for this fiber; otherwise the
        // handle is kept for the return.
        __sanitizer_start_switch_fiber(last ? nullptr : &fake, callerBottom_, callerSize_);
        swapcontext(&fiber_, &caller_);
        // The caller's bounds are taken again on each return, since the next resume may come from
        // a different stack.
        __sanitizer_finish_switch_fiber(fake, &callerBottom_, &callerSize_);
#else
        (void)last;
        swapcontext(&fiber_, &caller_);
#endif
    }

    void Arrived() override {
#ifdef LINESCOPE_FIBER_ASAN
        // A first arrival has no saved handle to give back, but it records the resumer's stack
        // bounds, which the first SwitchOut needs.
        __sanitizer_finish_switch_fiber(nullptr, &callerBottom_, &callerSize_);
#endif
    }

private:
    // Joins the halves again: 0x7f12 and 0x34567890 give 0x7f1234567890.
    static void Start(unsigned high, unsigned low) {
        auto* self =
            reinterpret_cast<UcontextSwitch*>((std::uintptr_t{high} << 32) | std::uintptr_t{low});
        self->Arrived();
        self->entry_(self->argument_);
    }

    void* StackBottom() const {
        return static_cast<char*>(memory_) + guard_;
    }
    std::size_t StackSize() const {
        return mapped_ - guard_;
    }

    void* memory_;
    std::size_t mapped_;
    std::size_t guard_;
    Entry entry_;
    void* argument_;
    ucontext_t fiber_{};
    ucontext_t caller_{};
    const void* callerBottom_ = nullptr;
    std::size_t callerSize_ = 0;
};

}  // namespace

std::unique_ptr<FiberSwitch> FiberSwitch::Create(std::size_t stackBytes, Entry entry,
                                                 void* argument) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with pages of 4096 bytes, 5000 becomes 8192.
    const std::size_t stack = (stackBytes + page - 1) / page * page;
    // One page below the stack is never mapped readable: an overflow faults instead of
    // overwriting a neighbour.
    void* memory =
        mmap(nullptr, stack + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    if (mprotect(memory, page, PROT_NONE) != 0) {
        munmap(memory, stack + page);
        return nullptr;
    }
    // From here the object owns the mapping, so a failed Prepare needs no munmap of its own.
    auto fiber = std::make_unique<UcontextSwitch>(memory, stack + page, page, entry, argument);
    if (!fiber->Prepare()) {
        return nullptr;
    }
    return fiber;
}

}  // namespace platform
