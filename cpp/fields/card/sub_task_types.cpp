// Cards inside a field type become sub-tasks; record classes holding a card
// become their sub-task forms.
#include "sub_task_types.hpp"
#include "replaced_items.hpp"

namespace zcard {

using namespace zc;

namespace {

// Kinship by the MRO alone: no __subclasscheck__ or __subclasshook__ of a
// card class runs, and no ABC cache fills.
bool subtype(PyObject* t, PyObject* base) { return PyType_IsSubtype((PyTypeObject*)t, (PyTypeObject*)base); }

// `a == b` as the interpreter evaluates it (no identity shortcut).
bool eq(PyObject* a, PyObject* b) {
    Ref r = Ref::steal(PyObject_RichCompare(a, b, Py_EQ));
    return truth(r.get());
}

// Values that stand in a type's arguments (Literal's) and are no wrapper.
bool plain_value(PyObject* t) {
    return t == Py_None || PyUnicode_Check(t) || PyLong_Check(t) || PyFloat_Check(t) || PyBytes_Check(t);
}

// A wrapper being walked, for as long as the walk lasts.
class Within {
public:
    Within(std::vector<PyObject*>& stack, PyObject* t) : stack_(stack) { stack_.push_back(t); }
    ~Within() { stack_.pop_back(); }
    Within(const Within&) = delete;
    Within& operator=(const Within&) = delete;

private:
    std::vector<PyObject*>& stack_;
};

// Raises a TypeError of `message`, a new reference (null: the error of making it).
[[noreturn]] void refuse(PyObject* message) {
    check(message);
    Ref hold = Ref::steal(message);
    PyErr_SetObject(PyExc_TypeError, hold.get());
    throw_pending();
}

// Why a card among arguments the library does not read cannot be asked for.
const char* HIDDEN_TAIL =
    "a generic class that is no record, which the schema library describes as an empty schema whatever its "
    "arguments, so no sub-task can be asked for it";
const char* RECORD_TAIL =
    "a generic record whose arguments the schema library never reads (it describes the type parameters in its "
    "fields as empty schemas), so no sub-task can be asked for it";
const char* CLASS_TAIL = "a class, which no answer can give";
const char* PARAMETER_TAIL =
    "a type parameter, which the schema library describes as an empty schema, so no sub-task can be asked for it";

}  // namespace

SubTaskTypes::SubTaskTypes(PyObject* card_class, PyObject* sub_task)
    : card_class_(Ref::borrow(card_class)),
      card_(module_attr("Card")),
      mixin_(module_attr("JsonSchemaMixin")),
      sub_task_(Ref::borrow(sub_task)),
      union_(import_attr("typing", "Union")),
      union_type_(import_attr("types", "UnionType")),
      forward_ref_(import_attr("typing", "ForwardRef")),
      generic_(import_attr("typing", "Generic")),
      annotated_(import_attr("typing", "_AnnotatedAlias")),
      alias_type_(attr_or_null(import("typing").get(), "TypeAliasType")),
      final_(import_attr("typing", "Final")),
      frozen_set_(Ref::borrow((PyObject*)&PyFrozenSet_Type)),
      set_(import_attr("typing", "Set")),
      type_var_(import_attr("typing", "TypeVar")) {
    Ref list = module_attr("List");
    Ref ordered = module_attr("OrderedDict");
    Ref str_task = tuple({(PyObject*)&PyUnicode_Type, sub_task});
    list_of_tasks_ = item(list.get(), sub_task);
    ordered_tasks_ = item(ordered.get(), str_task.get());
}

Ref SubTaskTypes::convert_field(AnnotationScopes& scopes, PyObject* owner, PyObject* name, PyObject* t, Met& met) {
    scopes_ = &scopes;
    owner_ = owner;
    name_ = name;
    field_type_ = t;
    hidden_.clear();
    Ref out;
    try {
        out = convert(t, met);
    } catch (...) {
        if (caught_thread_exit()) throw;
        scopes_ = nullptr;
        throw;
    }
    scopes_ = nullptr;
    return out;
}

Ref SubTaskTypes::convert(PyObject* t, Met& met) {
    NestingGuard guard(" while reading a card field's type");
    if (scopes_ && PyObject_TypeCheck(t, (PyTypeObject*)forward_ref_.get())) {
        // Stays as written unless what it names changes.
        Ref text = attr_or_null(t, "__forward_arg__");
        if (!text || !PyUnicode_Check(text.get())) return {};
        Ref named = scopes_->resolve(owner_, name_, text.get());
        return named ? convert(named.get(), met) : Ref{};
    }
    if (PyType_Check(t)) {
        if (is_card(t)) {
            if (!wrappers_.empty()) refuse_hidden_card(t);
            met.card = true;
            return sub_task_;
        }
        // A card record there sits where the library writes {} as well.
        if (!wrappers_.empty() && subtype(t, card_.get())) refuse_hidden_card(t);
        if (auto form = forms.find(t); form != forms.end()) {
            met.record = true;
            return Ref::borrow(form->second);
        }
        bool record = has_attr(t, "__dataclass_fields__");
        bool schema = subtype(t, mixin_.get());
        if (!record && schema) refuse_undescribed(t);
        met.schema = met.schema || schema;
        if (reached && record) {
            reached->push_back(Ref::borrow(t));
            if (!wrappers_.empty()) hidden_.push_back({Ref::borrow(t), Ref::borrow(wrappers_.front())});
        }
        return {};
    }
    if (PyObject_TypeCheck(t, (PyTypeObject*)type_var_.get())) {
        walk_hidden(t);  // it stands for its bound, which the library never reads
        return {};
    }
    bool is_union = PyObject_TypeCheck(t, (PyTypeObject*)union_type_.get());
    bool is_builtin_alias = Py_IS_TYPE(t, &Py_GenericAliasType);  // list[...], dict[...]
    Ref origin;
    if (!is_union) {
        PyObject* key = nullptr;
        Ref inner = wrapped(t, key);
        if (key) {
            Ref out = see_through(key, inner.get(), met);
            // A generic record's arguments name what its type parameters
            // stand for, which the library describes as {}.
            if (key == t && !PyObject_TypeCheck(t, (PyTypeObject*)annotated_.get()) && PyType_Check(inner.get()) &&
                has_attr(inner.get(), "__dataclass_fields__"))
                walk_hidden(t);
            return out;
        }
        origin = attr_or_null(t, "__origin__");
        if (origin.get() == (PyObject*)&PyType_Type) {
            walk_hidden(t);  // Type[...]: a class
            return {};
        }
        if (origin && origin.get() == final_.get()) {
            Ref args = attr(t, "__args__");
            if (!PyTuple_Check(args.get()) || PyTuple_GET_SIZE(args.get()) != 1) return {};
            return unwrap(PyTuple_GET_ITEM(args.get(), 0), met);
        }
    }
    if (!is_union && !is_builtin_alias && !has_attr(t, "copy_with")) {
        if (plain_value(t)) return {};
        // A NewType: the library describes what it stands for.
        Ref super = attr_or_null(t, "__supertype__");
        return super ? unwrap(super.get(), met) : Ref{};
    }
    if (!is_union && hides(t)) {
        walk_hidden(t);
        return {};
    }
    Ref args = attr_or_null(t, "__args__");
    if (!args || !PyTuple_Check(args.get())) return {};

    Met here;
    Ref converted = replaced_items(args.get(), [&](PyObject* arg) { return convert(arg, here); });
    met.add(here);
    if (!converted) {
        if (!is_union) return {};
        converted = args;
    }
    Ref rebuilt;
    if (is_union) rebuilt = item(union_.get(), converted.get());
    // A set the library describes, with the same JSON.
    else if (here.changed() && origin.get() == frozen_set_.get()) rebuilt = item(set_.get(), converted.get());
    else if (is_builtin_alias) rebuilt = Ref::steal(Py_GenericAlias(attr(t, "__origin__").get(), converted.get()));
    else rebuilt = call_method(t, "copy_with", {converted.get()});
    // An ordered mapping of cards is a list of sub-tasks.
    if (here.card && eq(rebuilt.get(), ordered_tasks_.get())) return list_of_tasks_;
    return rebuilt;
}

// The card base class, or a card class without record fields of its own.
bool SubTaskTypes::is_card(PyObject* t) {
    if (t == card_.get()) return true;
    return subtype(t, card_.get()) && !has_attr(t, "__dataclass_fields__");
}

// What `t` stands for when it is a wrapper around a kind: `Annotated[X, ...]`
// (X), a `type` alias (its value, given the alias's arguments when it takes
// some), a generic card or record given its arguments (`GBox[int]`: the
// class). `key` is set to what names the wrapper (the alias itself for an
// alias given arguments), and stays null for anything else. Null with `key`
// set: an alias whose value does not evaluate.
Ref SubTaskTypes::wrapped(PyObject* t, PyObject*& key) {
    if (PyObject_TypeCheck(t, (PyTypeObject*)annotated_.get())) {
        key = t;
        return attr(t, "__origin__");
    }
    if (alias_type_ && PyObject_TypeCheck(t, (PyTypeObject*)alias_type_.get())) {
        key = t;
        return alias_value(t, nullptr);
    }
    Ref origin = attr_or_null(t, "__origin__");
    if (!origin) return {};
    if (alias_type_ && PyObject_TypeCheck(origin.get(), (PyTypeObject*)alias_type_.get())) {
        Ref value = alias_value(origin.get(), attr_or_null(t, "__args__").get());
        key = origin.get();  // alive: the alias holds it, and the caller holds the alias
        return value;
    }
    if (PyType_Check(origin.get()) && subtype(origin.get(), generic_.get()) &&
        (subtype(origin.get(), card_.get()) || has_attr(origin.get(), "__dataclass_fields__"))) {
        key = t;
        return origin;
    }
    return {};
}

// A `type` alias's value, its parameters replaced by `args` when given.
Ref SubTaskTypes::alias_value(PyObject* alias, PyObject* args) {
    Ref error;
    try {
        Ref value = attr(alias, "__value__");
        if (!args) return value;
        Ref params = attr_or_null(value.get(), "__parameters__");
        if (!params || !PyTuple_Check(params.get()) || PyTuple_GET_SIZE(params.get()) == 0) return value;
        return item(value.get(), args);
    } catch (const PyError& e) {
        if (!e.matches(PyExc_Exception)) throw;
        error = Ref::borrow(e.value());
    }
    // Neither the library nor the SDK could describe the field.
    refuse_unevaluated(alias, std::move(error));
}

// A wrapper stands for what it wraps: when that takes another form in the
// agent's record (a card, a record's form), the wrapper is replaced by it,
// so the schema describes it exactly as the plain kind. Otherwise it stays
// as the library describes it.
Ref SubTaskTypes::see_through(PyObject* key, PyObject* inner, Met& met) {
    if (!inner) return {};
    for (PyObject* w : through_)
        if (w == key) {
            met.self_named = true;  // an alias that names itself
            return {};
        }
    Within within(through_, key);
    Met here;
    Ref converted = convert(inner, here);
    met.add(here);
    if (!here.changed()) return {};
    // Its form would name the alias, which names the plain kind again.
    if (here.self_named) refuse_self_named(key);
    return converted ? converted : Ref::borrow(inner);
}

// What a NewType or Final stands for, when it holds a kind that takes
// another form or a record, which the library would name without defining.
Ref SubTaskTypes::unwrap(PyObject* inner_type, Met& met) {
    Met inner;
    Ref converted = convert(inner_type, inner);
    met.add(inner);
    if (!inner.changed() && !inner.schema) return {};
    met.unwrapped = true;
    return converted ? converted : Ref::borrow(inner_type);
}

// A generic class that is no record, given its arguments: the library
// describes it as `{}`. Its arguments are looked at only to refuse a card
// inside and to list the records they reach.
bool SubTaskTypes::hides(PyObject* t) {
    Ref origin = attr_or_null(t, "__origin__");
    return origin && PyType_Check(origin.get()) && subtype(origin.get(), generic_.get());
}

// What `t` names that the library never reads: its arguments, or a type
// parameter's bound and constraints.
void SubTaskTypes::walk_hidden(PyObject* t) {
    for (PyObject* w : wrappers_)
        if (w == t) return;
    Within within(wrappers_, t);
    std::vector<Ref> parts;
    Ref listed;
    if (PyObject_TypeCheck(t, (PyTypeObject*)type_var_.get())) {
        Ref bound = attr_or_null(t, "__bound__");
        if (bound && bound.get() != Py_None) parts.push_back(bound);
        listed = attr_or_null(t, "__constraints__");
    } else {
        listed = attr_or_null(t, "__args__");
    }
    if (listed && PyTuple_Check(listed.get()))
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(listed.get()); ++i)
            parts.push_back(Ref::borrow(PyTuple_GET_ITEM(listed.get(), i)));
    Met ignored;
    for (const Ref& part : parts) convert(part.get(), ignored);
}

