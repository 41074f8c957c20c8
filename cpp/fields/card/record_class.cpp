// New record classes for an agent's answer: its top record and the sub-task
// forms inside it.
#include "record_class.hpp"

#include "forms_back.hpp"

namespace zcard {

using namespace zc;

Ref field_spec(PyObject* f, PyObject* name, PyObject* type) {
    Ref missing = module_attr("MISSING");
    Ref field = module_attr("field");
    Ref default_part = attr(f, "default");
    // A keyword-only field stays one: a required field may follow defaulted
    // ones only as such, and make_dataclass refuses it otherwise.
    Ref kw_only = attr_or_null(f, "kw_only");
    bool keyword = kw_only && kw_only.get() == Py_True;
    if (default_part.get() == missing.get()) {
        Ref metadata = attr(f, "metadata");
        Ref factory = attr(f, "default_factory");
        bool factory_set = factory.get() != missing.get();
        if (factory_set && keyword)
            default_part = call(field.get(), {},
                                {{"default_factory", factory.get()}, {"metadata", metadata.get()}, {"kw_only", Py_True}});
        else if (factory_set)
            default_part = call(field.get(), {}, {{"default_factory", factory.get()}, {"metadata", metadata.get()}});
        else if (keyword)
            default_part = call(field.get(), {}, {{"metadata", metadata.get()}, {"kw_only", Py_True}});
        else
            default_part = call(field.get(), {}, {{"metadata", metadata.get()}});
    } else if (keyword) {
        default_part = call(field.get(), {}, {{"default", default_part.get()}, {"kw_only", Py_True}});
    }
    return tuple({name, type, default_part.get()});
}

bool has_default(PyObject* f) {
    Ref missing = module_attr("MISSING");
    return attr(f, "default").get() != missing.get() || attr(f, "default_factory").get() != missing.get();
}

// As `make_dataclass` makes a class, but with the field defaults set on the
// class only once it exists: `type()` calls `__set_name__` on every value of
// a class namespace (a dataclass Field passes the call on to its default),
// and a default of the developer's must not have its hook run with a class
// of ours as the owner. Each default is set as a Field, so the dataclass
// reads the Field back, not a descriptor default through its `__get__`.
Ref make_record(PyObject* name, PyObject* specs, PyObject* module, PyObject* doc, PyObject* walked, PyObject* forms) {
    Ref card = module_attr("Card");
    Ref bases = tuple({card.get()});
    PyObject* meta = (PyObject*)Py_TYPE(card.get());
    Ref namespace_ = call_method(meta, "__prepare__", {name, bases.get()});
    if (PyTuple_GET_SIZE(walked))
        check(PyObject_SetItem(namespace_.get(), cached_name("__post_init__"),
                               forms_to_records_hook(name, walked, forms).get()));
    // The record lives in the card class's module, where the annotation texts
    // it keeps were written, not in the module of whoever called.
    check(PyObject_SetItem(namespace_.get(), cached_name("__module__"), module));
    // A docstring keeps the dataclass from writing one from the signature,
    // which would repr() every default; the real one is set at the end.
    check(PyObject_SetItem(namespace_.get(), cached_name("__doc__"), truth(doc) ? doc : name));
    Ref annotations = new_dict();
    Py_ssize_t n = PyList_GET_SIZE(specs);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* spec = PyList_GET_ITEM(specs, i);  // the list is ours alone
        dict_set(annotations.get(), PyTuple_GET_ITEM(spec, 0), PyTuple_GET_ITEM(spec, 1));
    }
    check(PyObject_SetItem(namespace_.get(), cached_name("__annotations__"), annotations.get()));
    Ref made = call(meta, {name, bases.get(), namespace_.get()});

    Ref field_class = import_attr("dataclasses", "Field");
    Ref field = module_attr("field");
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref spec = Ref::borrow(PyList_GET_ITEM(specs, i));
        if (PyTuple_GET_SIZE(spec.get()) < 3) continue;
        Ref part = Ref::borrow(PyTuple_GET_ITEM(spec.get(), 2));
        if (!PyObject_TypeCheck(part.get(), (PyTypeObject*)field_class.get()))
            part = call(field.get(), {}, {{"default", part.get()}});
        set_attr(made.get(), PyTuple_GET_ITEM(spec.get(), 0), part.get());
    }
    made = call(module_attr("dataclass").get(), {made.get()});
    set_attr(made.get(), "__doc__", doc);
    return made;
}

}  // namespace zcard
