#include "nesting.hpp"

// The guard learns where the main thread's stack lies and how far it may
// grow from what only Linux tells: /proc/self/maps, the auxiliary vector,
// and the kernel's own stack growth through its system calls. Elsewhere the
// package does not build: without the guard a deep walk would overflow the
// C stack.
#ifndef __linux__
#error "zindora builds on Linux only: its walk guard reads /proc and the auxiliary vector and uses Linux system calls"
#endif

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zc {

namespace {

// Room kept free below a native level: what one level, the deepest call it
// makes (into the interpreter, an allocator, a library) and the unwinding of
// a refusal may still need. A level takes under 1 KiB (about 3 KiB under the
// sanitizers) and such a call a few KiB, so the floor holds them twice over.
// A quarter of the stack, up to the cap, keeps more for what a bigger stack
// is expected to run, while a small one (128 KiB for threads on musl, small
// worker stacks) still leaves most of itself to the walk. Sanitizer builds
// keep their own frames several times larger.
#ifdef ZINDORA_SANITIZE
constexpr std::uintptr_t kReserveFloor = 32 * 1024;
constexpr std::uintptr_t kReserveCap = 1024 * 1024;
#else
constexpr std::uintptr_t kReserveFloor = 16 * 1024;
constexpr std::uintptr_t kReserveCap = 256 * 1024;
#endif

// How far below the room a check needs the main thread's stack is mapped in
// at once, so that the checks of the next levels down find it there.
constexpr std::uintptr_t kStretch = 64 * 1024;
// The gap the kernel keeps between a stack it extends and the mapping below
// (its stack_guard_gap, 256 pages unless set at boot).
constexpr std::uintptr_t kGuardGapPages = 256;
// How far below its top the main thread's stack is taken to reach while its
// mapping cannot be read (no descriptor free, no /proc). The kernel keeps no
// such distance free: with address randomisation it lays out the mappings
// below the stack by the limit in force at exec, plus its gap, plus a random
// offset. Where a limit raised since reaches past them, it refuses to extend
// the stack within its gap of them, and the walk stops there (map_down_to).
constexpr std::uintptr_t kGuessedReach = 64 * 1024 * 1024;

constexpr std::uintptr_t reserve_for(std::uintptr_t size) noexcept {
    return std::clamp(size / 4, kReserveFloor, kReserveCap);
}

std::uintptr_t page_size() noexcept {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::uintptr_t>(page) : 4096;
}

// This thread's stack. A thread other than the main one runs on a mapping
// of fixed size, [low, high), as the system reports it. The main thread's
// stack is a mapping the kernel extends downwards when it is touched below
// its end, but only as far as RLIMIT_STACK allows at that moment, measured
// from the mapping's top; once there, it stays (a mapping never shrinks).
// Its limit may be lowered or raised at any time (setrlimit, prlimit from
// another process), so the room it has is the part already mapped, [low,
// high), and below that what the limit allows now. Stacks grow down on every
// platform we build for. All 0 when the system does not tell.
struct Stack {
    std::uintptr_t low = 0, high = 0, reserve = 0;
    // The main thread only: the lowest address the stack may ever reach
    // (the mapping below it and the kernel's gap), and the mapping's top.
    std::uintptr_t floor = 0, top = 0, page = 0;
    bool grows = false;
    // The main thread's mapping could not be read yet: its top and floor are
    // worked out without it, and it is read again when a walk next goes
    // below what is mapped.
    bool guessed = false;
};

enum class Mapping { unreadable, stack, other };

// The mapping holding `inside` as /proc/self/maps shows it: its start and
// end go to `stack.low` and `stack.top`, and when it is the one the kernel
// extends ("[stack]"), the floor and page too.
Mapping read_main_stack(Stack& stack, std::uintptr_t inside) noexcept {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return Mapping::unreadable;
    char* line = nullptr;
    std::size_t cap = 0;
    std::uintptr_t below = 0;  // the end of the mapping before
    bool below_open = false;   // which may be read, written or run
    Mapping found = Mapping::other;
    while (getline(&line, &cap, maps) > 0) {
        unsigned long from = 0, to = 0;
        char perms[5] = "";
        if (std::sscanf(line, "%lx-%lx %4s", &from, &to, perms) != 3) continue;
        if (from <= inside && inside < to) {
            stack.low = from;
            stack.top = to;
            if (std::strstr(line, "[stack]")) {
                // The kernel extends the stack no nearer to a mapping below
                // than its gap, but right down to one nothing may touch (a
                // guard); never above where it starts.
                stack.page = page_size();
                std::uintptr_t floor = below_open ? below + kGuardGapPages * stack.page : below;
                stack.floor = std::min<std::uintptr_t>(std::max(floor, stack.page), from);
                found = Mapping::stack;
            }
            break;
        }
        below = to;
        below_open = std::strpbrk(perms, "rwx") != nullptr;
    }
    std::free(line);
    std::fclose(maps);
    return found;
}

// The main thread's stack worked out without its mapping, when `here` lies
// on it: the program's name is the first thing the kernel puts on a new
// program's stack, at its very top; the stack is mapped from `here` up, and
// reaches down as far as the limit allows, up to kGuessedReach. Leaves
// `stack` as it is when `here` is elsewhere (a child forked from another
// thread runs on that thread's stack, far below).
void guess_main_stack(Stack& stack, std::uintptr_t here) noexcept {
    std::uintptr_t name = getauxval(AT_EXECFN), page = page_size();
    if (!name) return;
    std::uintptr_t top = (name + page) & ~(page - 1);
    if (here >= top || top - here >= kGuessedReach) return;
    stack.page = page;
    stack.top = stack.high = top;
    stack.floor = top - kGuessedReach;
    stack.low = here & ~(page - 1);
    stack.reserve = reserve_for(top - stack.floor);
    stack.grows = stack.guessed = true;
}

Stack& thread_stack(std::uintptr_t here) noexcept {
    thread_local Stack stack;
    thread_local bool known = false;
    if (!known) {
        known = true;
        int saved = errno;
        // The main thread (a child forked from another thread runs on that
        // thread's fixed stack: the mapping tells).
        bool main = syscall(SYS_gettid) == getpid();
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* low = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0) {
                stack.low = reinterpret_cast<std::uintptr_t>(low);
                stack.high = stack.low + size;
                stack.reserve = reserve_for(size);
                stack.floor = stack.low;
                if (size && main) {
                    Stack found = stack;
                    Mapping mapping = read_main_stack(found, stack.high - 1);
                    if (mapping == Mapping::stack && found.top >= stack.high) {
                        found.grows = true;
                        stack = found;
                    } else if (mapping == Mapping::unreadable) {
                        guess_main_stack(stack, here);
                    }
                }
            }
            pthread_attr_destroy(&attr);
        } else if (main) {
            // The system reads the main thread's stack from its mapping too.
            guess_main_stack(stack, here);
        }
        errno = saved;
    }
    return stack;
}