// "<Card>.as_agent(): field '<name>' of <owner> has the type <t>", for the
// field being converted.
Ref SubTaskTypes::field_words(PyObject* t) {
    return field_named(owner_, name_, field_type_ ? field_type_ : t);
}

Ref SubTaskTypes::field_named(PyObject* owner, PyObject* name, PyObject* t) {
    Ref text = Ref::steal(PyUnicode_FromFormat("%S.as_agent(): field '%S' of %S has the type %R",
                                               attr(card_class_.get(), "__qualname__").get(), name ? name : Py_None,
                                               owner ? attr(owner, "__qualname__").get() : Py_None, t));
    check(text.get());
    return text;
}

// The reason a card among the arguments of `wrapper` cannot be asked for.
const char* SubTaskTypes::hidden_tail(PyObject* wrapper) {
    if (PyObject_TypeCheck(wrapper, (PyTypeObject*)type_var_.get())) return PARAMETER_TAIL;
    Ref origin = attr_or_null(wrapper, "__origin__");
    if (origin.get() == (PyObject*)&PyType_Type) return CLASS_TAIL;
    if (origin && PyType_Check(origin.get()) && has_attr(origin.get(), "__dataclass_fields__")) return RECORD_TAIL;
    return HIDDEN_TAIL;
}

