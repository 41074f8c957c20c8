// A field's default is written into the schema through the record's
// `to_dict(omit_none=..., validate=False)`. Handed the real instance, that
// would fill the real class's caches, and a card's `to_dict` (dataclasses-json
// comes first in a card's bases) takes no such arguments. The copies'
// schema library therefore encodes record values here:
// - a card as its record, as its own `to_dict()` writes it;
// - any other described record through an instance of its copy holding the
//   same field values, so only the copy is written into.
#include "copy_source.hpp"

namespace zcard {

using namespace zc;

namespace {

// An instance of `copy` with the field values of `value`, made without
// running any constructor of the developer's.
Ref as_copy_instance(PyObject* value, PyObject* copy) {
    Ref make = attr((PyObject*)&PyBaseObject_Type, "__new__");
    Ref instance = call(make.get(), {copy});
    Ref own = Ref::steal(PyObject_GenericGetDict(instance.get(), nullptr));
    Ref record_fields = call(module_attr("fields").get(), {value});
    Ref it = Ref::steal(PyObject_GetIter(record_fields.get()));
    while (Ref f = Ref::steal_nullable(PyIter_Next(it.get()))) {
        Ref name = attr(f.get(), "name");
        Ref v = Ref::steal_nullable(PyObject_GetAttr(value, name.get()));
        if (v) {
            dict_set(own.get(), name.get(), v.get());
        } else {
            // A field never set (init=False, no default) stays unset.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
            PyErr_Clear();
        }
    }
    if (PyErr_Occurred()) throw_pending();
    return instance;
}

Ref encode_record(Args& a) {
    PyObject* value = a[1];
    PyObject* omit_none = a[2];
    CopySource& copies = closure_as<CopySource>(a.closure.get());
    PyObject* type = (PyObject*)Py_TYPE(value);
    int card = PyObject_IsSubclass(type, module_attr("Card").get());
    check(card);
    if (card) return call_method(value, "to_dict", {});
    if (copies.described(type)) {
        Ref copy = copies.copy_of(type);
        Ref instance = as_copy_instance(value, copy.get());
        return call_method(instance.get(), "to_dict", {}, {{"omit_none", omit_none}, {"validate", Py_False}});
    }
    return call_method(value, "to_dict", {}, {{"omit_none", omit_none}, {"validate", Py_False}});
}

}  // namespace

Ref default_record_encoder(PyObject* copies) {
    FunctionInfo info;
    info.name = "encode_record";
    info.module = require_module();
    info.closure = copies;
    return make_function(info, Params("encode_record", {req("field_type"), req("value"), req("omit_none")}),
                         encode_record);
}

}  // namespace zcard
