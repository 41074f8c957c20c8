#include "coroutine.hpp"

#include <structmember.h>

#include "function.hpp"

namespace zc {

struct CoroutineObject {
    PyObject_HEAD
    Task::handle frame;
    PyObject* delegate;  // iterator of the awaitable being awaited
    PyObject* function;
    PyObject* module;  // current while the body runs
    PyObject* name;
    PyObject* qualname;
    PyObject* weakreflist;
    bool started;
    bool running;
};

// Coroutine frames by size class (64-byte steps); a few of each are kept
// for reuse. Everything runs under the GIL, so no locking.
namespace {
constexpr std::size_t kFrameStep = 64, kFrameClasses = 32, kFramesKept = 16;
struct FramePool {
    void* free[kFrameClasses][kFramesKept];
    std::size_t count[kFrameClasses];
};
FramePool frame_pool;
}  // namespace

void* Task::promise_type::operator new(std::size_t size) {
#ifdef ZINDORA_SANITIZE
    return ::operator new(size);
#else
    std::size_t c = (size + kFrameStep - 1) / kFrameStep;
    if (c < kFrameClasses && frame_pool.count[c]) return frame_pool.free[c][--frame_pool.count[c]];
    return ::operator new(c < kFrameClasses ? c * kFrameStep : size);
#endif
}

void Task::promise_type::operator delete(void* p, std::size_t size) noexcept {
#ifndef ZINDORA_SANITIZE
    std::size_t c = (size + kFrameStep - 1) / kFrameStep;
    if (c < kFrameClasses && frame_pool.count[c] < kFramesKept) {
        frame_pool.free[c][frame_pool.count[c]++] = p;
        return;
    }
#endif
    ::operator delete(p);
}

// A thread ended at exit goes on unwinding out of resume(), the frame
// left at its final suspension.
void Task::promise_type::unhandled_exception() {
    try {
        throw;
    } catch (const PyError& e) {
        error = e;
    } catch (...) {
        if (caught_thread_exit()) throw;
        restore_current_exception();
        error = PyError::fetch();
    }
}

// getattr(o, name) through an interned name: a fresh str per lookup would
// also end up held by the interpreter's type cache.
static PyObject* get_attr(PyObject* o, const char* name) {
    PyObject* key;
    try {
        key = cached_name(name);
    } catch (...) {
        if (caught_thread_exit()) throw;
        restore_current_exception();
        return nullptr;
    }
    return PyObject_GetAttr(o, key);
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
        PyObject* code = get_attr(o, "gi_code");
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

bool Awaiting::await_suspend(Task::handle h) {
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
    PyObject* v = get_attr(e.value(), "value");
    if (!v) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return v;
}

// Sets the error indicator to the exception instance `exc` itself.
static void raise_instance(PyObject* exc) noexcept { PyError(Ref::borrow(exc)).restore(); }

// Calls `close()` of an awaited iterator, when it has one; -1 on error.
static int close_delegate(PyObject* delegate) {
    PyObject* meth = get_attr(delegate, "close");
    if (!meth) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    PyObject* r = PyObject_CallNoArgs(meth);
    Py_DECREF(meth);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// Throws `exc` into the delegate: its `throw` method where it has one. As
// for `await` in Python, GeneratorExit closes the delegate instead and is
// raised at the await itself.
static PySendResult throw_into(PyObject* delegate, PyObject* exc, PyObject** out) {
    if (PyErr_GivenExceptionMatches(exc, PyExc_GeneratorExit)) {
        if (close_delegate(delegate) == 0) raise_instance(exc);
        return PYGEN_ERROR;
    }
    PyObject* meth = get_attr(delegate, "throw");
    if (!meth) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return PYGEN_ERROR;
        PyErr_Clear();
        raise_instance(exc);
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

// An `async def` that lets StopIteration escape fails with RuntimeError
// instead: a StopIteration leaving a coroutine would read as its return.
static void restore_body_error(const PyError& error) noexcept {
    if (!error.matches(PyExc_StopIteration)) {
        error.restore();
        return;
    }
    PyObject* msg = PyUnicode_FromString("coroutine raised StopIteration");
    if (!msg) return;  // the failure to build it is the error
    PyObject* rt = PyObject_CallOneArg(PyExc_RuntimeError, msg);
    Py_DECREF(msg);
    if (!rt) return;
    PyObject* cause = error.value();
    Py_INCREF(cause);
    PyException_SetCause(rt, cause);
    Py_INCREF(cause);
    PyException_SetContext(rt, cause);
    PyError(Ref::steal_nullable(rt)).restore();
}

// Not noexcept: the frame's destructors may run Python code.
static void destroy_frame(CoroutineObject* self) {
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
        // Finished or closed: whatever comes in, as an `async def` answers.
        PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
        return PYGEN_ERROR;
    }
    if (!self->started && exc) {
        // Thrown into before it ran: it ends with that exception. Before 3.12
        // the exception passes through the body's frame, so a StopIteration
        // turns into RuntimeError there.
        destroy_frame(self);
#if PY_VERSION_HEX >= 0x030C0000
        raise_instance(exc);
#else
        restore_body_error(PyError(Ref::borrow(exc)));
#endif
        return PYGEN_ERROR;
    }
    if (!self->started && value && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started coroutine");
        return PYGEN_ERROR;
    }
    // A chain of coroutines awaiting each other recurses here, through the
    // delegate's send: guarded as the interpreter guards its own calls.
    if (Py_EnterRecursiveCall(" while awaiting a native coroutine")) return PYGEN_ERROR;
    struct Leave {
        ~Leave() {
            if (may_touch_python()) Py_LeaveRecursiveCall();
        }
    } leave;
    ModuleScope scope(self->module);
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
                restore_body_error(*error);
                return PYGEN_ERROR;
            }
            *out = result ? result.release() : (Py_INCREF(Py_None), Py_None);
            return PYGEN_RETURN;
        }
        sent = none();
    }
}

