// How a class comes to be without its bases or metaclass knowing. Making a
// class calls `__init_subclass__` on the class that follows it in its MRO,
// and a metaclass's `__new__` and `__init__`; a developer's registry or
// check there would see (and keep) a class made only to be described. So:
// - the class that follows is a private empty class made for it alone, whose
//   `__init_subclass__` does nothing (made anew each time, it stands right
//   after the class in the MRO whatever the other bases are);
// - the class is made by `type.__new__` (or ABCMeta's, which adds only its
//   abstract-method bookkeeping) called with the metaclass the bases call
//   for, so that metaclass's own `__new__` and `__init__` are not run.
#include "quiet_class.hpp"

namespace zcard {

using namespace zc;

namespace {

Ref ignore_subclass(Args&) { return none(); }

// A class of no fields and no slots whose `__init_subclass__` does nothing.
Ref silent_base(PyObject* name) {
    FunctionInfo info;
    info.name = "__init_subclass__";
    info.module = require_module();
    Ref hook = make_function(info, Params("__init_subclass__", {req("cls"), var_kwargs("kwargs")}), ignore_subclass);
    Ref as_classmethod = Ref::steal(PyClassMethod_New(hook.get()));
    Ref ns = new_dict();
    dict_set(ns.get(), "__slots__", tuple({}).get());
    dict_set(ns.get(), "__init_subclass__", as_classmethod.get());
    // The schema library looks each class of an MRO up in its module.
    dict_set(ns.get(), "__module__", attr(info.module, "__name__").get());
    Ref no_bases = tuple({});
    return call((PyObject*)&PyType_Type, {name, no_bases.get(), ns.get()});
}

// The most derived metaclass among the bases', as `type` works it out.
PyTypeObject* metaclass_of(PyObject* bases) {
    PyTypeObject* winner = &PyType_Type;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
        PyTypeObject* t = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        if (PyType_IsSubtype(winner, t)) continue;
        if (PyType_IsSubtype(t, winner)) {
            winner = t;
            continue;
        }
        raise(PyExc_TypeError,
              "metaclass conflict: the metaclass of a derived class must be a (non-strict) subclass of the "
              "metaclasses of all its bases");
    }
    return winner;
}

}  // namespace

Ref quiet_class(PyObject* name, PyObject* bases, PyObject* namespace_) {
    if (!PyTuple_Check(bases)) raise(PyExc_TypeError, std::string("Expected tuple, got ") + type_name(bases));
    Py_ssize_t n = PyTuple_GET_SIZE(bases);
    Ref all_bases = Ref::steal(PyTuple_New(n + 1));
    PyTuple_SET_ITEM(all_bases.get(), 0, silent_base(name).release());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* b = PyTuple_GET_ITEM(bases, i);
        Py_INCREF(b);
        PyTuple_SET_ITEM(all_bases.get(), i + 1, b);
    }
    PyTypeObject* meta = metaclass_of(all_bases.get());
    Ref meta_ref = Ref::borrow((PyObject*)meta);
    Ref abc_meta = import_attr("abc", "ABCMeta");
    int abc = PyObject_IsSubclass(meta_ref.get(), abc_meta.get());
    check(abc);
    Ref maker = attr(abc ? abc_meta.get() : (PyObject*)&PyType_Type, "__new__");
    return call(maker.get(), {meta_ref.get(), name, all_bases.get(), namespace_});
}

void set_class_attr(PyObject* cls, PyObject* name, PyObject* value) {
    check(PyType_Type.tp_setattro(cls, name, value));
}

void set_class_attr(PyObject* cls, const char* name, PyObject* value) {
    set_class_attr(cls, cached_name(name), value);
}

}  // namespace zcard
