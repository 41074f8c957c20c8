#include "coroutine.hpp"

#include <structmember.h>

namespace zc {

struct CoroutineObject {
    PyObject_HEAD
    Task::handle frame;
    PyObject* delegate;  // iterator of the awaitable being awaited
    PyObject* function;
    PyObject* name;
    PyObject* qualname;
    PyObject* weakreflist;
    bool started;
    bool running;
};

void Task::promise_type::unhandled_exception() noexcept {
    try {
        throw;
    } catch (const PyError& e) {
        error = e;
    } catch (...) {
        restore_current_exception();
        error = PyError::fetch();
    }
}

// What `await o` iterates: a coroutine is its own iterator, anything else
// answers __await__ with an iterator.
static PyObject* awaitable_iter(PyObject* o) {
    if (PyCoro_CheckExact(o) || Py_TYPE(o) == &CoroutineType) {
        Py_INCREF(o);
        return o;
    }
    if (PyGen_CheckExact(o)) {
        // generator-based coroutines (types.coroutine) are iterated directly
        PyObject* code = PyObject_GetAttrString(o, "gi_code");
        if (!code) return nullptr;
        int flags = ((PyCodeObject*)code)->co_flags;
        Py_DECREF(code);
        if (flags & CO_ITERABLE_COROUTINE) {
            Py_INCREF(o);
            return o;
        }
    }
    PyAsyncMethods* am = Py_TYPE(o)->tp_as_async;
    if (!am || !am->am_await) {
        PyErr_Format(PyExc_TypeError, "object %.100s can't be used in 'await' expression", Py_TYPE(o)->tp_name);
        return nullptr;
    }
    PyObject* it = am->am_await(o);
    if (!it) return nullptr;
    if (PyCoro_CheckExact(it) || !PyIter_Check(it)) {
        PyErr_Format(PyExc_TypeError, "__await__() returned %s",
                     PyCoro_CheckExact(it) ? "a coroutine" : "non-iterator");
        Py_DECREF(it);
        return nullptr;
    }
    return it;
}

bool Awaiting::await_suspend(Task::handle h) noexcept {
    promise_ = &h.promise();
    PyObject* it = awaitable_iter(awaitable_.get());
    awaitable_.reset();
    if (!it) {
        promise_->await_error = PyError::fetch();
        return false;
    }
    promise_->owner->delegate = it;
    return true;
}

Ref Awaiting::await_resume() {
    if (promise_->await_error) {
        PyError e = std::move(*promise_->await_error);
        promise_->await_error.reset();
        throw e;
    }
    return std::move(promise_->await_value);
}

// Value of a pending StopIteration (None when absent); clears it.
static PyObject* fetch_stop_value() {
    PyError e = PyError::fetch();
    PyObject* v = PyObject_GetAttrString(e.value(), "value");
    if (!v) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return v;
}

// Throws `exc` into the delegate: its `throw` method where it has one.
static PySendResult throw_into(PyObject* delegate, PyObject* exc, PyObject** out) {
    PyObject* meth = PyObject_GetAttrString(delegate, "throw");
    if (!meth) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return PYGEN_ERROR;
        PyErr_Clear();
        Py_INCREF(exc);
        PyErr_SetObject((PyObject*)Py_TYPE(exc), exc);
        return PYGEN_ERROR;
    }
    PyObject* r = PyObject_CallOneArg(meth, exc);
    Py_DECREF(meth);
    if (r) {
        *out = r;
        return PYGEN_NEXT;
    }
    if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
        *out = fetch_stop_value();
        return PYGEN_RETURN;
    }
    return PYGEN_ERROR;
}

static void destroy_frame(CoroutineObject* self) noexcept {
    if (self->frame) {
        Task::handle h = self->frame;
        self->frame = nullptr;
        h.destroy();
    }
}

