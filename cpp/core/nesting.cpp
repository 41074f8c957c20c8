#include "nesting.hpp"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
// mapping cannot be read (no descriptor free, no /proc). The kernel lays out
// other mappings at least 128 MiB below it; half of that is kept to.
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
    Mapping found = Mapping::other;
    while (getline(&line, &cap, maps) > 0) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line, "%lx-%lx", &from, &to) != 2) continue;
        if (from <= inside && inside < to) {
            stack.low = from;
            stack.top = to;
            if (std::strstr(line, "[stack]")) {
                stack.page = page_size();
                std::uintptr_t gap = kGuardGapPages * stack.page;
                stack.floor = below && below + gap <= from ? below + gap : std::max<std::uintptr_t>(below, stack.page);
                stack.floor = std::min<std::uintptr_t>(stack.floor, from);
                found = Mapping::stack;
            }
            break;
        }
        below = to;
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

// A guessed main stack, once its mapping can be read: the mapping holding
// its top tells where it lies (or that it is of fixed size after all).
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

// Has the kernel extend the main thread's stack down to `target` (a page
// below the stack pointer, where nothing lives) by writing there from a
// call: where the limit no longer allows it (lowered by another process
// since it was read), the call fails with EFAULT where a read of our own
// would end the process. The mapping then reaches `target`: a limit lowered
// later takes none of it away. The kernel's own access is not held to the
// distance from the stack pointer older kernels demand of a program's.
bool map_down_to(std::uintptr_t target) noexcept {
    return syscall(SYS_prlimit64, 0, RLIMIT_STACK, nullptr, reinterpret_cast<struct rlimit*>(target)) == 0;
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
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return true;
    std::uintptr_t bottom = stack.floor;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < stack.top - stack.floor) {
        std::uintptr_t page = stack.page;
        bottom = std::max(stack.floor, (stack.top - limit.rlim_cur + page - 1) & ~(page - 1));
    }
    // The limit counts the whole mapping; the walk has what lies below the
    // start the system reports (its arguments and environment lie above).
    stack.reserve = reserve_for(stack.high > bottom ? stack.high - bottom : 0);
    if (here < bottom || here - bottom < stack.reserve) return true;
    // Room enough. Map in the room this check needs and a stretch below it,
    // leaving the least reserve under what is mapped (a signal's frame), so
    // the checks of the next levels down find it mapped. The stack runs at
    // `here`, so it is mapped from there up (nothing else is mapped between
    // the stack and its floor: the kernel keeps that for its growth).
    std::uintptr_t mapped = std::min(stack.low, here & ~(stack.page - 1));
    std::uintptr_t need = here - stack.reserve, lowest = bottom + kReserveFloor;
    if (need >= lowest) {
        std::uintptr_t target = need - lowest > kStretch ? need - kStretch : lowest;
        target = (target + stack.page - 1) & ~(stack.page - 1);
        if (target < mapped) {
            if (!map_down_to(target)) {
                stack.low = mapped;
                return true;
            }
            mapped = target;
        }
    }
    stack.low = mapped;
    return false;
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
