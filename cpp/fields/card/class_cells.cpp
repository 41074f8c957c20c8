// Zero-argument super() in a method reads the method's `__class__` cell; in
// a copy of the class it must name the copy, or super(cls, copy) fails.
#include "class_cells.hpp"

namespace zcard {

using namespace zc;

namespace {

// Index of the `__class__` free variable of `fn`'s code holding `cls`, or -1.
Py_ssize_t class_cell(PyObject* fn, PyObject* cls) {
    // Works out where `fn` keeps its `__class__` cell; any failure of the lookup gives -1, which
    // leaves the function as it is.
    Ref code = Ref::borrow(PyFunction_GetCode(fn));
    Ref closure_ref = Ref::borrow(PyFunction_GetClosure(fn));
    PyObject* closure = closure_ref.get();
    // A function with no free variables has no closure tuple, so it cannot be using zero-argument
    // super().
    if (!code || !closure || !PyTuple_Check(closure)) return -1;
    Ref freevars = attr(code.get(), "co_freevars");
    if (!PyTuple_Check(freevars.get())) return -1;
    // Names in co_freevars pair with closure cells by position; the shorter length bounds the
    // walk.
    Py_ssize_t n = std::min(PyTuple_GET_SIZE(freevars.get()), PyTuple_GET_SIZE(closure));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* var = PyTuple_GET_ITEM(freevars.get(), i);
        if (!PyUnicode_Check(var) || PyUnicode_CompareWithASCIIString(var, "__class__") != 0) continue;
        PyObject* cell = PyTuple_GET_ITEM(closure, i);
        if (!PyCell_Check(cell)) return -1;
        // Only the first `__class__` name is looked at; a cell holding some other class gives -1.
        return PyCell_GET(cell) == cls ? i : -1;
    }
    return -1;
}

// A new function like `fn`, whose cell `index` holds `copy`.
Ref function_for_copy(PyObject* fn, Py_ssize_t index, PyObject* copy) {
    // Called only once class_cell has found `index`, so the closure is a tuple here.
    PyObject* closure = PyFunction_GetClosure(fn);
    Py_ssize_t n = PyTuple_GET_SIZE(closure);
    Ref cells = Ref::steal(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Every other cell is the original's own object, so state shared through closures stays
        // shared between the two functions.
        PyObject* c = i == index ? PyCell_New(copy) : Py_NewRef(PyTuple_GET_ITEM(closure, i));
        if (!c) throw_pending();
        PyTuple_SET_ITEM(cells.get(), i, c);
    }
    Ref made = Ref::steal(
        PyFunction_NewWithQualName(PyFunction_GetCode(fn), PyFunction_GetGlobals(fn), attr(fn, "__qualname__").get()));
    // A function made from bare code has no defaults, so both kinds are copied over.
    if (PyObject* d = PyFunction_GetDefaults(fn)) check(PyFunction_SetDefaults(made.get(), d));
    if (PyObject* d = PyFunction_GetKwDefaults(fn)) check(PyFunction_SetKwDefaults(made.get(), d));
    check(PyFunction_SetClosure(made.get(), cells.get()));
    for (const char* name : {"__name__", "__doc__", "__module__", "__annotations__"})
        set_attr(made.get(), name, attr(fn, name).get());
    // A non-empty attribute dict is copied shallowly, so setting attributes on one function leaves
    // the other unchanged.
    Ref own = attr(fn, "__dict__");
    if (PyDict_Check(own.get()) && PyDict_GET_SIZE(own.get()))
        set_attr(made.get(), "__dict__", Ref::steal(PyDict_Copy(own.get())).get());
    return made;
}

Ref rebound_function(PyObject* fn, PyObject* cls, PyObject* copy) {
    // Null means "unchanged", which is also the answer for builtins and other callables.
    if (!PyFunction_Check(fn)) return {};
    Py_ssize_t index = class_cell(fn, cls);
    return index < 0 ? Ref{} : function_for_copy(fn, index, copy);
}

}  // namespace

Ref rebound_to_copy(PyObject* value, PyObject* cls, PyObject* copy) {
    if (PyFunction_Check(value)) return rebound_function(value, cls, copy);
    // Exact type tests: a subclass of classmethod, staticmethod or property gives null.
    bool is_class = Py_IS_TYPE(value, &PyClassMethod_Type), is_static = Py_IS_TYPE(value, &PyStaticMethod_Type);
    if (is_class || is_static) {
        Ref fn = attr(value, "__func__");
        Ref made = rebound_function(fn.get(), cls, copy);
        if (!made) return {};
        return Ref::steal(is_class ? PyClassMethod_New(made.get()) : PyStaticMethod_New(made.get()));
    }
    if (Py_IS_TYPE(value, &PyProperty_Type)) {
        // Accessors that are None are not functions, so they pass through as they are; with only
        // fget rebound the result is property(new fget, None, None, doc).
        Ref parts[3] = {attr(value, "fget"), attr(value, "fset"), attr(value, "fdel")};
        bool changed = false;
        for (Ref& p : parts) {
            if (Ref made = rebound_function(p.get(), cls, copy)) {
                p = made;
                changed = true;
            }
        }
        // Null keeps the caller on the original property.
        if (!changed) return {};
        return call((PyObject*)&PyProperty_Type, {parts[0].get(), parts[1].get(), parts[2].get(), attr(value, "__doc__").get()});
    }
    return {};
}

}  // namespace zcard
