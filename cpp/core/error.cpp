/*
 * Moves Python exceptions between the interpreter's error indicator and C++ throws. fetch takes
 * the pending exception into a PyError, restore puts that same object back, and the raise helpers
 * set an error and then throw it at once. restore_current_exception maps any caught C++ exception
 * to a Python error at the boundary. HandledException swaps the exception being handled for one
 * scope.
 */
#include "error.hpp"

#include <stdexcept>

namespace zc {

PyError PyError::fetch() {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exc = PyErr_GetRaisedException();
    // With nothing pending, a SystemError is raised and fetched instead, so a PyError always holds
    // an exception object.
    if (!exc) {
        PyErr_SetString(PyExc_SystemError, "error expected but none was set");
        exc = PyErr_GetRaisedException();
    }
    return PyError(Ref::steal_nullable(exc));
#else
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (!type) {
        PyErr_SetString(PyExc_SystemError, "error expected but none was set");
        PyErr_Fetch(&type, &value, &tb);
    }
    // Normalising makes `value` an exception instance; attaching the traceback to it lets the
    // value alone carry it, as the newer path does.
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return PyError(Ref::steal_nullable(value));
#endif
}

void PyError::restore() const noexcept {
    PyObject* v = exc_.get();
#if PY_VERSION_HEX >= 0x030C0000
    // PyErr_SetRaisedException steals a reference, so the PyError keeps its own and restore may
    // run more than once.
    Py_INCREF(v);
    PyErr_SetRaisedException(v);
#else
    PyObject* type = (PyObject*)Py_TYPE(v);
    Py_INCREF(type);
    Py_INCREF(v);
    // PyErr_Restore steals all three references; PyException_GetTraceback returns a new one for it
    // to take.
    PyErr_Restore(type, v, PyException_GetTraceback(v));
#endif
}

bool PyError::matches(PyObject* exc_type) const noexcept {
    return PyErr_GivenExceptionMatches(exc_.get(), exc_type);
}

void raise(PyObject* type, const char* msg) {
    PyErr_SetString(type, msg);
    throw PyError::fetch();
}

void raise(PyObject* type, const std::string& msg) { raise(type, msg.c_str()); }

void raise_bare(PyObject* type) {
    PyErr_SetNone(type);
    throw PyError::fetch();
}

void throw_pending() { throw PyError::fetch(); }

PyObject* python_error_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PyError& e) {
        return e.value();  // owned by the exception_ptr's object
    } catch (...) {
        if (caught_thread_exit()) throw;
        return nullptr;
    }
}

void restore_current_exception() noexcept {
    try {
        throw;
    } catch (const PyError& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        // A size computed from caller input that no container can hold.
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        if (caught_thread_exit()) throw;
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

HandledException::HandledException(PyObject* exc) noexcept {
#if PY_VERSION_HEX >= 0x030B0000
    // The previous handled exception is kept, with its reference, until the destructor puts it
    // back and drops that reference.
    saved_ = PyErr_GetHandledException();
    PyErr_SetHandledException(exc);
#else
    PyErr_GetExcInfo(&type_, &value_, &tb_);
    Py_INCREF(Py_TYPE(exc));
    Py_INCREF(exc);
    PyErr_SetExcInfo((PyObject*)Py_TYPE(exc), exc, PyException_GetTraceback(exc));
#endif
}

HandledException::~HandledException() {
    if (!may_touch_python()) return;
#if PY_VERSION_HEX >= 0x030B0000
    PyErr_SetHandledException(saved_);
    if (saved_) drop_reference(saved_);
#else
    PyErr_SetExcInfo(type_, value_, tb_);
#endif
}

}  // namespace zc
