// Annotation texts of card fields, evaluated in the module that wrote them.
#include "annotation_scopes.hpp"

namespace zcard {

using namespace zc;

namespace {

// Texts inside texts are read this deep, no deeper.
constexpr int MAX_QUOTING = 8;
// Compiled texts kept at most.
constexpr Py_ssize_t MAX_CACHED_TEXTS = 4096;

// The `__module__` of the nearest class in the MRO whose own annotations hold
// `name`, else that of `cls`.
Ref declaring_module(PyObject* cls, PyObject* name) {
    Ref mro = attr(cls, "__mro__");
    Ref it = Ref::steal(PyObject_GetIter(mro.get()));
    while (Ref c = Ref::steal_nullable(PyIter_Next(it.get()))) {
        Ref own = attr(c.get(), "__dict__");
        Ref annotations = call_method(own.get(), "get", {cached_name("__annotations__"), Py_None});
        if (PyDict_Check(annotations.get()) && dict_get(annotations.get(), name)) return attr(c.get(), "__module__");
    }
    if (PyErr_Occurred()) throw_pending();
    return attr(cls, "__module__");
}

}  // namespace

AnnotationScopes::AnnotationScopes(PyObject* code_cache)
    : eval_(import_attr("builtins", "eval")),
      parse_(import_attr("ast", "parse")),
      compile_(import_attr("builtins", "compile")),
      union_rewrite_(import_attr("dataclasses_jsonschema.type_hints", "RewriteUnionTypes")),
      union_(import_attr("typing", "Union")),
      code_cache_(Ref::borrow(code_cache)),
      copies_(new_dict()) {}

// A text compiled as the schema library evaluates annotation texts: an
// `a | b` in it becomes `typing.Union[a, b]`. A plain evaluation would make
// `List[str | Card]` hold a `types.UnionType`, and typing's caches, which
// take the two unions for equal, would hand that very object to the library
// when it reads the same text later: it would then answer otherwise than in
// a process where no agent was made.
Ref AnnotationScopes::compiled(PyObject* text) {
    bool cached = PyUnicode_CheckExact(text);  // a text of our own kind hashes as we expect
    if (cached)
        if (PyObject* known = dict_get(code_cache_.get(), text)) return Ref::borrow(known);
    Ref source = Ref::borrow(text);
    // Only an `|` can make a union to rewrite.
    Py_ssize_t bar = PyUnicode_FindChar(text, '|', 0, PY_SSIZE_T_MAX, 1);
    if (bar == -2) throw_pending();
    if (bar >= 0) {
        Ref tree = call(parse_.get(), {text, str("<unknown>").get(), str("eval").get()});
        Ref rewrite = call(union_rewrite_.get());
        tree = call_method(rewrite.get(), "visit", {tree.get()});
        if (truth(attr(rewrite.get(), "rewritten").get())) source = tree;
    }
    Ref code = call(compile_.get(), {source.get(), str("<unknown>").get(), str("eval").get()},
                    {{"dont_inherit", Py_True}});
    // Texts are the program's annotations; a program that makes them up
    // without end gets its cache started afresh now and then.
    if (!cached) return code;
    if (PyDict_GET_SIZE(code_cache_.get()) >= MAX_CACHED_TEXTS) PyDict_Clear(code_cache_.get());
    dict_set(code_cache_.get(), text, code.get());
    return code;
}

Ref AnnotationScopes::evaluate(PyObject* text, PyObject* scope) {
    Ref code = compiled(text);
    return call(eval_.get(), {code.get(), scope});
}

Ref AnnotationScopes::resolve(PyObject* cls, PyObject* name, PyObject* text) {
    Ref scope = scope_of(declaring_module(cls, name).get());
    if (!scope) return {};
    // A type quoted once more under postponed evaluation ('BoxCard' written
    // as a text becomes the text "'BoxCard'") evaluates to a text: read on.
    Ref value = Ref::borrow(text);
    try {
        for (int depth = 0; depth < MAX_QUOTING && PyUnicode_Check(value.get()); ++depth)
            value = evaluate(value.get(), scope.get());
    } catch (const PyError& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return {};
    }
    return PyUnicode_Check(value.get()) ? Ref{} : value;
}

// A copy of the globals of the loaded module `module_name`, or null.
Ref AnnotationScopes::scope_of(PyObject* module_name) {
    if (!PyUnicode_Check(module_name)) return {};
    if (PyObject* known = dict_get(copies_.get(), module_name)) return Ref::borrow(known);
    PyObject* module = dict_get(PyImport_GetModuleDict(), module_name);
    if (!module) return {};
    Ref hold = Ref::borrow(module);  // the module dict may drop it while we read
    Ref globals = attr_or_null(hold.get(), "__dict__");
    if (!globals || !PyDict_Check(globals.get())) return {};
    Ref copy = Ref::steal(PyDict_Copy(globals.get()));
    dict_set(copy.get(), "_Union", union_.get());  // what a rewritten union names
    dict_set(copies_.get(), module_name, copy.get());
    return copy;
}

}  // namespace zcard
