// Linked into every program of a ThreadSanitizer build only.
//
// Qt starts a child process with clone(CLONE_VM | CLONE_VFORK): the child runs in the parent's
// memory until it execs. The checker's own after-fork step then runs in that child and undoes
// the parent's bookkeeping, after which the checker ignores every lock the starting thread takes
// and reports races under correctly held mutexes. Started as a plain fork the child has its own
// copy, and the checker's fork handling stays sound; the program sees no difference.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) {
    va_list rest;
    va_start(rest, argument);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const Clone next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VFORK) != 0) {
        flags &= ~(CLONE_VM | CLONE_VFORK);
    }
    return next(function, stack, flags, argument, parentTid, tls, childTid);
}
