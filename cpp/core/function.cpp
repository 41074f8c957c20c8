/*
 * Gives C++ callables the shape of Python functions: new_function builds a GC-tracked object whose
 * vectorcall binds the arguments against its Params, then runs a sync body or hands an async body
 * to make_coroutine. For each call, a ModuleScope makes the function's defining module the
 * thread's current module. Closure state lives in a separate GC-tracked object that shows its
 * references to the collector through ClosureState::refs. ClassBuilder collects a namespace of
 * such functions and wrapped descriptors, then calls the most derived metaclass of the bases, much
 * as a class statement does.
 */
#include "function.hpp"

#include <structmember.h>

namespace zc {

// Plain C++ data owned by a FunctionObject and deleted in fn_dealloc. make_function leaves
// async_body empty and make_async_function leaves sync_body empty, so fn_vectorcall picks the call
// path by testing async_body.
struct FunctionImpl {
    Params params;
    SyncBody sync_body;
    AsyncBody async_body;
    bool has_closure = false;  // its body reads Args::closure
};

// vectorcall, weakreflist and dict are reached through offsets stored in FunctionType. name,
// qualname and code are released only in fn_dealloc, so fn_repr and the getters can still read
// them after fn_clear.
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* code;
    PyObject* annotations;
    PyObject* globals;
    PyObject* weakreflist;
    PyObject* defining_module;  // owned
    PyObject* closure;          // owned
    // Null only while new_function is still filling the object, which is why the defaults getters
    // test it.
    FunctionImpl* impl;
};

// ---- the current module -------------------------------------------------------

namespace {
// Per thread: the web framework runs plain functions on worker threads.
thread_local PyObject* current = nullptr;
}  // namespace

PyObject* current_module() noexcept { return current; }

PyObject* require_module() {
    if (!current) raise(PyExc_RuntimeError, "no native module is running");
    return current;
}

// Restoring saved_ on exit makes scopes nest: if a function of module A calls one of module B, B
// is current inside the inner call and A is current again once it returns.
ModuleScope::ModuleScope(PyObject* module) noexcept : saved_(current) {
    if (module) current = module;
}
ModuleScope::~ModuleScope() { current = saved_; }

// Tests the exact type. The result is null for a function made without a module, or for one that
// fn_clear has emptied.
PyObject* function_module(PyObject* fn) noexcept {
    return Py_TYPE(fn) == &FunctionType ? ((FunctionObject*)fn)->defining_module : nullptr;
}

// ---- closures ---------------------------------------------------------------

namespace {
struct ClosureObject {
    PyObject_HEAD
    ClosureState* state;
};

// refs cannot stop early, so rc guards the lambda: after the first nonzero visit result, the
// remaining references are skipped and that code is returned, as Py_VISIT would return it.
int closure_traverse(PyObject* o, visitproc visit, void* arg) {
    ClosureState* st = ((ClosureObject*)o)->state;
    int rc = 0;
    if (st)
        st->refs([&](Ref& r) {
            if (!rc && r) rc = visit(r.get(), arg);
        });
    return rc;
}

int closure_clear(PyObject* o) {
    ClosureState* st = ((ClosureObject*)o)->state;
    // Each reference is emptied before it is released (Ref::reset).
    if (st) st->refs([](Ref& r) { r.reset(); });
    return 0;
}

// Untracking comes first so the collector never traverses a half-destroyed object. The state is
// detached before it is deleted, so this object no longer points at it while its destructor
// releases references.
void closure_dealloc(PyObject* o) {
    PyObject_GC_UnTrack(o);
    ClosureState* st = ((ClosureObject*)o)->state;
    ((ClosureObject*)o)->state = nullptr;
    delete st;
    PyObject_GC_Del(o);
}

// No tp_new is set, so instances come only from wrap_closure. The type is readied lazily on first
// use.
PyTypeObject ClosureType = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "zindora.native_closure";
    t.tp_basicsize = sizeof(ClosureObject);
    t.tp_dealloc = closure_dealloc;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = closure_traverse;
    t.tp_clear = closure_clear;
    return t;
}();
}  // namespace

// If allocation fails, the unique_ptr still owns the state and frees it. Tracking starts only
// after the state pointer is stored, so closure_traverse never reads an unset field.
Ref wrap_closure(std::unique_ptr<ClosureState> state) {
    if (!PyType_HasFeature(&ClosureType, Py_TPFLAGS_READY)) check(PyType_Ready(&ClosureType));
    ClosureObject* self = PyObject_GC_New(ClosureObject, &ClosureType);
    if (!self) throw_pending();
    self->state = state.release();
    PyObject_GC_Track((PyObject*)self);
    return Ref::steal((PyObject*)self);
}