// Raises StopIteration(value) for a returning coroutine (steals `value`).
// A new exception every time: the value belongs to this return alone and is
// not kept alive past it.
static PyObject* stop_iteration(PyObject* value) {
    PyObject* e = PyObject_CallOneArg(PyExc_StopIteration, value);
    Py_DECREF(value);
    if (!e) return nullptr;
    raise_instance(e);
    Py_DECREF(e);
    return nullptr;
}

// tp_iternext: a coroutine returning None just ends, as generators do.
static PyObject* coro_iternext(PyObject* o) {
    PyObject* out;
    PySendResult sr = step((CoroutineObject*)o, Py_None, nullptr, &out);
    if (sr == PYGEN_NEXT) return out;
    if (sr == PYGEN_RETURN) {
        if (out == Py_None) {
            Py_DECREF(out);
            return nullptr;
        }
        return stop_iteration(out);
    }
    return nullptr;
}

static PyObject* coro_send(PyObject* o, PyObject* value) {
    PyObject* out;
    PySendResult sr = step((CoroutineObject*)o, value, nullptr, &out);
    if (sr == PYGEN_NEXT) return out;
    if (sr == PYGEN_RETURN) return stop_iteration(out);
    return nullptr;
}


static PySendResult coro_am_send(PyObject* o, PyObject* arg, PyObject** result) {
    return step((CoroutineObject*)o, arg, nullptr, result);
}

static PyObject* coro_await(PyObject* o) {
    Py_INCREF(o);
    return o;
}

// The exception instance that throw(type[, value[, traceback]]) raises, or
// null with the interpreter's TypeError set.
static Ref thrown_exception(PyObject* const* args, Py_ssize_t nargs) {
    PyObject* typ = args[0];
    PyObject* val = nargs > 1 ? args[1] : Py_None;
    PyObject* tb = nargs > 2 ? args[2] : Py_None;
    if (tb != Py_None && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return Ref();
    }
    Ref exc;
    if (PyExceptionInstance_Check(typ)) {
        if (val != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return Ref();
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
        if (!inst) return Ref();
        exc = Ref::steal_nullable(inst);
    } else {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(typ)->tp_name);
        return Ref();
    }
    if (tb != Py_None && PyException_SetTraceback(exc.get(), tb) < 0) return Ref();
    return exc;
}

static PyObject* finish_step(PySendResult sr, PyObject* out) {
    if (sr == PYGEN_NEXT) return out;
    if (sr == PYGEN_RETURN) return stop_iteration(out);
    return nullptr;
}