// The main stack read again from its mapping: once it can be read, after a
// guess, or when a page below what the guard knows to be mapped is found
// mapped. The mapping holding its top tells where it lies (or that it is of
// fixed size after all), and the mapping below, how far it may grow.
void relearn_main_stack(Stack& stack) noexcept {
    Stack found = stack;
    switch (read_main_stack(found, stack.top - 1)) {
    case Mapping::unreadable:
        return;
    case Mapping::stack:
        stack.low = std::min(stack.low, found.low);
        stack.top = found.top;
        stack.high = std::min(stack.high, found.top);
        stack.floor = found.floor;
        break;
    case Mapping::other:
        stack.low = stack.floor = found.low;
        stack.high = std::min(stack.high, found.top);
        stack.reserve = reserve_for(stack.high - stack.low);
        stack.grows = false;
        break;
    }
    stack.guessed = false;
}

// RLIMIT_STACK as it is now, in bytes (RLIM_INFINITY when unlimited). The C
// library reads it through prlimit64, which some sandboxes refuse; the older
// call then still answers where the system has it.
bool stack_limit(rlim_t& limit) noexcept {
    struct rlimit now;
    if (getrlimit(RLIMIT_STACK, &now) == 0) {
        limit = now.rlim_cur;
        return true;
    }
#ifdef SYS_getrlimit
    struct {
        unsigned long cur, max;
    } old;
    if (syscall(SYS_getrlimit, RLIMIT_STACK, &old) == 0) {
        limit = old.cur == ~0UL ? RLIM_INFINITY : static_cast<rlim_t>(old.cur);
        return true;
    }
#endif
    return false;
}

// Whether the page at `target` is mapped already: by the stack, extended
// that far by deeper calls than the guard has seen, or by a mapping placed
// below the stack since its floor was read. Unknown where mincore is refused.
bool page_mapped(std::uintptr_t target, std::uintptr_t page) noexcept {
    unsigned char resident;
    return mincore(reinterpret_cast<void*>(target), page, &resident) == 0;
}

// Reads every page of [target, from) from below the stack pointer, so that
// the kernel extends the stack's mapping down to `target`. The stack pointer
// goes below `target` first: kernels before 4.20 refuse a fault far below
// it. Not instrumented: the pages read are no object's. Only where the
// kernel's own read is refused (see map_down_to): a limit lowered from
// outside since it was read ends the process here.
__attribute__((noinline, no_sanitize_address)) void read_down_to(std::uintptr_t target, std::uintptr_t from,
                                                                 std::uintptr_t page) noexcept {
    auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    void* room = __builtin_alloca(sp - target);
    asm volatile("" : : "r"(room) : "memory");
    for (std::uintptr_t at = (from - 1) & ~(page - 1); at >= target; at -= page)
        static_cast<void>(*reinterpret_cast<volatile const unsigned char*>(at));
    asm volatile("" : : "r"(room) : "memory");
}