// Raises SystemError for a null pointer or for any object of another type.
ClosureState* closure_state(PyObject* wrapped) {
    if (!wrapped || Py_TYPE(wrapped) != &ClosureType) raise(PyExc_SystemError, "not a native closure");
    ClosureState* st = ((ClosureObject*)wrapped)->state;
    if (!st) raise(PyExc_SystemError, "native closure already released");
    return st;
}

// ---- functions ----------------------------------------------------------------

static PyObject* fn_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    FunctionObject* self = (FunctionObject*)callable;
    // The scope is opened before the arguments are bound, so binding errors and the sync body both
    // run with the defining module current. If defining_module was cleared, the caller's module
    // stays current.
    ModuleScope scope(self->defining_module);
    return boundary([&]() -> Ref {
        // The collector may clear a function in a cycle before it is freed,
        // and a finalizer may still call it then.
        if (self->impl->has_closure && !self->closure) raise(PyExc_RuntimeError, "native function already cleared");
        // PyVectorcall_NARGS strips the offset flag from nargsf. Binding happens here, before any
        // coroutine exists, so an async function reports bad arguments when it is called, not when
        // it is awaited.
        Args bound = self->impl->params.bind(args, PyVectorcall_NARGS(nargsf), kwnames);
        if (self->closure) bound.closure = Ref::borrow(self->closure);
        if (self->impl->async_body)
            return make_coroutine(self->impl->async_body(std::move(bound)), callable, self->name, self->qualname);
        return self->impl->sync_body(bound);
    });
}

// Looked up on the class (obj null or None), this yields the function itself. On an instance it
// yields a bound method, so the body sees the instance as its first positional argument.
static PyObject* fn_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

// Visits only the fields that can take part in a cycle. After fn_clear empties them, a function
// that was given a closure refuses calls (see fn_vectorcall).
static int fn_traverse(PyObject* o, visitproc visit, void* arg) {
    FunctionObject* self = (FunctionObject*)o;
    Py_VISIT(self->dict);
    Py_VISIT(self->module);
    Py_VISIT(self->doc);
    Py_VISIT(self->annotations);
    Py_VISIT(self->globals);
    Py_VISIT(self->defining_module);
    Py_VISIT(self->closure);
    return 0;
}

static int fn_clear(PyObject* o) {
    FunctionObject* self = (FunctionObject*)o;
    Py_CLEAR(self->dict);
    Py_CLEAR(self->module);
    Py_CLEAR(self->doc);
    Py_CLEAR(self->annotations);
    Py_CLEAR(self->globals);
    Py_CLEAR(self->defining_module);
    Py_CLEAR(self->closure);
    return 0;
}

// Weak references are cleared while every field is still intact. Fields are released next, then
// impl, whose bodies and params may hold C++ state, and finally the memory.
static void fn_dealloc(PyObject* o) {
    FunctionObject* self = (FunctionObject*)o;
    PyObject_GC_UnTrack(o);
    if (self->weakreflist) PyObject_ClearWeakRefs(o);
    fn_clear(o);
    Py_CLEAR(self->name);
    Py_CLEAR(self->qualname);
    Py_CLEAR(self->code);
    delete self->impl;
    PyObject_GC_Del(o);
}

// %U needs a str; set_text keeps qualname one.
static PyObject* fn_repr(PyObject* o) {
    return PyUnicode_FromFormat("<function %U at %p>", ((FunctionObject*)o)->qualname, o);
}

