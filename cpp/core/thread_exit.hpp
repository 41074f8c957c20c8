// The end of a daemon thread at interpreter exit. Once the interpreter
// finalizes, a thread that asks for the GIL back is ended by pthread_exit,
// which unwinds its stack with a forced unwind right through our frames. On
// the way:
// - a `catch (...)` must let it pass (`if (caught_thread_exit()) throw;`
//   first): glibc aborts the process when a handler swallows it;
// - a noexcept frame ends the process: nothing that calls into Python code
//   is noexcept;
// - the thread holds no GIL, so destructors must leave Python objects
//   alone (what a dying thread would drop stays, as the process ends).
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>

namespace zc {

// Inside a `catch (...)`: whether what is caught is such an unwind. It is no
// C++ exception (the runtime hands out no object for it, so it is caught by
// `...` alone, never by type) and only a foreign exception has no
// exception_ptr.
inline bool caught_thread_exit() noexcept { return !std::current_exception(); }

namespace detail {
// Set by each module's atexit hook, which runs before the interpreter starts
// to end threads; until then no thread can be ended this way.
extern bool exit_started;
bool thread_lost_interpreter() noexcept;
}  // namespace detail

// False only in a thread being ended at exit.
inline bool may_touch_python() noexcept {
    return !detail::exit_started || !detail::thread_lost_interpreter();
}

// Registers the module's atexit hook (once per module library).
void watch_interpreter_exit();

}  // namespace zc
