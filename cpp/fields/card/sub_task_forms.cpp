// Sub-task forms of the record classes an agent's record reaches: which
// classes hold a card, and the new classes asked of the model instead.
#include "sub_task_forms.hpp"

#include "record_class.hpp"

namespace zcard {

using namespace zc;

KeptField kept_field(AnnotationScopes& scopes, PyObject* cls, Ref f, Ref name) {
    Ref declared = attr(f.get(), "type");
    if (PyUnicode_Check(declared.get())) {
        // A text that does not evaluate stays as written.
        if (Ref resolved = scopes.resolve(cls, name.get(), declared.get()))
            return {Ref::borrow(cls), f, name, resolved, true};
    }
    return {Ref::borrow(cls), f, name, declared, false};
}

Ref record_type(SubTaskTypes& types, AnnotationScopes& scopes, const KeptField& k, Met& met) {
    Ref converted = types.convert_field(scopes, k.owner.get(), k.name.get(), k.type.get(), met);
    if (k.text) return converted ? converted : k.type;
    return met.changed() ? converted : k.type;
}

Met ReachedRecords::meet(KeptField& k) {
    std::vector<Ref> met_classes;
    types_.reached = &met_classes;
    Met met;
    try {
        types_.convert_field(scopes_, k.owner.get(), k.name.get(), k.type.get(), met);
    } catch (...) {
        if (caught_thread_exit()) throw;
        types_.reached = nullptr;
        throw;
    }
    types_.reached = nullptr;
    for (Ref& c : met_classes) k.meets.push_back(add(c.get()));
    for (Hidden& h : types_.take_hidden()) k.hidden.emplace_back(add(h.cls.get()), h.wrapper);
    return met;
}

void ReachedRecords::walk() {
    for (size_t i = 0; i < nodes.size(); ++i) read(i);
    mark_holders();
}

bool ReachedRecords::reaches_form(const KeptField& k) const {
    for (size_t j : k.meets)
        if (nodes[j].holds_card) return true;
    return false;
}

void ReachedRecords::refuse_hidden_holders(const std::vector<KeptField>& top) const {
    auto check_field = [&](const KeptField& k) {
        for (const auto& [j, wrapper] : k.hidden)
            if (nodes[j].holds_card)
                types_.refuse_hidden_holder(k.owner.get(), k.name.get(), k.type.get(), {nodes[j].cls, wrapper});
    };
    for (const KeptField& k : top) check_field(k);
    for (const RecordNode& n : nodes)
        if (n.holds_card)
            for (const KeptField& k : n.fields) check_field(k);
}

size_t ReachedRecords::add(PyObject* cls) {
    if (auto known = index_.find(cls); known != index_.end()) return known->second;
    nodes.push_back({Ref::borrow(cls), {}, false, {}});
    index_.emplace(cls, nodes.size() - 1);
    return nodes.size() - 1;
}

// The fields a form keeps: those set through the constructor, less the
// messaging settings the real class can do without.
void ReachedRecords::read(size_t i) {
    Ref cls = nodes[i].cls;
    Ref not_agentic = module_attr("NOT_AGENTIC_FIELDS");
    Ref record_fields = call(module_attr("fields").get(), {cls.get()});
    std::vector<KeptField> kept;
    bool direct = false;
    Ref it = Ref::steal(PyObject_GetIter(record_fields.get()));
    while (Ref f = Ref::steal_nullable(PyIter_Next(it.get()))) {
        Ref name = attr(f.get(), "name");
        if (!truth(attr(f.get(), "init").get())) continue;
        if (contains(not_agentic.get(), name.get()) && has_default(f.get())) continue;
        kept.push_back(kept_field(scopes_, cls.get(), f, name));
        Met met = meet(kept.back());
        direct = met.card || met.unwrapped || direct;
    }
    if (PyErr_Occurred()) throw_pending();
    nodes[i].fields = std::move(kept);
    nodes[i].holds_card = direct;
}

// A node holds a card when one of the nodes it reaches does.
void ReachedRecords::mark_holders() {
    std::vector<std::vector<size_t>> reached_from(nodes.size());
    std::vector<size_t> pending;
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (const KeptField& k : nodes[i].fields)
            for (size_t j : k.meets) reached_from[j].push_back(i);
        if (nodes[i].holds_card) pending.push_back(i);
    }
    while (!pending.empty()) {
        size_t j = pending.back();
        pending.pop_back();
        for (size_t i : reached_from[j]) {
            if (nodes[i].holds_card) continue;
            nodes[i].holds_card = true;
            pending.push_back(i);
        }
    }
}

