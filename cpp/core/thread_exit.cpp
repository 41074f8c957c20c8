#include "thread_exit.hpp"

#include "ref.hpp"

namespace zc {

namespace detail {

bool exit_started = false;

bool thread_lost_interpreter() noexcept {
    // A thread ended at exit was detached from the interpreter when it asked
    // for the GIL back: it is not the one holding it.
    return !PyGILState_Check();
}

}  // namespace detail

namespace {

PyObject* mark_exit_started(PyObject*, PyObject*) {
    detail::exit_started = true;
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
