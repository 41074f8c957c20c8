#include "thread_exit.hpp"

#include <unistd.h>

#include "ref.hpp"

namespace zc {

namespace detail {

std::atomic<bool> exit_started{false};

bool thread_lost_interpreter() noexcept {
    // A thread ended at exit was detached from the interpreter when it asked
    // for the GIL back. Asked of the thread state itself, not of
    // PyGILState_Check, which answers yes for every thread once a
    // subinterpreter exists.
#if PY_VERSION_HEX >= 0x030C0000
    // The current thread state is the thread's own (thread-local): none
    // while the thread waits for, or was refused, the GIL.
    return _PyThreadState_UncheckedGet() == nullptr;
#else
    // The current thread state is the GIL holder's, whichever thread that
    // is: this thread's own only if it was made on this thread (in any
    // interpreter).
    PyThreadState* holder = _PyThreadState_UncheckedGet();
    return holder == nullptr || holder->thread_id != PyThread_get_thread_ident();
#endif
}

void park_thread() noexcept {
    for (;;) pause();
}

void release_last(PyObject* o) {
    struct Park {
        ~Park() {
            if (!may_touch_python()) park_thread();
        }
    } park;
    Py_DECREF(o);
}

}  // namespace detail

namespace {

PyObject* mark_exit_started(PyObject*, PyObject*) {
    detail::exit_started.store(true, std::memory_order_release);
    Py_RETURN_NONE;
}

PyMethodDef mark_exit_def = {"_zindora_exit_started", mark_exit_started, METH_NOARGS, nullptr};
bool watching = false;

}  // namespace

void watch_interpreter_exit() {
    if (watching) return;
    Ref hook = Ref::steal(PyCFunction_New(&mark_exit_def, nullptr));
    call_method(import("atexit").get(), "register", {hook.get()});
    watching = true;
}

}  // namespace zc
