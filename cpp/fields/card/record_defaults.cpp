// The schema library writes a field's default (and its examples) through the
// described class's `_encode_field`, which asks a record value for its
// `to_dict(omit_none=..., validate=False)`. A card's `to_dict` is
// dataclasses-json's, which takes no such arguments, so a card whose default
// is a card could not be described at all. Card answers for card values:
// each is written as its own `to_dict()` writes it, the card's record.
#include "card.hpp"

namespace zcard {

using namespace zc;

namespace {

Ref encode_field(Args& a) {
    PyObject* cls = a[0];
    PyObject* value = a[2];
    Ref card = module_attr("Card");
    if (PyType_IsSubtype(Py_TYPE(value), (PyTypeObject*)card.get())) return call_method(value, "to_dict", {});
    // Anything else as the library writes it, through the next class in the MRO.
    Ref next = call((PyObject*)&PySuper_Type, {card.get(), cls});
    return call(attr(next.get(), "_encode_field").get(), {a[1], value, a[3]});
}

}  // namespace

void add_encode_field(ClassBuilder& cb) {
    cb.classmethod("_encode_field",
                   Params("_encode_field", {req("cls"), req("field_type", "Any"), req("value", "Any"),
                                            req("omit_none", "bool")},
                          "Any"),
                   encode_field);
}

}  // namespace zcard