// throw() while suspended on a delegate: as `await` does, the arguments go
// down unchecked to the delegate's own throw (a closing GeneratorExit closes
// it instead); what the delegate answers resumes the body. -1: the delegate
// has no throw, the caller raises the exception at the await itself.
static int throw_down(CoroutineObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject** result) {
    PyObject* delegate = self->delegate;
    Task::promise_type& pr = self->frame.promise();
    if (PyErr_GivenExceptionMatches(args[0], PyExc_GeneratorExit)) {
        self->delegate = nullptr;
        self->running = true;
        int rc = close_delegate(delegate);
        self->running = false;
        Py_DECREF(delegate);
        if (rc == 0) return -1;  // raised at the await
        pr.await_error = PyError::fetch();
    } else {
        PyObject* meth = get_attr(delegate, "throw");
        if (!meth) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                *result = nullptr;
                return 0;
            }
            PyErr_Clear();
            return -1;
        }
        self->running = true;  // the delegate must not re-enter us
        PyObject* r = PyObject_Vectorcall(meth, args, (size_t)nargs, nullptr);
        self->running = false;
        Py_DECREF(meth);
        if (r) {
            *result = r;  // the delegate yielded: still suspended on it
            return 0;
        }
        // The delegate is done (returned or failed): the body goes on with that.
        if (self->delegate == delegate) {
            self->delegate = nullptr;
            Py_DECREF(delegate);
        }
        if (PyErr_ExceptionMatches(PyExc_StopIteration))
            pr.await_value = Ref::steal_nullable(fetch_stop_value());
        else
            pr.await_error = PyError::fetch();
    }
    PyObject* out;
    PySendResult sr = step(self, Py_None, nullptr, &out);
    *result = finish_step(sr, out);
    return 0;
}

// throw(exc) or the older throw(type[, value[, traceback]]).
static PyObject* coro_throw(PyObject* o, PyObject* const* args, Py_ssize_t nargs) {
    CoroutineObject* self = (CoroutineObject*)o;
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
        return nullptr;
    }
#if PY_VERSION_HEX >= 0x030C0000
    if (nargs > 1 && PyErr_WarnEx(PyExc_DeprecationWarning,
                                  "the (type, exc, tb) signature of throw() is deprecated, "
                                  "use the single-arg signature instead.",
                                  1) < 0)
        return nullptr;
#endif
    if (self->delegate && !self->running && self->frame) {
        PyObject* result;
        if (throw_down(self, args, nargs, &result) == 0) return result;
    }
    Ref exc = thrown_exception(args, nargs);
    if (!exc) return nullptr;
    // Two statements: the order in which a call's arguments are evaluated is
    // unspecified, and `out` holds a value only once step() has run.
    PyObject* out = nullptr;
    PySendResult sr = step(self, nullptr, exc.get(), &out);
    return finish_step(sr, out);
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
        self->running = true;  // the delegate's close must not re-enter us
        rc = close_delegate(d);
        self->running = false;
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
    Py_VISIT(self->module);
    if (self->frame) {
        Task::promise_type& pr = self->frame.promise();
        Py_VISIT(pr.await_value.get());
        if (const Args* a = pr.args) {
            for (const Ref& r : a->values) Py_VISIT(r.get());
            Py_VISIT(a->varargs.get());
            Py_VISIT(a->varkw.get());
            for (const Ref& r : a->held) Py_VISIT(r.get());
            Py_VISIT(a->closure.get());
        }
    }
    return 0;
}

static int coro_clear(PyObject* o) {
    CoroutineObject* self = (CoroutineObject*)o;
    Py_CLEAR(self->delegate);
    Py_CLEAR(self->function);
    destroy_frame(self);
    Py_CLEAR(self->module);
    return 0;
}

static void coro_dealloc(PyObject* o) {
    CoroutineObject* self = (CoroutineObject*)o;
    PyObject_GC_UnTrack(o);
    if (self->weakreflist) PyObject_ClearWeakRefs(o);
    if (self->frame) {  // only a suspended body has something to finalize
        // Tracked while the finalizer runs: it may resurrect the object.
        PyObject_GC_Track(o);
        if (PyObject_CallFinalizerFromDealloc(o) < 0) return;  // resurrected
        PyObject_GC_UnTrack(o);
    }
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
    // The body reads the module it was defined in (or, for a coroutine made
    // by C++ code, the module running now).
    PyObject* module = function ? function_module(function) : nullptr;
    if (!module) module = current_module();
    self->module = Py_XNewRef(module);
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
