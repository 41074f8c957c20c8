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

const char* HIDDEN_TAIL =
    "a generic class that is no record, which the schema library describes as an empty schema whatever its "
    "arguments, so no sub-task can be asked for it";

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
      alias_type_(attr_or_null(import("typing").get(), "TypeAliasType")) {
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
            if (!wrappers_.empty()) hidden_.push_back(Ref::borrow(t));
        }
        return {};
    }
    bool is_union = PyObject_TypeCheck(t, (PyTypeObject*)union_type_.get());
    bool is_builtin_alias = Py_IS_TYPE(t, &Py_GenericAliasType);  // list[...], dict[...]
    if (!is_union) {
        PyObject* key = nullptr;
        Ref inner = wrapped(t, key);
        if (key) return see_through(key, inner.get(), met);
    }
    if (!is_union && !is_builtin_alias && !has_attr(t, "copy_with")) {
        if (plain_value(t)) return {};
        // A NewType: the library describes what it stands for.
        Ref super = attr_or_null(t, "__supertype__");
        if (!super) return {};
        Met inner;
        Ref converted = convert(super.get(), inner);
        met.add(inner);
        if (!inner.changed() && !inner.schema) return {};
        met.unwrapped = true;
        return converted ? converted : super;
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
    try {
        Ref value = attr(alias, "__value__");
        if (!args) return value;
        Ref params = attr_or_null(value.get(), "__parameters__");
        if (!params || !PyTuple_Check(params.get()) || PyTuple_GET_SIZE(params.get()) == 0) return value;
        return item(value.get(), args);
    } catch (const PyError& e) {
        // A value that does not evaluate holds nothing the library reads.
        if (!e.matches(PyExc_Exception)) throw;
        return {};
    }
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

// A generic class that is no record, given its arguments: the library
// describes it as `{}`. Its arguments are looked at only to refuse a card
// inside and to list the records they reach.
bool SubTaskTypes::hides(PyObject* t) {
    Ref origin = attr_or_null(t, "__origin__");
    return origin && PyType_Check(origin.get()) && subtype(origin.get(), generic_.get());
}

void SubTaskTypes::walk_hidden(PyObject* t) {
    for (PyObject* w : wrappers_)
        if (w == t) return;
    Within within(wrappers_, t);
    Met ignored;
    Ref args = attr_or_null(t, "__args__");
    if (!args || !PyTuple_Check(args.get())) return;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args.get()); ++i) {
        PyObject* arg = PyTuple_GET_ITEM(args.get(), i);
        Ref hold = Ref::borrow(arg);
        convert(hold.get(), ignored);
    }
}

void SubTaskTypes::refuse_hidden_card(PyObject* t) {
    refuse(PyUnicode_FromFormat("%S.as_agent(): field '%S' of %S has the type %R, which holds the card %S inside %R, %s",
                                attr(card_class_.get(), "__qualname__").get(), name_ ? name_ : Py_None,
                                owner_ ? attr(owner_, "__qualname__").get() : Py_None,
                                field_type_ ? field_type_ : t, attr(t, "__qualname__").get(), wrappers_.front(),
                                HIDDEN_TAIL));
}

void SubTaskTypes::refuse_self_named(PyObject* alias) {
    refuse(PyUnicode_FromFormat(
        "%S.as_agent(): field '%S' of %S has the type %R, which reaches a card through the type alias %R that names "
        "itself, so no sub-task form can stand for it",
        attr(card_class_.get(), "__qualname__").get(), name_ ? name_ : Py_None,
        owner_ ? attr(owner_, "__qualname__").get() : Py_None, field_type_ ? field_type_ : alias, alias));
}

void SubTaskTypes::refuse_hidden_holder(PyObject* owner, PyObject* name, PyObject* t, PyObject* holder) {
    refuse(PyUnicode_FromFormat(
        "%S.as_agent(): field '%S' of %S has the type %R, which reaches %S, a record holding a card, through a "
        "wrapper: %s",
        attr(card_class_.get(), "__qualname__").get(), name, attr(owner, "__qualname__").get(), t,
        attr(holder, "__qualname__").get(), HIDDEN_TAIL));
}

// A schema record that is no dataclass: the library fails on it, deep inside
// and naming neither the card nor the field, so the call stops here first.
void SubTaskTypes::refuse_undescribed(PyObject* t) {
    Ref message = Ref::steal(PyUnicode_FromFormat(
        "%S.as_agent(): field '%S' of %S has the type %S, which the schema library cannot describe: "
        "a JsonSchemaMixin class that is not a dataclass",
        attr(card_class_.get(), "__qualname__").get(), name_ ? name_ : Py_None,
        owner_ ? attr(owner_, "__qualname__").get() : Py_None, attr(t, "__qualname__").get()));
    check(message.get());
    PyErr_SetObject(PyExc_TypeError, message.get());
    throw_pending();
}

}  // namespace zcard
