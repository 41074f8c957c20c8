#include "nesting.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

constexpr std::uintptr_t reserve_for(std::uintptr_t size) noexcept {
    return std::clamp(size / 4, kReserveFloor, kReserveCap);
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
};

// The main thread's stack as /proc/self/maps shows it: fills in `stack` and
// answers true when the mapping holding `inside` is the one the kernel
// extends ("[stack]"). Read once, at the thread's first guarded walk.
bool read_main_stack(Stack& stack, std::uintptr_t inside) noexcept {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return false;
    char* line = nullptr;
    std::size_t cap = 0;
    std::uintptr_t below = 0;  // the end of the mapping before
    bool found = false;
    while (getline(&line, &cap, maps) > 0) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line, "%lx-%lx", &from, &to) != 2) continue;
        if (from <= inside && inside < to) {
            if (std::strstr(line, "[stack]")) {
                long page = sysconf(_SC_PAGESIZE);
                stack.page = page > 0 ? static_cast<std::uintptr_t>(page) : 4096;
                std::uintptr_t gap = kGuardGapPages * stack.page;
                stack.floor = below && below + gap <= from ? below + gap : std::max<std::uintptr_t>(below, stack.page);
                stack.floor = std::min<std::uintptr_t>(stack.floor, from);
                stack.low = from;
                stack.top = to;
                found = true;
            }
            break;
        }
        below = to;
    }
    std::free(line);
    std::fclose(maps);
    return found;
}

Stack& thread_stack() noexcept {
    thread_local Stack stack;
    thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* low = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0) {
                stack.low = reinterpret_cast<std::uintptr_t>(low);
                stack.high = stack.low + size;
                stack.reserve = reserve_for(size);
                stack.floor = stack.low;
                // The main thread (a child forked from another thread runs
                // on that thread's fixed stack: the mapping tells).
                if (size && syscall(SYS_gettid) == getpid()) {
                    Stack main = stack;
                    if (read_main_stack(main, stack.high - 1) && main.top >= stack.high) {
                        main.grows = true;
                        stack = main;
                    }
                }
            }
            pthread_attr_destroy(&attr);
        }
    }
    return stack;
}

// Reads every page of [target, from) from below the stack pointer, so that
// the kernel extends the stack's mapping down to `target`. The stack pointer
// goes below `target` first: kernels before 4.20 refuse a fault far below
// it. Not instrumented: the pages read are no object's.
__attribute__((noinline, no_sanitize_address)) void map_down_to(std::uintptr_t target, std::uintptr_t from,
                                                                std::uintptr_t page) noexcept {
    auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    void* room = __builtin_alloca(sp - target);
    asm volatile("" : : "r"(room) : "memory");
    for (std::uintptr_t at = (from - 1) & ~(page - 1); at >= target; at -= page)
        static_cast<void>(*reinterpret_cast<volatile const unsigned char*>(at));
    asm volatile("" : : "r"(room) : "memory");
}

// The main thread, below the part of its stack known to be mapped: the room
// there is what RLIMIT_STACK allows now.
__attribute__((noinline, cold)) bool main_stack_nearly_full(Stack& stack, std::uintptr_t here) noexcept {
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
            map_down_to(target, mapped, stack.page);
            mapped = target;
        }
    }
    stack.low = mapped;
    return false;
}

}  // namespace

bool stack_nearly_full() noexcept {
    Stack& stack = thread_stack();
    // The frame address, not a local's: a sanitizer may keep locals elsewhere.
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Running on some other stack (a signal stack, a foreign coroutine's):
    // its room is unknown here, so only the interpreter's count applies.
    if (here < stack.floor || here >= stack.high) return false;
    // The room below is mapped: no limit set later takes it away.
    if (here >= stack.low && here - stack.low >= stack.reserve) return false;
    if (!stack.grows) return true;
    return main_stack_nearly_full(stack, here);
}

}  // namespace zc