// Deletion (v null) is refused along with non-strings, so name and qualname stay non-null strings
// after creation. Py_SETREF releases the old value only after the new one is stored.
static int set_text(PyObject** slot, PyObject* v, const char* what) {
    if (!v || !PyUnicode_Check(v)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_INCREF(v);
    Py_SETREF(*slot, v);
    return 0;
}

static PyObject* get_name(PyObject* o, void*) { return Py_NewRef(((FunctionObject*)o)->name); }
static int set_name(PyObject* o, PyObject* v, void*) { return set_text(&((FunctionObject*)o)->name, v, "__name__"); }
static PyObject* get_qualname(PyObject* o, void*) { return Py_NewRef(((FunctionObject*)o)->qualname); }
static int set_qualname(PyObject* o, PyObject* v, void*) {
    return set_text(&((FunctionObject*)o)->qualname, v, "__qualname__");
}

static PyObject* get_slot(PyObject* v) { return Py_NewRef(v ? v : Py_None); }
// Deletion stores None rather than null, so get_slot sees null only in a field that new_function
// left unset, such as globals when no module was given.
static int set_slot(PyObject** slot, PyObject* v) {
    Py_XINCREF(v);
    Py_XSETREF(*slot, v ? v : Py_NewRef(Py_None));
    return 0;
}
static PyObject* get_module(PyObject* o, void*) { return get_slot(((FunctionObject*)o)->module); }
static int set_module(PyObject* o, PyObject* v, void*) { return set_slot(&((FunctionObject*)o)->module, v); }
static PyObject* get_doc(PyObject* o, void*) { return get_slot(((FunctionObject*)o)->doc); }
static int set_doc(PyObject* o, PyObject* v, void*) { return set_slot(&((FunctionObject*)o)->doc, v); }
static PyObject* get_annotations(PyObject* o, void*) {
    FunctionObject* self = (FunctionObject*)o;
    // If PyDict_New fails, the field stays null, and Py_XNewRef returns null with the error set.
    if (!self->annotations) self->annotations = PyDict_New();
    return Py_XNewRef(self->annotations);
}
static int set_annotations(PyObject* o, PyObject* v, void*) {
    if (v && v != Py_None && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    return set_slot(&((FunctionObject*)o)->annotations, v == Py_None ? nullptr : v);
}
static PyObject* get_code(PyObject* o, void*) { return Py_NewRef(((FunctionObject*)o)->code); }
// Defaults as a Python function shows them: a tuple of the positional ones,
// a dict of the keyword-only ones, None where there are none.
static PyObject* get_defaults(PyObject* o, void*) {
    FunctionObject* self = (FunctionObject*)o;
    // impl is null only during new_function, before the bodies are attached.
    if (!self->impl) Py_RETURN_NONE;
    return boundary([&]() -> Ref {
        Ref defaults = new_list();
        for (const Param& p : self->impl->params.params())
            if (p.kind == Kind::PositionalOrKeyword && p.default_) list_append(defaults.get(), p.default_.get());
        if (PyList_GET_SIZE(defaults.get()) == 0) return none();
        return Ref::steal(PyList_AsTuple(defaults.get()));
    });
}
static PyObject* get_kwdefaults(PyObject* o, void*) {
    FunctionObject* self = (FunctionObject*)o;
    if (!self->impl) Py_RETURN_NONE;
    return boundary([&]() -> Ref {
        Ref defaults = new_dict();
        for (const Param& p : self->impl->params.params())
            if (p.kind == Kind::KeywordOnly && p.default_) dict_set(defaults.get(), p.name.c_str(), p.default_.get());
        if (PyDict_GET_SIZE(defaults.get()) == 0) return none();
        return defaults;
    });
}
static PyObject* get_globals(PyObject* o, void*) { return get_slot(((FunctionObject*)o)->globals); }

// __code__, __defaults__, __kwdefaults__ and __globals__ have no setter, so assigning to them
// raises AttributeError. __dict__ uses the generic accessors through tp_dictoffset.
static PyGetSetDef fn_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, nullptr, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// tp_call routes ordinary calls through each object's vectorcall pointer.
// Py_TPFLAGS_METHOD_DESCRIPTOR lets the interpreter call a method on an instance by passing self
// as the first argument, without building the bound method that fn_descr_get would return.
PyTypeObject FunctionType = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "zindora.native_function";
    t.tp_basicsize = sizeof(FunctionObject);
    t.tp_dealloc = fn_dealloc;
    t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    t.tp_repr = fn_repr;
    t.tp_call = PyVectorcall_Call;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_traverse = fn_traverse;
    t.tp_clear = fn_clear;
    t.tp_weaklistoffset = offsetof(FunctionObject, weakreflist);
    t.tp_getset = fn_getset;
    t.tp_descr_get = fn_descr_get;
    t.tp_dictoffset = offsetof(FunctionObject, dict);
    return t;
}();

// CoroutineType is readied here as well, since async functions return its instances. If either
// PyType_Ready call fails, check throws before ready is set, so the next call tries again.
static void ready_types() {
    static bool ready = false;
    if (ready) return;
    check(PyType_Ready(&FunctionType));
    check(PyType_Ready(&CoroutineType));
    ready = true;
}

// An empty code object named after the function; coroutine functions get
// CO_COROUTINE in its flags.
static Ref make_code(const std::string& name, PyObject* module, bool is_async) {
    // This file name is used when there is no module, or when the module's __file__ is missing or
    // not a str.
    std::string file = "<zindora native>";
    if (module) {
        if (Ref f = attr_or_null(module, "__file__"); f && PyUnicode_Check(f.get())) file = utf8(f.get());
    }
    PyCodeObject* code = PyCode_NewEmpty(file.c_str(), name.c_str(), 0);
    if (!code) throw_pending();
    Ref c = Ref::steal((PyObject*)code);
    // CO_COROUTINE is OR-ed into the empty code object's own flags. Code objects are immutable, so
    // replace returns a new one carrying the flags.
    Ref flags = Ref::steal(PyLong_FromLong(code->co_flags | (is_async ? CO_COROUTINE : 0)));
    Ref replace = attr(c.get(), "replace");
    return call(replace.get(), {}, {{"co_flags", flags.get()}});
}

static Ref new_function(const FunctionInfo& info, Params params, SyncBody sync_body, AsyncBody async_body) {
    ready_types();
    bool is_async = (bool)async_body;
    Ref code = make_code(info.name, info.module, is_async);
    Ref signature = params.signature();
    Ref annotations = params.annotations();
    // Everything that can fail without the object (code, signature, annotations) is done first.
    // Every pointer field is then set to its value or to null before the steal, so if a later step
    // throws, fn's release reaches fn_dealloc, which copes with null fields. Tracking comes last,
    // so the collector never sees a partly built object.
    FunctionObject* self = PyObject_GC_New(FunctionObject, &FunctionType);
    if (!self) throw_pending();
    self->vectorcall = fn_vectorcall;
    self->dict = nullptr;
    self->name = nullptr;
    self->qualname = nullptr;
    self->module = nullptr;
    self->doc = nullptr;
    self->code = code.release();
    self->annotations = annotations.release();
    self->globals = nullptr;
    self->weakreflist = nullptr;
    self->defining_module = Py_XNewRef(info.module);
    self->closure = Py_XNewRef(info.closure);
    self->impl = nullptr;
    Ref fn = Ref::steal((PyObject*)self);
    self->name = str(info.name).release();
    // An empty qualname falls back to the name.
    self->qualname = str(info.qualname.empty() ? info.name : info.qualname).release();
    self->doc = info.doc ? str(info.doc).release() : Py_NewRef(Py_None);
    if (info.module) {
        // __module__ takes the module's __name__, and __globals__ takes the module's dictionary.
        self->module = attr(info.module, "__name__").release();
        self->globals = Py_NewRef(PyModule_GetDict(info.module));
    } else {
        self->module = Py_NewRef(Py_None);
    }
    self->impl = new FunctionImpl{std::move(params), std::move(sync_body), std::move(async_body), info.closure != nullptr};
    self->dict = new_dict().release();
    // Storing __signature__ in the instance dict lets inspect.signature find it there.
    dict_set(self->dict, "__signature__", signature.get());
    PyObject_GC_Track((PyObject*)self);
    return fn;
}

// The empty AsyncBody passed here makes fn_vectorcall take the sync path.
Ref make_function(const FunctionInfo& info, Params params, SyncBody body) {
    return new_function(info, std::move(params), std::move(body), nullptr);
}

Ref make_async_function(const FunctionInfo& info, Params params, AsyncBody body) {
    return new_function(info, std::move(params), nullptr, std::move(body));
}

bool is_native_function(PyObject* o) noexcept { return Py_TYPE(o) == &FunctionType; }

// ---- classes ---------------------------------------------------------------

ClassBuilder::ClassBuilder(const char* name, PyObject* module, const char* doc)
    : name_(name), module_(module), ns_(new_dict()) {
    // __module__ and __qualname__ are stored first, so they come before every member in namespace
    // order, as in a class body.
    dict_set(ns_.get(), "__module__", zc::attr(module, "__name__").get());
    dict_set(ns_.get(), "__qualname__", str(name).get());
    if (doc) dict_set(ns_.get(), "__doc__", str(doc).get());
}

FunctionInfo ClassBuilder::info(const char* name, const char* doc) const {
    FunctionInfo fi;
    fi.name = name;
    fi.qualname = name_ + "." + name;
    fi.module = module_;
    fi.doc = doc;
    return fi;
}

// The annotations dict is placed in the namespace on the first call, at that position. Later calls
// add text entries to the same dict object.
ClassBuilder& ClassBuilder::annotate(const char* name, const char* text) {
    if (!annotations_) {
        annotations_ = new_dict();
        dict_set(ns_.get(), "__annotations__", annotations_.get());
    }
    dict_set(annotations_.get(), name, str(text).get());
    return *this;
}

// Setting a name again replaces its value but keeps its first position.
ClassBuilder& ClassBuilder::attr(const char* name, PyObject* value) {
    dict_set(ns_.get(), name, value);
    return *this;
}

ClassBuilder& ClassBuilder::method(const char* name, Params params, SyncBody body, const char* doc) {
    return attr(name, make_function(info(name, doc), std::move(params), std::move(body)).get());
}

ClassBuilder& ClassBuilder::async_method(const char* name, Params params, AsyncBody body, const char* doc) {
    return attr(name, make_async_function(info(name, doc), std::move(params), std::move(body)).get());
}

// Wraps the function with the named builtin. A property calls its native getter with the instance
// as its first argument.
static ClassBuilder& wrapped(ClassBuilder& cb, const char* wrapper, const char* name, Ref fn) {
    Ref w = call(import_attr("builtins", wrapper).get(), {fn.get()});
    return cb.attr(name, w.get());
}

ClassBuilder& ClassBuilder::classmethod(const char* name, Params params, SyncBody body, const char* doc,
                                        PyObject* closure) {
    FunctionInfo fi = info(name, doc);
    fi.closure = closure;
    return wrapped(*this, "classmethod", name, make_function(fi, std::move(params), std::move(body)));
}

ClassBuilder& ClassBuilder::staticmethod(const char* name, Params params, SyncBody body, const char* doc) {
    return wrapped(*this, "staticmethod", name, make_function(info(name, doc), std::move(params), std::move(body)));
}

ClassBuilder& ClassBuilder::property(const char* name, Params params, SyncBody body, const char* doc) {
    return wrapped(*this, "property", name, make_function(info(name, doc), std::move(params), std::move(body)));
}

// Example: bases (A, B), where type(A) is a metaclass M derived from type and type(B) is type,
// pick M. Two unrelated metaclasses raise TypeError. No bases at all leave type.
Ref ClassBuilder::build(std::initializer_list<PyObject*> bases) {
    Ref bases_t = tuple(bases);
    // The most derived metaclass among the bases, as a class statement picks it.
    PyTypeObject* winner = &PyType_Type;
    for (PyObject* b : bases) {
        PyTypeObject* mt = Py_TYPE(b);
        if (PyType_IsSubtype(winner, mt)) continue;
        if (PyType_IsSubtype(mt, winner)) {
            winner = mt;
            continue;
        }
        raise(PyExc_TypeError, "metaclass conflict");
    }
    // __prepare__ is called only for a metaclass other than type. PyDict_Update needs the prepared
    // mapping to be a dict, and the collected entries are added after whatever that mapping
    // already holds.
    if (Ref prepare = attr_or_null((PyObject*)winner, "__prepare__"); prepare && winner != &PyType_Type) {
        Ref prepared = call(prepare.get(), {str(name_).get(), bases_t.get()});
        check(PyDict_Update(prepared.get(), ns_.get()));
        ns_ = prepared;
    }
    return call((PyObject*)winner, {str(name_).get(), bases_t.get(), ns_.get()});
}

// Without a qualname, the function's qualname is its name. PyModule_AddObjectRef adds its own
// reference, and fn drops this one on return.
void add_function(PyObject* module, const char* name, Params params, SyncBody body, const char* doc) {
    FunctionInfo fi;
    fi.name = name;
    fi.module = module;
    fi.doc = doc;
    Ref fn = make_function(fi, std::move(params), std::move(body));
    check(PyModule_AddObjectRef(module, name, fn.get()));
}

void import_names(PyObject* target, const char* module, std::initializer_list<const char*> names) {
    Ref m = import(module);
    for (const char* n : names) set_attr(target, n, attr(m.get(), n).get());
}

// Without as_name, as in `import a.b.c`, the target gets "a" bound to the top-level package. When
// the name has no dot, find returns npos and substr keeps the whole name.
void import_module_into(PyObject* target, const char* module, const char* as_name) {
    Ref m = import(module);
    if (as_name) {
        set_attr(target, as_name, m.get());
        return;
    }
    std::string top(module);
    top = top.substr(0, top.find('.'));
    set_attr(target, top.c_str(), import(top.c_str()).get());
}

}  // namespace zc
