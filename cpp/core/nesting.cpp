#include "nesting.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace zc {

namespace {

// Room kept free below a native level: what the deepest call made from one
// level (into the interpreter, an allocator, a library) may still need.
// Sanitizer builds keep their frames several times larger.
#ifdef ZINDORA_SANITIZE
constexpr std::uintptr_t kReserve = 1024 * 1024;
#else
constexpr std::uintptr_t kReserve = 256 * 1024;
#endif

// This thread's stack as the system reports it: [low, high), both 0 when it
// does not tell. Stacks grow down on every platform we build for.
struct Stack {
    std::uintptr_t low = 0, high = 0;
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
    return here - stack.low < kReserve;
}

}  // namespace zc
