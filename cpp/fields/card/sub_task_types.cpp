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

}  // namespace

SubTaskTypes::SubTaskTypes(PyObject* card_class, PyObject* sub_task)
    : card_class_(Ref::borrow(card_class)),
      card_(module_attr("Card")),
      mixin_(module_attr("JsonSchemaMixin")),
      sub_task_(Ref::borrow(sub_task)),
      union_(import_attr("typing", "Union")),
      union_type_(import_attr("types", "UnionType")),
      forward_ref_(import_attr("typing", "ForwardRef")) {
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
    Ref out;
    try {
        out = convert(t, met);
    } catch (const ThreadExit&) {
        throw;
    } catch (...) {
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
            met.card = true;
            return sub_task_;
        }
        if (auto form = forms.find(t); form != forms.end()) {
            met.record = true;
            return Ref::borrow(form->second);
        }
        bool record = has_attr(t, "__dataclass_fields__");
        if (!record && subtype(t, mixin_.get())) refuse_undescribed(t);
        if (reached && record) reached->push_back(Ref::borrow(t));
        return {};
    }
    bool is_union = PyObject_TypeCheck(t, (PyTypeObject*)union_type_.get());
    bool is_builtin_alias = Py_IS_TYPE(t, &Py_GenericAliasType);  // list[...], dict[...]
    if (!is_union && !is_builtin_alias && !has_attr(t, "copy_with")) return {};
    Ref args = attr_or_null(t, "__args__");
    if (!args || !PyTuple_Check(args.get())) return {};

    Met here;
    Ref converted = replaced_items(args.get(), [&](PyObject* arg) { return convert(arg, here); });
    met.card = met.card || here.card;
    met.record = met.record || here.record;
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