// One step of the coroutine: run until it yields (NEXT), returns (RETURN)
// or fails (ERROR). `exc` is an exception instance thrown in, or null.
static PySendResult step(CoroutineObject* self, PyObject* value, PyObject* exc, PyObject** out) {
    *out = nullptr;
    if (self->running) {
        PyErr_SetString(PyExc_ValueError, "coroutine already executing");
        return PYGEN_ERROR;
    }
    if (!self->frame) {
        if (exc) {
            Py_INCREF(exc);
            PyErr_SetObject((PyObject*)Py_TYPE(exc), exc);
        } else {
            PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
        }
        return PYGEN_ERROR;
    }
    if (!self->started && exc) {
        // Thrown into before it ran: it ends with that exception.
        destroy_frame(self);
        Py_INCREF(exc);
        PyErr_SetObject((PyObject*)Py_TYPE(exc), exc);
        return PYGEN_ERROR;
    }
    if (!self->started && value && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started coroutine");
        return PYGEN_ERROR;
    }
    self->running = true;
    Task::promise_type& pr = self->frame.promise();
    Ref thrown = Ref::borrow(exc);
    Ref sent = Ref::borrow(value ? value : Py_None);
    for (;;) {
        if (self->delegate) {
            PyObject* r = nullptr;
            PySendResult sr = thrown ? throw_into(self->delegate, thrown.get(), &r)
                                     : PyIter_Send(self->delegate, sent.get(), &r);
            if (sr == PYGEN_NEXT) {
                self->running = false;
                *out = r;
                return PYGEN_NEXT;
            }
            Py_CLEAR(self->delegate);
            thrown.reset();
            if (sr == PYGEN_RETURN)
                pr.await_value = Ref::steal_nullable(r);
            else
                pr.await_error = PyError::fetch();
        } else if (thrown) {
            pr.await_error = PyError(thrown);
            thrown.reset();
        }
        self->started = true;
        self->frame.resume();
        if (self->frame.done()) {
            Ref result = std::move(pr.result);
            std::optional<PyError> error = std::move(pr.error);
            // Destructors of the frame may run Python code: before the error is set.
            destroy_frame(self);
            self->running = false;
            if (error) {
                error->restore();
                return PYGEN_ERROR;
            }
            *out = result ? result.release() : (Py_INCREF(Py_None), Py_None);
            return PYGEN_RETURN;
        }
        sent = none();
    }
}

static PyObject* stop_iteration(PyObject* value) {
    PyObject* e = PyObject_CallOneArg(PyExc_StopIteration, value);
    Py_DECREF(value);
    if (!e) return nullptr;
    PyErr_SetObject(PyExc_StopIteration, e);
    Py_DECREF(e);
    return nullptr;
}

static PyObject* coro_send(PyObject* o, PyObject* value) {
    PyObject* out;
    PySendResult sr = step((CoroutineObject*)o, value, nullptr, &out);
    if (sr == PYGEN_NEXT) return out;
    if (sr == PYGEN_RETURN) return stop_iteration(out);
    return nullptr;
}

static PyObject* coro_iternext(PyObject* o) { return coro_send(o, Py_None); }

static PySendResult coro_am_send(PyObject* o, PyObject* arg, PyObject** result) {
    return step((CoroutineObject*)o, arg, nullptr, result);
}

static PyObject* coro_await(PyObject* o) {
    Py_INCREF(o);
    return o;
}

// throw(exc) or the older throw(type[, value[, traceback]]).
static PyObject* coro_throw(PyObject* o, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
        return nullptr;
    }
    PyObject* typ = args[0];
    PyObject* val = nargs > 1 ? args[1] : Py_None;
    PyObject* tb = nargs > 2 ? args[2] : Py_None;
    if (tb != Py_None && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    Ref exc;
    if (PyExceptionInstance_Check(typ)) {
        if (val != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return nullptr;
        }
        exc = Ref::borrow(typ);
    } else if (PyExceptionClass_Check(typ)) {
        PyObject* inst;
        if (val != Py_None && PyObject_TypeCheck(val, (PyTypeObject*)typ))
            inst = (Py_INCREF(val), val);
        else if (val == Py_None)
            inst = PyObject_CallNoArgs(typ);
        else if (PyTuple_Check(val))
            inst = PyObject_Call(typ, val, nullptr);
        else
            inst = PyObject_CallOneArg(typ, val);
        if (!inst) return nullptr;
        exc = Ref::steal_nullable(inst);
    } else {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(typ)->tp_name);
        return nullptr;
    }
    if (tb != Py_None && PyException_SetTraceback(exc.get(), tb) < 0) return nullptr;
    PyObject* out;
    PySendResult sr = step((CoroutineObject*)o, nullptr, exc.get(), &out);
    if (sr == PYGEN_NEXT) return out;
    if (sr == PYGEN_RETURN) return stop_iteration(out);
    return nullptr;
}

// Closing a suspended coroutine closes what it awaits, then unwinds the C++
// frame: its destructors play the part of `finally` blocks.
static int close_coroutine(CoroutineObject* self) {
    if (self->running) {
        PyErr_SetString(PyExc_ValueError, "coroutine already executing");
        return -1;
    }
    int rc = 0;
    if (self->delegate) {
        PyObject* d = self->delegate;
        self->delegate = nullptr;
        PyObject* meth = PyObject_GetAttrString(d, "close");
        if (!meth) {
            if (PyErr_ExceptionMatches(PyExc_AttributeError))
                PyErr_Clear();
            else
                rc = -1;
        } else {
            PyObject* r = PyObject_CallNoArgs(meth);
            Py_DECREF(meth);
            if (!r) rc = -1;
            Py_XDECREF(r);
        }
        Py_DECREF(d);
    }
    if (self->frame) {
        PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
        if (rc < 0) PyErr_Fetch(&t, &v, &tb);
        destroy_frame(self);
        if (rc < 0) PyErr_Restore(t, v, tb);
    }
    return rc;
}

