// Declaring a card class from a table: its record fields (name, annotation
// text, default or factory) in declaration order, then its methods and event
// builders in class-body order. `build` makes it the way a class statement
// followed by `@dataclass` does, so every card module reads like the table
// that describes it and none repeats the class-building steps.
#pragma once
#include <functional>
#include <initializer_list>
#include <vector>

#include "function.hpp"
#include "module.hpp"  // ZINDORA_MODULE, which every card module ends with

namespace zc {

// The default of a record field.
struct FieldDefault {
    enum Kind { Required, Value, Factory };
    Kind kind = Required;
    Ref value;  // the default itself, or the zero-argument factory
};
inline FieldDefault required() { return {}; }
// An immutable default (None, a number, a text, a bool).
FieldDefault default_value(PyObject* value);
// A fresh value for every instance: `field(default_factory=factory)`.
FieldDefault default_factory(PyObject* factory);
inline FieldDefault new_dict_default() { return default_factory((PyObject*)&PyDict_Type); }
inline FieldDefault new_list_default() { return default_factory((PyObject*)&PyList_Type); }

struct FieldSpec {
    const char* name;
    const char* annotation;  // source text, stored as written
    FieldDefault default_;
};

// Parameters of a method: `self` first, then `rest`.
Params self_params(const char* name, std::vector<Param> rest = {}, const char* return_annotation = "");

// Builds a payload dictionary from a bound call (self is args[0]).
using PayloadBody = std::function<Ref(Args&)>;

class CardClass {
public:
    CardClass(const char* name, PyObject* module, const char* doc = nullptr);

    // Record fields, in declaration order (before any method).
    CardClass& fields(std::initializer_list<FieldSpec> specs);
    CardClass& field(const char* name, const char* annotation, FieldDefault d = required());

    // Members, in class-body order. `rest` excludes self.
    CardClass& method(const char* name, std::vector<Param> rest, const char* ret, SyncBody body,
                      const char* doc = nullptr);
    CardClass& async_method(const char* name, std::vector<Param> rest, const char* ret, AsyncBody body,
                            const char* doc = nullptr);
    // `create_<x>_event`: checks its arguments, builds the payload, then
    // answers `self.create_event(event_name, payload)`.
    CardClass& event(const char* method_name, const char* event_name, std::vector<Param> rest, PayloadBody payload,
                     const char* ret = "", const char* doc = nullptr);
    // `get_supported_events`: a new list of these names on every call.
    CardClass& supported_events(std::initializer_list<const char*> names, const char* ret = "List[str]");

    // For class methods, static methods, properties and plain attributes.
    ClassBuilder& builder() { return cb_; }

    // type(name, (base,), namespace), then `dataclasses.dataclass(cls)`;
    // the class the decorator returns is added to the module and answered.
    Ref build(PyObject* base);

private:
    ClassBuilder cb_;
    PyObject* module_;  // borrowed: the module being initialised
};

// `from zindora.fields.card import Card`, and the card base class itself.
Ref card_base_class(PyObject* module);

}  // namespace zc