namespace {

// A form's answer becomes its real class through the constructor, with the
// form's fields as keywords: a required init-only parameter could never be
// given, so the agent is refused before any class is made.
void refuse_required_init_vars(PyObject* card_class, PyObject* record) {
    Ref init_var = import_attr("dataclasses", "_FIELD_INITVAR");
    Ref missing = module_attr("MISSING");
    Ref declared = attr(record, "__dataclass_fields__");
    if (!PyDict_Check(declared.get())) return;
    Ref entries = Ref::steal(PyDict_Values(declared.get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
        PyObject* f = PyList_GET_ITEM(entries.get(), i);  // the list is ours alone
        Ref kind = attr_or_null(f, "_field_type");
        if (!kind || kind.get() != init_var.get() || attr(f, "default").get() != missing.get()) continue;
        Ref message = Ref::steal(PyUnicode_FromFormat(
            "%S.as_agent(): %S holds a card, so the agent answers it as a sub-task form, but its field '%S' "
            "is a required InitVar, which no answer can give",
            attr(card_class, "__qualname__").get(), attr(record, "__qualname__").get(), attr(f, "name").get()));
        check(message.get());
        PyErr_SetObject(PyExc_TypeError, message.get());
        throw_pending();
    }
}

}  // namespace

// Forms may reach one another (also themselves): each is made first with its
// fields' own types, then given the converted ones once every form exists.
void make_forms(PyObject* card_class, ReachedRecords& reached, SubTaskTypes& types, AnnotationScopes& scopes,
                PyObject* forms) {
    std::vector<RecordNode>& nodes = reached.nodes;
    for (RecordNode& n : nodes)
        if (n.holds_card) refuse_required_init_vars(card_class, n.cls.get());
    for (RecordNode& n : nodes) {
        if (!n.holds_card) continue;
        Ref names = new_list(), walked = new_list(), specs = new_list();
        for (const KeptField& k : n.fields) {
            list_append(names.get(), k.name.get());
            if (reached.reaches_form(k)) list_append(walked.get(), k.name.get());
            list_append(specs.get(), field_spec(k.field.get(), k.name.get(), k.type.get()).get());
        }
        Ref walked_names = Ref::steal(PyList_AsTuple(walked.get()));
        n.form = make_record(attr(n.cls.get(), "__name__").get(), specs.get(), attr(n.cls.get(), "__module__").get(),
                             attr(n.cls.get(), "__doc__").get(), walked_names.get(), forms);
        types.forms.emplace(n.cls.get(), n.form.get());
        Ref field_names = Ref::steal(PyList_AsTuple(names.get()));
        dict_set(forms, n.form.get(), tuple({n.cls.get(), field_names.get()}).get());
    }
    // The forms are new and ours: their field types can still be set.
    for (RecordNode& n : nodes) {
        if (!n.holds_card) continue;
        Ref form_fields = attr(n.form.get(), "__dataclass_fields__");
        Ref annotations = attr(n.form.get(), "__annotations__");
        for (const KeptField& k : n.fields) {
            Met met;
            Ref type = record_type(types, scopes, k, met);
            set_attr(item(form_fields.get(), k.name.get()).get(), "type", type.get());
            check(PyObject_SetItem(annotations.get(), k.name.get(), type.get()));
        }
    }
}

}  // namespace zcard