void SubTaskTypes::refuse_hidden_card(PyObject* t) {
    PyObject* wrapper = wrappers_.front();
    refuse(PyUnicode_FromFormat("%S, which holds the card %S inside %R, %s", field_words(t).get(),
                                attr(t, "__qualname__").get(), wrapper, hidden_tail(wrapper)));
}

void SubTaskTypes::refuse_self_named(PyObject* alias) {
    refuse(PyUnicode_FromFormat(
        "%S, which reaches a card through the type alias %R that names itself, so no sub-task form can stand for it",
        field_words(alias).get(), alias));
}

void SubTaskTypes::refuse_unevaluated(PyObject* alias, Ref error) {
    Ref kind = attr((PyObject*)Py_TYPE(error.get()), "__qualname__");
    Ref message = Ref::steal(PyUnicode_FromFormat("%S, whose type alias %S does not evaluate (%S: %S), so no schema "
                                                  "can describe it",
                                                  field_words(alias).get(), alias, kind.get(), error.get()));
    check(message.get());
    PyErr_SetObject(PyExc_TypeError, message.get());
    // The alias's own error stays reachable as the cause.
    PyError refused = PyError::fetch();
    PyException_SetCause(refused.value(), error.release());
    throw refused;
}

void SubTaskTypes::refuse_hidden_holder(PyObject* owner, PyObject* name, PyObject* t, const Hidden& h) {
    refuse(PyUnicode_FromFormat("%S, which reaches %S, a record holding a card, inside %R, %s",
                                field_named(owner, name, t).get(), attr(h.cls.get(), "__qualname__").get(),
                                h.wrapper.get(), hidden_tail(h.wrapper.get())));
}

// A schema record that is no dataclass: the library fails on it, deep inside
// and naming neither the card nor the field, so the call stops here first.
void SubTaskTypes::refuse_undescribed(PyObject* t) {
    refuse(PyUnicode_FromFormat(
        "%S.as_agent(): field '%S' of %S has the type %S, which the schema library cannot describe: "
        "a JsonSchemaMixin class that is not a dataclass",
        attr(card_class_.get(), "__qualname__").get(), name_ ? name_ : Py_None,
        owner_ ? attr(owner_, "__qualname__").get() : Py_None, attr(t, "__qualname__").get()));
}

}  // namespace zcard
