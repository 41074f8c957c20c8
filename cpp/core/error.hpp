// A Python exception carried through C++ code, and the call boundary that
// turns it back into the interpreter's error indicator.
#pragma once
#include "ref.hpp"
#include "thread_exit.hpp"

#include <exception>
#include <new>
#include <optional>
#include <utility>

namespace zc {

class PyError : public std::exception {
public:
    // Takes the pending exception (normalised, traceback attached).
    static PyError fetch();
    explicit PyError(Ref exc) noexcept : exc_(std::move(exc)) {}

    // Sets the error indicator to this very exception object.
    void restore() const noexcept;
    PyObject* value() const noexcept { return exc_.get(); }
    bool matches(PyObject* exc_type) const noexcept;
    const char* what() const noexcept override { return "Python exception"; }

private:
    Ref exc_;
};

// Raise `type(msg)` as a PyError.
[[noreturn]] void raise(PyObject* type, const char* msg);
[[noreturn]] void raise(PyObject* type, const std::string& msg);
// Raise `type()` with no arguments.
[[noreturn]] void raise_bare(PyObject* type);
// Throw the pending Python error.
[[noreturn]] void throw_pending();

inline void check(int rc) { if (rc < 0) throw_pending(); }
inline PyObject* check(PyObject* p) { if (!p) throw_pending(); return p; }

// Runs `body` and answers the Python error it raised, caught and kept, or
// nothing. The caller acts on the error outside any catch handler: Python
// code run inside a handler can be where this thread is ended at exit, and
// that unwind may not be caught while another exception is.
template <class F>
std::optional<PyError> attempt(F&& body) {
    std::optional<PyError> error;
    try {
        body();
    } catch (PyError& e) {
        error.emplace(std::move(e));
    }
    return error;
}

// As `attempt`, for any C++ exception: answers it kept, or null.
template <class F>
std::exception_ptr attempt_any(F&& body) {
    try {
        body();
    } catch (...) {
        if (caught_thread_exit()) throw;
        return std::current_exception();
    }
    return nullptr;
}

// The Python exception object of a kept failure, or null when it is no
// Python error.
PyObject* python_error_of(const std::exception_ptr& failure);

// Runs `body`, then `cleanup` on every way out; the cleanup runs outside any
// catch handler (it may run Python code). When both fail, the cleanup's error
// goes on with the body's as its context, as in a `finally` clause.
template <class Body, class Cleanup>
void with_cleanup(Body&& body, Cleanup&& cleanup) {
    std::exception_ptr first = attempt_any(body);
    if (!first) {
        cleanup();
        return;
    }
    if (std::optional<PyError> second = attempt(cleanup)) {
        if (PyObject* context = python_error_of(first)) {
            Py_INCREF(context);
            PyException_SetContext(second->value(), context);
        }
        throw std::move(*second);
    }
    std::rethrow_exception(first);
}

// Turns a pending C++ exception into the Python error indicator (never
// called for a thread ended at exit, whose unwind must go on).
void restore_current_exception() noexcept;

// The one try/catch boundary of every entry point called by the interpreter.
// Not noexcept: a thread ended at exit unwinds through it (thread_exit.hpp).
template <class F>
PyObject* boundary(F&& f) {
    try {
        ExitGate gate;
        return f().release();
    } catch (...) {
        if (caught_thread_exit()) throw;
        restore_current_exception();
        return nullptr;
    }
}

template <class F>
int boundary_int(F&& f) {
    try {
        ExitGate gate;
        f();
        return 0;
    } catch (...) {
        if (caught_thread_exit()) throw;
        restore_current_exception();
        return -1;
    }
}

// Makes `exc` the exception being handled while `f` runs, so that
// logger.exception() records its traceback.
class HandledException {
public:
    explicit HandledException(PyObject* exc) noexcept;
    ~HandledException();
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;

private:
#if PY_VERSION_HEX >= 0x030B0000
    PyObject* saved_;
#else
    PyObject *type_, *value_, *tb_;
#endif
};

}  // namespace zc