// Has the kernel extend the main thread's stack down to `target` (a page
// below the stack pointer, where nothing lives), by reading there from a
// call that then fails: rt_sigprocmask copies the signal set it is given
// before it turns down an unknown `how` with EINVAL, and changes nothing.
// Where the limit no longer allows the stack to reach `target` (lowered by
// another process since it was read), the copy fails with EFAULT where a
// read of our own would end the process. Nothing is written, so a page that
// turns out not to be the stack's keeps its bytes. The mapping then reaches
// `target`: a limit lowered later takes none of it away. The kernel's own
// access is not held to the distance from the stack pointer older kernels
// demand of a program's. Where the call is refused (a seccomp policy), our
// own read does it, as it did before.
bool map_down_to(std::uintptr_t target, std::uintptr_t from, std::uintptr_t page) noexcept {
    constexpr long kNoSuchHow = -1;
    // The set's size is the kernel's: one bit for each of its signals.
    long answer = syscall(SYS_rt_sigprocmask, kNoSuchHow, reinterpret_cast<const void*>(target), nullptr, _NSIG / 8);
    int why = answer == 0 ? 0 : errno;  // success would be a policy's answer too
    if (why == EINVAL) return true;
    if (why == EFAULT) return false;
    read_down_to(target, from, page);
    return true;
}

// The main thread, below the part of its stack known to be mapped: the room
// there is what RLIMIT_STACK allows now.
__attribute__((noinline, cold)) bool main_stack_nearly_full(Stack& stack, std::uintptr_t here) noexcept {
    struct KeepErrno {  // the calls below may fail, which is no error of the caller's
        int saved = errno;
        ~KeepErrno() { errno = saved; }
    } keep;
    if (stack.guessed) {
        relearn_main_stack(stack);
        if (!stack.grows) return here < stack.low || here - stack.low < stack.reserve;
    }
    rlim_t limit;
    if (!stack_limit(limit)) return true;
    for (bool relearnt = false;; relearnt = true) {
        std::uintptr_t bottom = stack.floor;
        if (limit != RLIM_INFINITY && limit < stack.top - stack.floor) {
            std::uintptr_t page = stack.page;
            bottom = std::max(stack.floor, (stack.top - limit + page - 1) & ~(page - 1));
        }
        // The limit counts the whole mapping; the walk has what lies below
        // the start the system reports (its arguments and environment lie
        // above).
        stack.reserve = reserve_for(stack.high > bottom ? stack.high - bottom : 0);
        if (here < bottom || here - bottom < stack.reserve) return true;
        // Room enough. Map in the room this check needs and a stretch below
        // it, leaving the least reserve under what is mapped (a signal's
        // frame), so the checks of the next levels down find it mapped. The
        // stack runs at `here`, so it is mapped from there up.
        std::uintptr_t mapped = std::min(stack.low, here & ~(stack.page - 1));
        std::uintptr_t need = here - stack.reserve, lowest = bottom + kReserveFloor;
        std::uintptr_t target = mapped;
        if (need >= lowest) {
            target = need - lowest > kStretch ? need - kStretch : lowest;
            target = (target + stack.page - 1) & ~(stack.page - 1);
        }
        if (target >= mapped) {
            stack.low = mapped;
            return false;
        }
        // Nothing but the stack is mapped between it and its floor as it
        // was read; a page found mapped there sends the guard back to the
        // map, which tells whether the stack reaches it or another mapping
        // now lies in its way (its floor then rises above that mapping).
        if (!relearnt && page_mapped(target, stack.page)) {
            relearn_main_stack(stack);
            if (!stack.grows) return here < stack.low || here - stack.low < stack.reserve;
            continue;
        }
        if (!map_down_to(target, mapped, stack.page)) {
            stack.low = mapped;
            return true;
        }
        stack.low = target;
        return false;
    }
}

}  // namespace

bool stack_nearly_full() noexcept {
    // The frame address, not a local's: a sanitizer may keep locals elsewhere.
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    Stack& stack = thread_stack(here);
    // Running on some other stack (a signal stack, a foreign coroutine's):
    // its room is unknown here, so only the interpreter's count applies.
    if (here < stack.floor || here >= stack.high) return false;
    // The room below is mapped: no limit set later takes it away.
    if (here >= stack.low && here - stack.low >= stack.reserve) return false;
    if (!stack.grows) return true;
    return main_stack_nearly_full(stack, here);
}

}  // namespace zc
