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

// The lowest usable address of this thread's stack (stacks grow down on
// every platform we build for), 0 when the system does not tell.
std::uintptr_t stack_floor() noexcept {
    thread_local std::uintptr_t floor = 0;
    thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* low = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0) floor = reinterpret_cast<std::uintptr_t>(low);
            pthread_attr_destroy(&attr);
        }
    }
    return floor;
}

}  // namespace

bool stack_nearly_full() noexcept {
    std::uintptr_t floor = stack_floor();
    if (floor == 0) return false;
    // The frame address, not a local's: a sanitizer may keep locals elsewhere.
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here < floor + kReserve;
}

}  // namespace zc