static PyObject* coro_close(PyObject* o, PyObject*) {
    if (close_coroutine((CoroutineObject*)o) < 0) return nullptr;
    Py_RETURN_NONE;
}

static void coro_finalize(PyObject* o) {
    CoroutineObject* self = (CoroutineObject*)o;
    if (!self->frame) return;
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    if (close_coroutine(self) < 0) PyErr_WriteUnraisable(o);
    PyErr_Restore(t, v, tb);
}

static int coro_traverse(PyObject* o, visitproc visit, void* arg) {
    CoroutineObject* self = (CoroutineObject*)o;
    Py_VISIT(self->delegate);
    Py_VISIT(self->function);
    return 0;
}

static int coro_clear(PyObject* o) {
    CoroutineObject* self = (CoroutineObject*)o;
    Py_CLEAR(self->delegate);
    Py_CLEAR(self->function);
    return 0;
}

static void coro_dealloc(PyObject* o) {
    CoroutineObject* self = (CoroutineObject*)o;
    PyObject_GC_UnTrack(o);
    if (PyObject_CallFinalizerFromDealloc(o) < 0) return;  // resurrected
    if (self->weakreflist) PyObject_ClearWeakRefs(o);
    destroy_frame(self);
    coro_clear(o);
    Py_CLEAR(self->name);
    Py_CLEAR(self->qualname);
    PyObject_GC_Del(o);
}

static PyObject* coro_repr(PyObject* o) {
    CoroutineObject* self = (CoroutineObject*)o;
    return PyUnicode_FromFormat("<coroutine object %S at %p>", self->qualname ? self->qualname : Py_None, o);
}

static PyObject* coro_get_running(PyObject* o, void*) { return PyBool_FromLong(((CoroutineObject*)o)->running); }

static PyObject* coro_get_await(PyObject* o, void*) {
    PyObject* d = ((CoroutineObject*)o)->delegate;
    if (!d) Py_RETURN_NONE;
    Py_INCREF(d);
    return d;
}

static PyMethodDef coro_methods[] = {
    {"send", (PyCFunction)coro_send, METH_O, nullptr},
    {"throw", (PyCFunction)(void (*)(void))coro_throw, METH_FASTCALL, nullptr},
    {"close", (PyCFunction)coro_close, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

static PyMemberDef coro_members[] = {
    {"__name__", T_OBJECT, offsetof(CoroutineObject, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(CoroutineObject, qualname), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

static PyGetSetDef coro_getset[] = {
    {"cr_running", coro_get_running, nullptr, nullptr, nullptr},
    {"cr_await", coro_get_await, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

static PyAsyncMethods coro_as_async = {coro_await, nullptr, nullptr, coro_am_send};

PyTypeObject CoroutineType = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "zindora.native_coroutine";
    t.tp_basicsize = sizeof(CoroutineObject);
    t.tp_dealloc = coro_dealloc;
    t.tp_as_async = &coro_as_async;
    t.tp_repr = coro_repr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = coro_traverse;
    t.tp_clear = coro_clear;
    t.tp_weaklistoffset = offsetof(CoroutineObject, weakreflist);
    t.tp_iter = PyObject_SelfIter;
    t.tp_iternext = coro_iternext;
    t.tp_methods = coro_methods;
    t.tp_members = coro_members;
    t.tp_getset = coro_getset;
    t.tp_finalize = coro_finalize;
    return t;
}();

Ref make_coroutine(Task task, PyObject* function, PyObject* name, PyObject* qualname) {
    CoroutineObject* self = PyObject_GC_New(CoroutineObject, &CoroutineType);
    if (!self) throw_pending();
    self->frame = task.release();
    self->frame.promise().owner = self;
    self->delegate = nullptr;
    self->function = function;
    Py_XINCREF(function);
    self->name = name;
    Py_XINCREF(name);
    self->qualname = qualname;
    Py_XINCREF(qualname);
    self->weakreflist = nullptr;
    self->started = false;
    self->running = false;
    PyObject_GC_Track((PyObject*)self);
    return Ref::steal((PyObject*)self);
}

}  // namespace zc
