#include "nesting.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

constexpr std::uintptr_t reserve_for(std::uintptr_t size) noexcept {
    return std::clamp(size / 4, kReserveFloor, kReserveCap);
}

// This thread's stack as the system reports it: [low, high), both 0 when it
// does not tell. Stacks grow down on every platform we build for. For the
// main thread the size is the limit it may grow to, not what is mapped yet.
struct Stack {
    std::uintptr_t low = 0, high = 0, reserve = 0;
};

const Stack& thread_stack() noexcept {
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
            }
            pthread_attr_destroy(&attr);
        }
    }
    return stack;
}

}  // namespace

bool stack_nearly_full() noexcept {
    const Stack& stack = thread_stack();
    // The frame address, not a local's: a sanitizer may keep locals elsewhere.
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Running on some other stack (a signal stack, a foreign coroutine's):
    // its room is unknown here, so only the interpreter's count applies.
    if (here < stack.low || here >= stack.high) return false;
    return here - stack.low < stack.reserve;
}

}  // namespace zc
