// The end of a daemon thread at interpreter exit. Once the interpreter
// finalizes, a thread that asks for the GIL back is ended by pthread_exit,
// which unwinds its stack with a forced unwind, through our frames where the
// thread is inside a call of ours. The unwind passes where it can:
// - a `catch (...)` lets it pass (`if (caught_thread_exit()) throw;` first):
//   glibc aborts the process when a handler swallows it;
// - the thread holds no GIL, so destructors leave Python objects alone (what
//   a dying thread would drop stays, as the process ends).
// Where it cannot pass, the thread is parked for good instead, as CPython
// 3.14 parks such threads; the process exits around it:
// - Python code run by a destructor or a noexcept function (a `__del__`
//   started by a reference we drop): references are dropped through
//   `drop_reference`, which parks the thread in a frame of its own;
// - an entry point reached while a catch handler is active further up the
//   stack: catching the unwind there would end the process, so `boundary`
//   parks it first. Handlers of ours run no Python code (keep the error with
//   `attempt`, leave the handler, then act), so that takes a handler of
//   someone else's.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <exception>

namespace zc {

// Inside a `catch (...)`: whether what is caught is such an unwind. It is no
// C++ exception (the runtime hands out no object for it, so it is caught by
// `...` alone, never by type) and only a foreign exception has no
// exception_ptr.
inline bool caught_thread_exit() noexcept { return !std::current_exception(); }

namespace detail {
// Set by each module's atexit hook, which runs before the interpreter starts
// to end threads; until then no thread can be ended this way. Written by the
// exiting thread, read by every other.
extern std::atomic<bool> exit_started;
bool thread_lost_interpreter() noexcept;
[[noreturn]] void park_thread() noexcept;
// Drops the last reference; not noexcept, and never inlined: its own frame is
// where a thread ended inside the Python code this runs is parked.
[[gnu::noinline]] void release_last(PyObject* o);
}  // namespace detail

// False only in a thread being ended at exit.
inline bool may_touch_python() noexcept {
    return !detail::exit_started.load(std::memory_order_acquire) || !detail::thread_lost_interpreter();
}

// Drops a reference, from anywhere (destructors and noexcept code included).
inline void drop_reference(PyObject* o) noexcept {
    if (!may_touch_python()) return;
    // Only the last reference can run Python code (a finaliser).
    if (Py_REFCNT(o) > 1) {
        Py_DECREF(o);
        return;
    }
    detail::release_last(o);
}

// Placed inside an entry point's try block: an unwind of a thread ended at
// exit that would be caught while another exception is being handled
// (which ends the process) parks the thread here instead.
class ExitGate {
public:
    ExitGate() noexcept = default;
    ExitGate(const ExitGate&) = delete;
    ExitGate& operator=(const ExitGate&) = delete;
    ~ExitGate() {
        if (!may_touch_python() && std::current_exception()) detail::park_thread();
    }
};

// Registers the module's atexit hook (once per module library).
void watch_interpreter_exit();

}  // namespace zc
